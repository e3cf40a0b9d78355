// Windows side of checking the directory -l serves: no reparse point
// (symbolic link, junction) anywhere in it, and the root and every entry
// owned by the user (or SYSTEM/Administrators, the owner of what an elevated
// process creates) with no ACE letting another account change it.
//
// The directories above the root are not checked: on Windows the chain to
// a user's folders (C:\Users\<user>) grants others no write access, and the
// drive root's grants to Authenticated Users (create folders, inherit-only
// modify) would refuse every checkout made there for rights that cannot
// replace an existing directory. What such grants pass on to the tree itself
// is seen on its entries.
#include "window/served_tree_win.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "text/wide_win.h"
#include "window/served_tree.h"

namespace orvane::window {

namespace {

namespace fs = std::filesystem;

// Rights that change an entry, its contents (a folder's entries), its access
// list or its owner, or remove it.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "an unreadable SID";
  std::string out = text::Narrow(text);
  LocalFree(text);
  return out;
}

bool same(PSID a, PSID b) {
  return a != nullptr && b != nullptr && EqualSid(a, b) != 0;
}

bool systemOrAdministrators(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool trustedWriter(PSID sid, const TrustedAccounts& trusted) {
  return same(sid, trusted.user) || same(sid, trusted.logon) || systemOrAdministrators(sid) ||
         IsWellKnownSid(sid, WinCreatorOwnerSid);
}

std::string pathText(const fs::path& path) {
  return text::Narrow(path.native());
}

text::Status refuse(const fs::path& path, const std::string& why) {
  return text::Fail(pathText(path) + " " + why);
}

text::Status failed(const fs::path& path, DWORD code) {
  return text::Fail(pathText(path) + ": " + text::SystemErrorText(code));
}

// The process token's user and logon SIDs, kept in the buffers they point into.
struct Identity {
  std::vector<unsigned char> userBuffer;
  std::vector<unsigned char> groupsBuffer;
  TrustedAccounts accounts;
};

std::optional<std::vector<unsigned char>> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return std::nullopt;
  return buffer;
}

text::Result<std::unique_ptr<Identity>> currentIdentity() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return text::Fail("the process token: " + text::SystemErrorText(GetLastError()));
  }
  auto identity = std::make_unique<Identity>();
  auto user = tokenInformation(token, TokenUser);
  auto groups = tokenInformation(token, TokenGroups);
  CloseHandle(token);
  if (!user) return text::Fail(std::string("the process token has no user"));
  identity->userBuffer = std::move(*user);
  identity->accounts.user = reinterpret_cast<TOKEN_USER*>(identity->userBuffer.data())->User.Sid;
  if (groups) {
    identity->groupsBuffer = std::move(*groups);
    const auto* list = reinterpret_cast<TOKEN_GROUPS*>(identity->groupsBuffer.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
      if ((list->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) {
        identity->accounts.logon = list->Groups[i].Sid;
      }
    }
  }
  return identity;
}

// The owner and access list of one entry, judged.
text::Status checkEntry(const fs::path& path, const TrustedAccounts& trusted) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                     &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return failed(path, code);
  std::optional<std::string> why = ForeignControl(owner, dacl, trusted);
  LocalFree(descriptor);
  if (why) return refuse(path, *why);
  return {};
}

// Every entry below `dir`, without following any reparse point.
text::Status checkEntriesBelow(const fs::path& dir, const TrustedAccounts& trusted) {
  WIN32_FIND_DATAW found{};
  HANDLE search =
      FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return failed(dir, GetLastError());
  text::Status status;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    fs::path path = dir / found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      status = refuse(path, "is a link or junction (a reparse point)");
    } else {
      status = checkEntry(path, trusted);
      if (status && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status = checkEntriesBelow(path, trusted);
      }
    }
  } while (status && FindNextFileW(search, &found));
  DWORD code = GetLastError();
  FindClose(search);
  if (status && code != ERROR_NO_MORE_FILES) return failed(dir, code);
  return status;
}

}  // namespace

std::optional<std::string> ForeignControl(PSID owner, const ACL* dacl, const TrustedAccounts& trusted) {
  if (owner == nullptr) return std::string("has no owner");
  if (!same(owner, trusted.user) && !systemOrAdministrators(owner)) {
    return "belongs to another account (" + sidText(owner) + ")";
  }
  if (dacl == nullptr) return std::string("has no access list (everyone may change it)");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) return std::string("has an unreadable access list");
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // Both allowed-ACE forms start with the header, the mask and the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & kChangeRights) != 0 && !trustedWriter(sid, trusted)) {
      return "may be changed by another account (" + sidText(sid) + ")";
    }
  }
  return std::nullopt;
}

text::Status CheckServedTree(const std::string& root) {
  std::error_code ec;
  fs::path full = fs::absolute(fs::path(text::Widen(root)), ec);
  if (ec) return text::Fail(root + ": " + ec.message());
  full = full.lexically_normal();
  if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) full = full.parent_path();
  auto identity = currentIdentity();
  if (!identity) return text::Fail(identity.error());
  const TrustedAccounts& trusted = (*identity)->accounts;

  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return failed(full, code);
    // Missing: nothing to serve yet, as long as the nearest directory that
    // exists above it is the user's alone (nobody else could create it).
    fs::path above = full.parent_path();
    while (above != above.root_path() && GetFileAttributesW(above.c_str()) == INVALID_FILE_ATTRIBUTES) {
      above = above.parent_path();
    }
    return checkEntry(above, trusted);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return refuse(full, "is a link or junction (a reparse point)");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return refuse(full, "is not a directory");
  if (text::Status own = checkEntry(full, trusted); !own) return own;
  return checkEntriesBelow(full, trusted);
}

}  // namespace orvane::window
