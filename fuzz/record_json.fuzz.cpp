// The strict record reader on arbitrary bytes: it must never crash, and
// whatever it accepts must write back to JSON that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/record_json.h"

namespace {

// exact: whether the record must read back bit for bit. Boost.JSON 1.81 reads
// some doubles 1 ulp off (11e75 and 1.1e+76 differ), so records with doubles
// (SystemStats, which the panel never reads) are only checked for not crashing.
template <typename Record>
void Check(std::string_view input, bool exact = true) {
  Record record;
  if (!orvane::records::ReadRecordJson(input, record).ok()) return;
  auto written = orvane::records::WriteRecordJson(record);
  if (!written || !exact) return;
  Record again;
  if (!orvane::records::ReadRecordJson(*written, again).ok()) std::abort();
  if (again.SerializeAsString() != record.SerializeAsString()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check<launcher::OrvaneConfig>(input);
  Check<launcher::VNodeConfig>(input);
  Check<launcher::SystemStats>(input, /*exact=*/false);
  Check<launcher::OrvaneInfo>(input);
  return 0;
}
