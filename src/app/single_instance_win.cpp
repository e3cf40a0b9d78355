// Windows form of the single-instance lock: an open file cannot be deleted
// while its holder keeps it open without sharing the right to delete, so
// "delete, then create anew and keep it open" is the lock. The system closes
// the file when the holder ends, however it ends; the file left behind is
// deleted by the next start.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <vector>

#include "app/single_instance.h"
#include "text/wide_win.h"

namespace orvane::app {

namespace {

// "D:P(A;;<rights>;;;<sid of this user>)": read, write and delete for the
// user who runs the program, nothing for anyone else, nothing inherited.
std::wstring ownerOnlyDescriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring result;
  std::vector<unsigned char> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      result = L"D:P(A;;FRFWSD;;;" + std::wstring(sid) + L")";
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return result;
}

std::wstring tempDirectoryWide(DWORD& error) {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) {
    error = n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
    return {};
  }
  std::wstring dir(buffer, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return dir;
}

}  // namespace

std::string TempDirectory() {
  DWORD error = 0;
  return text::Narrow(tempDirectoryWide(error));
}

LockResult AcquireSingleInstance(std::string_view name) {
  LockResult result;
  DWORD error = 0;
  std::wstring dir = tempDirectoryWide(error);
  DWORD attributes = dir.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (error == 0) error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    result.outcome = LockOutcome::PrepareFailed;
    result.error = "temporary directory " + text::Narrow(dir) + ": " + text::SystemErrorText(error);
    return result;
  }
  std::wstring path = dir;
  if (path.back() != L'\\') path += L'\\';
  path += text::Widen(name) + L".lock";
  result.path = text::Narrow(path);

  // 1. Delete: only the file's absence or its deletion lets this copy go on.
  if (!DeleteFileW(path.c_str())) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      result.outcome = LockOutcome::HeldByOther;
      return result;
    }
  }

  // 2. Create anew, failing if it exists, readable and writable by its
  // owner only; no one may delete it while it is open.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  std::wstring sddl = ownerOnlyDescriptor();
  if (!sddl.empty() &&
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    security.lpSecurityDescriptor = descriptor;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD createError = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    result.outcome = LockOutcome::Failed;
    result.error = "open " + result.path + ": " + text::SystemErrorText(createError);
    return result;
  }
  // The handle is deliberately never closed: it is the lock.
  result.outcome = LockOutcome::Acquired;
  return result;
}

}  // namespace orvane::app
