// The WebView2 host's dialogs: the offer to install or update the runtime,
// and the texts of a failed HRESULT.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvane::window {

// Asks (Chinese, yes/no) whether to open the runtime's download page and
// opens it in the user's browser on yes.
void OfferRuntimeDownload(std::string_view text);

// The system's text for a failed HRESULT with its code, for a dialog:
// "<text>（错误代码 0x80070005）".
std::string HresultDetail(HRESULT hr);

// "<what>: <system text> (0x80070005)", for the log's "Error: " line.
std::string HresultError(std::string_view what, HRESULT hr);

}  // namespace orvane::window
