// The decision behind CheckServedTree on Windows, apart from the system calls
// that read the security descriptors so that it can be tested with SIDs and
// access lists built in memory.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace orvane::window {

// The accounts whose control of a served file is the user's own, besides
// SYSTEM and the Administrators group.
struct TrustedAccounts {
  PSID user = nullptr;   // the process token's user
  PSID logon = nullptr;  // this logon session's SID; null when the token has none
};

// Why an entry owned by `owner` with the access list `dacl` may not be
// served, if it may not. A null `dacl` is a NULL DACL (everyone has full
// access). Only ACEs that apply to the entry itself count: an inherit-only
// ACE grants nothing on it (a file created below is checked on its own).
std::optional<std::string> ForeignControl(PSID owner, const ACL* dacl, const TrustedAccounts& trusted);

}  // namespace orvane::window
