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

// Security attributes that give a new file to its owner only.
class OwnerOnly {
 public:
  OwnerOnly() {
    std::wstring sddl = ownerOnlyDescriptor();
    if (!sddl.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                              &descriptor_, nullptr)) {
      security_.lpSecurityDescriptor = descriptor_;
    }
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &security_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES security_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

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

// The user's temporary directory is already per user on Windows
// (%LOCALAPPDATA%\Temp), so it is the private directory.
text::Result<std::string> PrivateDirectory() {
  DWORD code = 0;
  std::wstring dir = tempDirectoryWide(code);
  DWORD attributes = dir.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (code == 0) code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    return text::Fail("temporary directory " + text::Narrow(dir) + ": " + text::SystemErrorText(code));
  }
  return text::Narrow(dir);
}

text::Status WritePrivateFile(const std::string& dir, std::string_view name, std::string_view content) {
  std::wstring path = text::Widen(dir);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += text::Widen(name);
  const std::wstring temporary = path + L".tmp" + std::to_wstring(GetCurrentProcessId());
  OwnerOnly owner;
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, owner.attributes(), CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return text::Fail("create " + text::Narrow(temporary) + ": " + text::SystemErrorText(GetLastError()));
  DWORD written = 0;
  const BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size() && FlushFileBuffers(file);
  const DWORD writeError = GetLastError();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return text::Fail("write " + text::Narrow(temporary) + ": " + text::SystemErrorText(writeError));
  }
  // The new content replaces the old in one step: a reader sees one or the other.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    DeleteFileW(temporary.c_str());
    return text::Fail("rename " + text::Narrow(path) + ": " + text::SystemErrorText(moveError));
  }
  return {};
}

LockResult AcquireSingleInstance(std::string_view name) {
  auto privateDir = PrivateDirectory();
  if (!privateDir) return text::Fail(LockFailure{LockFailure::Kind::PrepareFailed, privateDir.error()});
  std::wstring path = text::Widen(*privateDir);
  if (path.back() != L'\\') path += L'\\';
  path += text::Widen(name) + L".lock";
  const std::string pathText = text::Narrow(path);

  // 1. Delete: only the file's absence or its deletion lets this copy go on.
  // A copy that holds the file open refuses the deletion with a sharing
  // violation; any other refusal (no right to delete, a read-only file, a
  // folder of that name) is that error, not another copy.
  if (!DeleteFileW(path.c_str())) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) {
      return text::Fail(LockFailure{LockFailure::Kind::HeldByOther, "held: " + pathText});
    }
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      return text::Fail(
          LockFailure{LockFailure::Kind::Failed, "delete " + pathText + ": " + text::SystemErrorText(err)});
    }
  }

  // 2. Create anew, failing if it exists, readable and writable by its
  // owner only; no one may delete it while it is open.
  OwnerOnly owner;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            owner.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD createError = GetLastError();
  if (file == INVALID_HANDLE_VALUE) {
    return text::Fail(LockFailure{LockFailure::Kind::Failed,
                                  "open " + pathText + ": " + text::SystemErrorText(createError)});
  }
  // The handle is deliberately never closed: it is the lock.
  return Lock{pathText};
}

}  // namespace orvane::app
