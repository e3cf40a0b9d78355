// A resource request and the host's answer to it. The answer keeps what the
// host gave (stream, status, reason, headers) so the commands can read it
// back as the runtime would send it to the page.
#include "resources.h"

namespace standin {

namespace {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value\r\n" lines, as CreateWebResourceResponse takes them.
HeaderList parseHeaders(const wchar_t* text) {
  // Splits on line feeds and strips a trailing carriage return, so both line endings work. "A:
  // 1\r\nB:\r\n" gives ("A", "1") and ("B", ""). Order and repeated names are kept.
  HeaderList headers;
  if (text == nullptr) return headers;
  std::wstring all(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L"\n", start);
    std::wstring line = all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // A last line with no line feed takes the rest of the text, and setting start to the full size
    // ends the loop.
    start = end == std::wstring::npos ? all.size() : end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // Only the first colon separates, so "Time: 10:30" keeps "10:30" as its value. Blank lines and
    // lines with no colon are skipped.
    size_t colon = line.find(L':');
    if (line.empty() || colon == std::wstring::npos) continue;
    // Skips spaces after the colon but not tabs, and leaves trailing spaces in the value. The
    // result is npos when nothing but spaces follows.
    size_t value = line.find_first_not_of(L' ', colon + 1);
    headers.emplace_back(line.substr(0, colon), value == std::wstring::npos ? L"" : line.substr(value));
  }
  return headers;
}

// Matches names without regard to case, and the first of several equal names wins. The pointer
// leads into the list itself, so it must be used before the list is changed. A null name counts as
// not found.
const std::wstring* find(const HeaderList& headers, LPCWSTR name) {
  if (name == nullptr) return nullptr;
  for (const auto& [key, value] : headers) {
    if (_wcsicmp(key.c_str(), name) == 0) return &value;
  }
  return nullptr;
}

// Owns its header list, so it stays usable after the request that created it is gone.
class RequestHeadersObject final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  RequestHeadersObject()
      : Object("RequestHeaders",
               {{&IID_ICoreWebView2HttpRequestHeaders, "ICoreWebView2HttpRequestHeaders"}}) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    Log("call RequestHeaders.GetHeader %s", Utf8(name).c_str());
    if (value == nullptr) return E_POINTER;
    // A missing name sets the output to null as well as returning an error, so the caller never
    // holds an unset pointer. A found value is a fresh copy that the caller must free.
    const std::wstring* found = find(headers_, name);
    *value = found != nullptr ? CoString(*found) : nullptr;
    return found != nullptr ? S_OK : E_INVALIDARG;
  }
  STANDIN_NOT_IMPLEMENTED(GetHeaders, LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**)
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    // A missing name is a normal answer here, S_OK with FALSE, whereas GetHeader returns
    // E_INVALIDARG for it.
    if (contains == nullptr) return E_POINTER;
    *contains = find(headers_, name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    Log("call RequestHeaders.SetHeader %s %s", Utf8(name).c_str(), Utf8(value).c_str());
    // Null has to be refused before the strings are built, because std::wstring cannot be
    // constructed from a null pointer.
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    headers_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    Log("call RequestHeaders.RemoveHeader %s", Utf8(name).c_str());
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(GetIterator, ICoreWebView2HttpHeadersCollectionIterator**)

 private:
  HeaderList headers_;
};

// Holds one headers object for its whole life. Each get_Headers call hands out that same object,
// so a header the host sets stays visible to later readers.
class RequestObject final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  RequestObject(std::wstring uri, std::wstring method)
      : Object("Request", {{&IID_ICoreWebView2WebResourceRequest, "ICoreWebView2WebResourceRequest"}}),
        uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(Make<RequestHeadersObject>()) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    Log("call Request.get_Uri");
    if (uri == nullptr) return E_POINTER;
    *uri = CoString(uri_);
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    Log("call Request.get_Method");
    if (method == nullptr) return E_POINTER;
    *method = CoString(method_);
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(put_Method, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;  // a GET has no body
    return S_OK;
  }
  STANDIN_NOT_IMPLEMENTED(put_Content, IStream*)
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    // The extra reference belongs to the caller. Without it, the caller's Release would drop the
    // one headers_ relies on.
    if (headers == nullptr) return E_POINTER;
    *headers = headers_.Get();
    (*headers)->AddRef();
    return S_OK;
  }

 private:
  std::wstring uri_, method_;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers_;
};

