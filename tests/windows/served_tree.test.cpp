// Which directories -l may serve on Windows: the owner and access-list
// decision over SIDs and ACLs built in memory, then the check on real files
// whose access lists the test sets and reads back first (a file system that
// dropped them fails the test instead of passing it). Wine keeps only what
// maps onto Unix mode bits: the user and Everyone; an ACE for another SID
// (Users, Authenticated Users) is dropped on set, so those accounts are
// covered by the decision table alone. Wine's CreateSymbolicLinkW succeeds
// without making a link, so the link case skips there.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/served_tree.h"
#include "window/served_tree_win.h"

namespace orvane::window {
namespace {

namespace fs = std::filesystem;

// ConvertStringSidToSidW allocates the SID with LocalAlloc, so it has to go back through
// LocalFree; the default deleter cannot free a void pointer at all.
struct LocalFreeSid {
  void operator()(void* sid) const { LocalFree(sid); }
};
using Sid = std::unique_ptr<void, LocalFreeSid>;

// EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion needs a void return type. A
// malformed string records a failure and yields a null Sid, and the caller carries on with it.
Sid sidOf(const wchar_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << "bad SID string";
  return Sid(sid);
}

// One access-control entry of a test ACL.
struct Entry {
  bool allow;
  const wchar_t* sid;
  ACCESS_MASK mask;
  // Zero means the entry applies to the object itself and is not passed on to children.
  BYTE flags = 0;
};

// An ACL in memory holding `entries` in order.
std::vector<unsigned char> aclOf(const std::vector<Entry>& entries) {
  // Fixed room for header and entries. The largest lists here hold four entries: with kOtherUser
  // added to ownEntries() that is 8 bytes of header plus 36 + 20 + 24 + 36, or 124. An entry that
  // did not fit would fail the EXPECT_TRUE(added) below.
  std::vector<unsigned char> buffer(1024);
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
  for (const Entry& e : entries) {
    // Adding an entry copies the SID into the ACL, so this one may be freed at the end of each
    // round.
    Sid sid = sidOf(e.sid);
    // Both calls append at the end and do not sort, so a deny entry given last stays behind the
    // allow entries.
    BOOL added = e.allow ? AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid.get())
                         : AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid.get());
    EXPECT_TRUE(added);
  }
  // The ACL lives in the vector's storage: a caller that casts data() to an ACL must keep the
  // vector alive for as long as it uses the pointer.
  return buffer;
}

// This SID and kOtherUser differ only in their last number, so the rows on another user pass only
// if the whole SID is compared.
constexpr const wchar_t* kUser = L"S-1-5-21-1111-2222-3333-1001";
constexpr const wchar_t* kOtherUser = L"S-1-5-21-1111-2222-3333-1002";
constexpr const wchar_t* kLogon = L"S-1-5-5-0-48879";
constexpr const wchar_t* kSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
constexpr const wchar_t* kUsers = L"S-1-5-32-545";
constexpr const wchar_t* kEveryone = L"S-1-1-0";
constexpr const wchar_t* kAuthenticatedUsers = L"S-1-5-11";
constexpr const wchar_t* kCreatorOwner = L"S-1-3-0";

// Holds READ_CONTROL and SYNCHRONIZE, which FILE_GENERIC_WRITE contains too. A decision that
// tested for any bit of FILE_GENERIC_WRITE would therefore refuse the rows in which others may
// only read.
constexpr ACCESS_MASK kReadOnly = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

// What a user's own folder grants: the user, SYSTEM and Administrators.
std::vector<Entry> ownEntries() {
  return {{true, kUser, FILE_ALL_ACCESS},
          {true, kSystem, FILE_ALL_ACCESS},
          {true, kAdministrators, FILE_ALL_ACCESS}};
}

// Starting from a list that is accepted on its own leaves `extra` as the only possible cause of a
// refusal.
std::vector<Entry> ownPlus(Entry extra) {
  std::vector<Entry> entries = ownEntries();
  entries.push_back(extra);
  return entries;
}

