// A GUI program has no console of its own: standard output and error are
// whatever the starter attached (a console, a pipe, a file) or nothing.
#include <io.h>
#include <windows.h>

#include <string>

#include "log/output.h"
#include "text/wide_win.h"

namespace orvane::log {

namespace {

void writeConsole(HANDLE h, std::string_view bytes) {
  std::wstring wide = text::Widen(bytes);
  const wchar_t* p = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD done = 0;
    if (!WriteConsoleW(h, p, left, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

void writeHandle(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD done = 0;
    DWORD chunk = left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

}  // namespace

void WriteAll(int fd, std::string_view bytes) {
  if (bytes.empty() || fd < 0) return;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (fd == 1 || fd == 2) {
    h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  } else {
    // The C runtime hands the descriptor's handle back as an integer.
    h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  }
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
    writeConsole(h, bytes);
  } else {
    writeHandle(h, bytes);
  }
}

}  // namespace orvane::log