// A view onto the header list inside a ResponseObject, not a copy: a header appended here is what
// ReadAnswer later reports. The reference to the owner keeps that list alive even if the host
// releases the response first.
class ResponseHeadersObject final : public Object<ICoreWebView2HttpResponseHeaders> {
 public:
  ResponseHeadersObject(HeaderList& headers, IUnknown* owner)
      : Object("ResponseHeaders",
               {{&IID_ICoreWebView2HttpResponseHeaders, "ICoreWebView2HttpResponseHeaders"}}),
        headers_(headers),
        owner_(owner) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    Log("call ResponseHeaders.AppendHeader %s %s", Utf8(name).c_str(), Utf8(value).c_str());
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    headers_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (contains == nullptr) return E_POINTER;
    *contains = find(headers_, name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (value == nullptr) return E_POINTER;
    const std::wstring* found = find(headers_, name);
    *value = found != nullptr ? CoString(*found) : nullptr;
    return found != nullptr ? S_OK : E_INVALIDARG;
  }
  STANDIN_NOT_IMPLEMENTED(GetHeaders, LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**)
  STANDIN_NOT_IMPLEMENTED(GetIterator, ICoreWebView2HttpHeadersCollectionIterator**)

 private:
  HeaderList& headers_;     // the response's own list
  ComPtr<IUnknown> owner_;  // the response, kept while this object lives
};

// Its data members are public because ReadAnswer, outside the class, reads them directly. The
// content pointer holds its own reference to the host's stream and may be null for an answer with
// no body.
class ResponseObject final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  ResponseObject(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : Object("Response", {{&IID_ICoreWebView2WebResourceResponse, "ICoreWebView2WebResourceResponse"}}),
        content_(content),
        status_(status),
        reason_(reason != nullptr ? reason : L""),
        headers_(parseHeaders(headers)) {}

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = content_.Get();
    // A response with no stream still succeeds and yields null, so there may be nothing to add a
    // reference to.
    if (*content != nullptr) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    Log("call Response.put_Content");
    // The assignment releases the earlier stream and takes a reference on the new one. Passing
    // null removes the body, and ReadAnswer then leaves hasContent false.
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    // Each call makes a new view, but all of them share headers_. An object starts with one
    // reference, which passes straight to the caller, so no AddRef is needed.
    if (headers == nullptr) return E_POINTER;
    *headers = new ResponseHeadersObject(headers_, static_cast<IUnknown*>(this));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    Log("call Response.put_StatusCode %d", status);
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    if (reason == nullptr) return E_POINTER;
    *reason = CoString(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    Log("call Response.put_ReasonPhrase %s", Utf8(reason).c_str());
    // Null is stored as an empty phrase, the same as in the constructor.
    reason_ = reason != nullptr ? reason : L"";
    return S_OK;
  }

  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  HeaderList headers_;
};

}  // namespace

ComPtr<ICoreWebView2WebResourceRequest> NewRequest(const std::wstring& uri, const std::wstring& method) {
  return Make<RequestObject>(uri, method);
}

ComPtr<ICoreWebView2WebResourceResponse> NewResponse(IStream* content, int status, LPCWSTR reason,
                                                     LPCWSTR headers) {
  return Make<ResponseObject>(content, status, reason, headers);
}

// Converts the stored wide strings to UTF-8 and drains the stream into the body. Reading moves the
// stream's position, so a second call on the same response continues from where this one stopped.
std::optional<Answer> ReadAnswer(ICoreWebView2WebResourceResponse* response) {
  // The cast yields null both for a null response and for an object of another class, and either
  // gives an empty result.
  auto* ours = dynamic_cast<ResponseObject*>(response);
  if (ours == nullptr) return std::nullopt;
  Answer answer;
  answer.status = ours->status_;
  answer.reason = Utf8(ours->reason_.c_str());
  for (const auto& [name, value] : ours->headers_) {
    answer.headers.emplace_back(Utf8(name.c_str()), Utf8(value.c_str()));
  }
  // Read from where the host left the stream, as the runtime does.
  if (ours->content_ != nullptr) {
    char buffer[65536];
    for (;;) {
      // Starts at zero so that a Read that fails without setting the count appends nothing.
      ULONG got = 0;
      HRESULT hr = ours->content_->Read(buffer, sizeof buffer, &got);
      // Appended before the result is tested, so bytes delivered along with an error are kept. A
      // short read does not end the loop; a zero count does. A 70000-byte stream read in full
      // blocks takes 65536, then 4464, then 0.
      answer.body.append(buffer, got);
      if (FAILED(hr) || got == 0) break;
    }
    // Set even when the stream gave no bytes, which tells an empty body from no stream at all.
    answer.hasContent = true;
  }
  return answer;
}

}  // namespace standin