// Each row is turned into an owner SID and an ACL in memory and handed to ForeignControl, which
// returns no value for an accepted entry and the reason as text for a refused one. No file is
// touched, so accounts that a file system might not keep can be tested as well.
TEST(ServedTreeDecision, OnlyTheUserSystemAndAdministratorsMayChangeAnEntry) {
  struct Case {
    std::string name;
    const wchar_t* owner;
    // An empty list is something else than no list: Windows grants everyone full access under a
    // NULL DACL and nobody under an empty one. Hence an optional around the vector, and one row
    // for each.
    std::optional<std::vector<Entry>> dacl;  // nullopt: a NULL DACL
    std::string errorHas;                    // empty: accepted
    bool withLogon = true;
  };
  const std::vector<Case> cases = {
      {"the user's own entry", kUser, ownEntries(), ""},
      {"owned by Administrators (made by an elevated process)", kAdministrators, ownEntries(), ""},
      {"owned by SYSTEM", kSystem, ownEntries(), ""},
      {"owned by another user", kOtherUser, ownEntries(),
       "belongs to another account (S-1-5-21-1111-2222-3333-1002)"},
      {"owned by Everyone", kEveryone, ownEntries(), "belongs to another account (S-1-1-0)"},
      {"a NULL DACL", kUser, std::nullopt, "has no access list"},
      {"an empty DACL (nobody has access)", kUser, std::vector<Entry>{}, ""},
      {"Everyone may read", kUser, ownPlus({true, kEveryone, kReadOnly}), ""},
      {"Users may read", kUser, ownPlus({true, kUsers, kReadOnly}), ""},
      {"Everyone may write", kUser, ownPlus({true, kEveryone, FILE_WRITE_DATA}),
       "changed by another account (S-1-1-0)"},
      {"Users may append (add subfolders)", kUser, ownPlus({true, kUsers, FILE_APPEND_DATA}),
       "(S-1-5-32-545)"},
      {"Authenticated Users have full control", kUser, ownPlus({true, kAuthenticatedUsers, GENERIC_ALL}),
       "(S-1-5-11)"},
      {"Authenticated Users may modify", kUser,
       ownPlus({true, kAuthenticatedUsers, FILE_GENERIC_WRITE | DELETE}), "(S-1-5-11)"},
      {"another user may delete it", kUser, ownPlus({true, kOtherUser, DELETE}),
       "(S-1-5-21-1111-2222-3333-1002)"},
      {"another user may delete its entries", kUser, ownPlus({true, kOtherUser, FILE_DELETE_CHILD}),
       "(S-1-5-21-1111-2222-3333-1002)"},
      {"another user may change its access list", kUser, ownPlus({true, kOtherUser, WRITE_DAC}),
       "(S-1-5-21-1111-2222-3333-1002)"},
      {"another user may take it over", kUser, ownPlus({true, kOtherUser, WRITE_OWNER}),
       "(S-1-5-21-1111-2222-3333-1002)"},
      {"another user has generic write", kUser, ownPlus({true, kOtherUser, GENERIC_WRITE}),
       "(S-1-5-21-1111-2222-3333-1002)"},
      {"another user may only change attributes", kUser, ownPlus({true, kOtherUser, FILE_WRITE_ATTRIBUTES}),
       ""},
      {"Everyone's write is inherit-only (grants nothing here)", kUser,
       ownPlus({true, kEveryone, GENERIC_ALL, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}),
       ""},
      {"Everyone's write is inherited as well as applying here", kUser,
       ownPlus({true, kEveryone, GENERIC_ALL, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}), "(S-1-1-0)"},
      {"CREATOR OWNER has full control", kUser, ownPlus({true, kCreatorOwner, GENERIC_ALL, INHERIT_ONLY_ACE}),
       ""},
      {"the logon session has full control", kUser, ownPlus({true, kLogon, FILE_ALL_ACCESS}), ""},
      {"a logon session that is not this one has full control", kUser,
       ownPlus({true, kLogon, FILE_ALL_ACCESS}), "(S-1-5-5-0-48879)", false},
      {"Everyone is denied writing (a deny grants nothing)", kUser,
       ownPlus({false, kEveryone, GENERIC_WRITE}), ""},
  };
  // The trusted accounts are passed as raw pointers, so both SIDs are held here until the last
  // case is done.
  Sid user = sidOf(kUser);
  Sid logon = sidOf(kLogon);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sid owner = sidOf(c.owner);
    // Declared outside the condition because ForeignControl reads through a pointer into it; for a
    // NULL DACL it stays empty and a null pointer is passed instead.
    std::vector<unsigned char> acl;
    if (c.dacl) acl = aclOf(*c.dacl);
    // Without the logon SID, the same full-control entry for kLogon that one row accepts must be
    // refused in the next.
    TrustedAccounts trusted{user.get(), c.withLogon ? logon.get() : nullptr};
    std::optional<std::string> why =
        ForeignControl(owner.get(), c.dacl ? reinterpret_cast<const ACL*>(acl.data()) : nullptr, trusted);
    if (c.errorHas.empty()) {
      // The streamed *why is evaluated only when the expectation fails, which is when a value is
      // present.
      EXPECT_FALSE(why) << *why;
    } else {
      // Fatal, since the next line dereferences the value; a missing refusal ends the whole table
      // at this case.
      ASSERT_TRUE(why);
      EXPECT_NE(why->find(c.errorHas), std::string::npos) << *why;
    }
  }
}

