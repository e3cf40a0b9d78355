// The text form of a failed call: "rpc error: code = <Code> desc = <message>",
// with the code names other gRPC runtimes print.
#pragma once

#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace orvane::rpc {

std::string_view CodeName(grpc::StatusCode code);
std::string StatusText(const grpc::Status& status);

}  // namespace orvane::rpc
