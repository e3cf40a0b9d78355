// A record as one agent connection answered it, with the generation of that
// connection (rpc::AgentLink counts its Connects): after a switch, what the
// agent left behind answered can be told apart and dropped on its way to the
// page. It reads like the pointer it holds (->, *, comparison with null).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace orvane::records {

template <typename Record>
class FromAgent {
 public:
  FromAgent() = default;
  // From anything that makes the pointer (a record, null); generation 0
  // unless given.
  // Implicit on purpose: a queue of FromAgent takes a record or nullptr as is.
  template <typename P>
  requires std::convertible_to<P, std::shared_ptr<const Record>>
  // NOLINTNEXTLINE(google-explicit-constructor)
  FromAgent(P record, std::uint64_t generation = 0) : record_(std::move(record)), generation_(generation) {}

  const Record* operator->() const { return record_.get(); }
  const Record& operator*() const { return *record_; }
  explicit operator bool() const { return record_ != nullptr; }
  friend bool operator==(const FromAgent& entry, std::nullptr_t) { return entry.record_ == nullptr; }

  const std::shared_ptr<const Record>& record() const { return record_; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::shared_ptr<const Record> record_;
  std::uint64_t generation_ = 0;
};

}  // namespace orvane::records