// The check on files: frontend/dist with a file and a folder in a fresh
// temporary directory, as the process created them.
class ServedTreeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    // Process id and test name together keep simultaneous runs, and the tests within one run, out
    // of each other's trees.
    top_ = fs::path(base) / ("orvane-served-" + std::to_string(GetCurrentProcessId()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    makeTree();
  }
  void TearDown() override {
    // The overload with an error code does not throw, so an entry that cannot be removed does not
    // fail the test during clean-up.
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  // A fresh tree in place of whatever is there.
  void makeTree() {
    // Does nothing when the tree does not exist yet, as on the call from SetUp.
    fs::remove_all(top_);
    fs::create_directories(dist() / "assets");
    // The unnamed stream closes the file at the end of the statement, so no open handle is in the
    // way when the tree is checked or removed.
    std::ofstream(dist() / "index.html") << "<html>";
    std::ofstream(dist() / "assets" / "a.js") << "let a";
  }
  fs::path dist() const { return top_ / "frontend" / "dist"; }
  std::string distText() const { return dist().string(); }

  // Replaces the access list of `path` (not inherited from above): the
  // process's user full control plus `extra`, then checks that it reads
  // back as a write grant to `extra`.
  void setAccess(const fs::path& path, const wchar_t* extraSid, ACCESS_MASK extraMask) {
    // Room for the TOKEN_USER structure and the SID stored behind it, which is at most 68 bytes
    // long. `user` below points into this buffer, so it must outlive the building of the ACL.
    std::vector<unsigned char> tokenUser(256);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ASSERT_TRUE(
        GetTokenInformation(token, TokenUser, tokenUser.data(), static_cast<DWORD>(tokenUser.size()), &size));
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
    Sid extra = sidOf(extraSid);
    std::vector<unsigned char> buffer(1024);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    // Full control for the process's own user lets the fixture still delete the entry in makeTree
    // and TearDown.
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, extraMask, extra.get()));
    // SetNamedSecurityInfoW takes a non-const name, hence the local copy.
    std::wstring name = path.wstring();
    // PROTECTED_DACL_SECURITY_INFORMATION keeps inheritable entries of the parent folder from
    // being merged in, so the list is just the two entries above. Owner and group are not named in
    // the flags and stay as they were.
    ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    expectWriteGrant(path, extra.get());
  }

  // The access list of `path` as the system reports it lets `sid` write.
  static void expectWriteGrant(const fs::path& path, PSID sid) {
    // Covers every mask the tests set: FILE_ADD_FILE is the same bit as FILE_WRITE_DATA (0x2),
    // FILE_GENERIC_WRITE contains it, and GENERIC_ALL may read back either as itself or mapped to
    // file rights that include it.
    constexpr ACCESS_MASK kWrite = FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `dacl` points into `descriptor`, so only the descriptor is freed, and not before the loop is
    // done.
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    bool found = false;
    // With a NULL DACL the loop does not run and `found` stays false, which fails the check.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &entry));
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      // The type is tested first because mask and SID lie at these places only in this kind of
      // entry. The SID is stored inline, so the address of SidStart is the SID itself.
      if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, sid) &&
          (allowed->Mask & kWrite) != 0) {
        found = true;
      }
    }
    // The SDDL text serves only the failure message; if the conversion fails the pointer stays
    // null and "?" is shown.
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &sddl, nullptr);
    std::wstring kept = sddl != nullptr ? sddl : L"?";
    LocalFree(sddl);
    LocalFree(descriptor);
    EXPECT_TRUE(found) << path.string() << ": the access list set was not kept; it reads "
                       << fs::path(kept).string();
  }

  fs::path top_;
};

