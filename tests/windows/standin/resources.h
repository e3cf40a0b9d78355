// Resource requests the stand-in makes and the host's answers to them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin.h"

namespace standin {

ComPtr<ICoreWebView2WebResourceRequest> NewRequest(const std::wstring& uri, const std::wstring& method);

// What the host answered, as the page would receive it.
struct Answer {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hasContent = false;
  std::string body;
};
// Empty when the response is not one of the stand-in's own objects.
std::optional<Answer> ReadAnswer(ICoreWebView2WebResourceResponse* response);

}  // namespace standin
