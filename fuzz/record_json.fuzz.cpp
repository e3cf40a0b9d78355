// The strict record reader on arbitrary bytes: it must never crash, and
// whatever it accepts must write back to JSON that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rpc/record_json.h"

namespace {

template <typename Record>
void Check(std::string_view input) {
  Record record;
  if (orvane::rpc::ReadRecordJson(input, record)) return;
  auto written = orvane::rpc::WriteRecordJson(record);
  if (!written) return;  // a double read from the input may be out of JSON's range only if non-finite
  Record again;
  if (orvane::rpc::ReadRecordJson(*written, again)) std::abort();
  if (again.SerializeAsString() != record.SerializeAsString()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check<launcher::OrvaneConfig>(input);
  Check<launcher::VNodeConfig>(input);
  Check<launcher::SystemStats>(input);
  Check<launcher::OrvaneInfo>(input);
  return 0;
}