// The accepted baseline: the same tree with the access lists it got on creation, so the refusals
// in the tests below come from the one thing each of them changes.
TEST_F(ServedTreeFiles, TheUsersOwnTreeIsServed) {
  text::Status status = CheckServedTree(distText());
  EXPECT_TRUE(status) << status.error();
}

TEST_F(ServedTreeFiles, AMissingTreeInTheUsersOwnFolderIsAccepted) {
  // Only dist goes; its parent, frontend, remains and is still the user's.
  fs::remove_all(dist());
  text::Status status = CheckServedTree(distText());
  EXPECT_TRUE(status) << status.error();
}

TEST_F(ServedTreeFiles, AnEntryOthersMayChangeIsRefused) {
  struct Case {
    std::string name;
    // A function of the dist path, because the table is built without knowing the fixture's
    // directory; lambdas without captures convert to this pointer.
    fs::path (*entry)(const fs::path& dist);
    const wchar_t* sid;
    ACCESS_MASK mask;
    std::string pathHas;
  };
  const std::vector<Case> cases = {
      {"a file Everyone may write", [](const fs::path& d) { return d / "assets" / "a.js"; }, kEveryone,
       FILE_GENERIC_WRITE, "a.js"},
      {"a folder Everyone may add files to", [](const fs::path& d) { return d / "assets"; }, kEveryone,
       FILE_ADD_FILE, "assets"},
      {"the served directory Everyone fully controls", [](const fs::path& d) { return d; }, kEveryone,
       GENERIC_ALL, "dist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case, so that exactly one entry has a changed access list.
    makeTree();
    fs::path entry = c.entry(dist());
    setAccess(entry, c.sid, c.mask);
    text::Status status = CheckServedTree(distText());
    ASSERT_FALSE(status);
    // The full path right before the wording ties the refusal to the changed entry: for a.js, a
    // message naming only the assets folder would not match.
    EXPECT_NE(status.error().find(entry.string() + " may be changed by another account"), std::string::npos)
        << status.error();
    EXPECT_NE(status.error().find(c.pathHas), std::string::npos) << status.error();
    EXPECT_NE(status.error().find("(S-1-1-0)"), std::string::npos) << status.error();
  }
}

TEST_F(ServedTreeFiles, ALinkInsideTheTreeIsRefused) {
  fs::path link = dist() / "more";
  std::wstring name = link.wstring();
  // The target lies inside the served tree and is itself acceptable, so a refusal can only rest on
  // the entry being a link.
  std::wstring target = (dist() / "assets").wstring();
  CreateSymbolicLinkW(name.c_str(), target.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Asks for the attributes of the link itself, not of its target. The outcome is judged from this
  // and not from the return value of CreateSymbolicLinkW, which may report success without a link.
  DWORD attributes = GetFileAttributesW(name.c_str());
  // INVALID_FILE_ATTRIBUTES is 0xFFFFFFFF, with the reparse bit set like all others, so it has to
  // be ruled out separately.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system made no directory link (Wine's CreateSymbolicLinkW makes none; Windows "
                    "needs developer mode or elevation)";
  }
  text::Status status = CheckServedTree(distText());
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find(link.string() + " is a link or junction"), std::string::npos)
      << status.error();
}

}  // namespace
}  // namespace orvane::window
