// One call on the agent link's thread, for a test to wait for its answer.
#pragma once

#include <future>
#include <utility>

#include "rpc/agent_link.h"

namespace orvane::testing {

// Starts the call with a completion on the link's thread, then waits for
// the answer the completion gets: CallOnLink<rpc::CallStatus>(link,
// [&](auto done) { handle->stub->UpdateConfig(config, std::nullopt, done); }).
template <typename Answer, typename Start>
Answer CallOnLink(rpc::AgentLink& link, Start start) {
  std::promise<Answer> answered;
  std::future<Answer> answer = answered.get_future();
  (void)link.Post([&] { start([&answered](Answer a) { answered.set_value(std::move(a)); }); });
  return answer.get();
}

}  // namespace orvane::testing
