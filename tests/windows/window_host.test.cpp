// The Windows files around the window host, run under wine64: which lock
// failure means another copy, the bridge listener's hold on its port, and
// the runtime variables the release program removes.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/single_instance.h"
#include "text/wide_win.h"
#include "web/listen_port.h"
#include "window/webview_runtime_win.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using net::ip::tcp;

// TMP and TEMP point at a fresh directory while a test runs.
class LockDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    dir_ = fs::path(base) / ("orvane-host-test-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    SetEnvironmentVariableW(L"TMP", dir_.wstring().c_str());
    SetEnvironmentVariableW(L"TEMP", dir_.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", base().c_str());
    SetEnvironmentVariableW(L"TEMP", base().c_str());
    std::error_code ec;
    fs::permissions(dir_ / "readonly.lock", fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::wstring base() const { return dir_.parent_path().wstring(); }
  fs::path dir_;
};

TEST_F(LockDirectory, OnlyASharingViolationMeansAnotherCopy) {
  // Held by a copy: the deletion meets a sharing violation.
  app::LockResult held = app::AcquireSingleInstance("held");
  ASSERT_TRUE(held) << held.error().message;
  app::LockResult second = app::AcquireSingleInstance("held");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, app::LockFailure::Kind::HeldByOther);

  // A folder where the lock file belongs cannot be deleted as a file: that
  // is an error of its own, with the system's text, not another copy.
  fs::create_directories(dir_ / "folder.lock");
  EXPECT_FALSE(DeleteFileW((dir_ / "folder.lock").wstring().c_str()));
  DWORD folderError = GetLastError();
  EXPECT_NE(folderError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  app::LockResult folder = app::AcquireSingleInstance("folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, app::LockFailure::Kind::Failed);
  EXPECT_EQ(
      folder.error().message.rfind("delete " + text::Narrow((dir_ / "folder.lock").wstring()) + ": ", 0), 0u)
      << folder.error().message;
  EXPECT_NE(folder.error().message.find(text::SystemErrorText(folderError)), std::string::npos)
      << folder.error().message;
}

TEST(ListenPort, ASecondListenerCannotTakeTheBridgesPort) {
  net::io_context io;
  boost::system::error_code ec;
  tcp::acceptor first(io);
  first.open(tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  web::ClaimListenPort(first, ec);
  ASSERT_FALSE(ec) << ec.message();
  first.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0), ec);
  ASSERT_FALSE(ec) << ec.message();
  first.listen(net::socket_base::max_listen_connections, ec);
  ASSERT_FALSE(ec) << ec.message();
  const unsigned short port = first.local_endpoint().port();

  // The option the listener sets is SO_EXCLUSIVEADDRUSE, not SO_REUSEADDR.
  int exclusive = 0, reuse = 0;
  int size = sizeof exclusive;
  ASSERT_EQ(getsockopt(first.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<char*>(&exclusive), &size),
            0);
  size = sizeof reuse;
  ASSERT_EQ(
      getsockopt(first.native_handle(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &size), 0);
  EXPECT_NE(exclusive, 0);
  EXPECT_EQ(reuse, 0);

  // Another listener on the port is refused: one that claims it the same
  // way (address in use) and one that asks to share it (access denied, the
  // answer Windows gives against an exclusive holder).
  for (bool shareAsked : {false, true}) {
    tcp::acceptor second(io);
    second.open(tcp::v4(), ec);
    ASSERT_FALSE(ec) << ec.message();
    if (shareAsked) {
      second.set_option(net::socket_base::reuse_address(true), ec);
    } else {
      web::ClaimListenPort(second, ec);
    }
    second.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_TRUE(ec == net::error::address_in_use || ec == net::error::access_denied)
        << "share asked " << shareAsked << ": " << ec.message();
  }
}

TEST(RuntimeOverrides, EveryWebView2VariableIsRemovedAndNothingElse) {
  const wchar_t* overrides[] = {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
                                L"WebView2_Release_Channel_Preference"};
  for (const wchar_t* name : overrides)
    ASSERT_TRUE(SetEnvironmentVariableW(name, L"--remote-debugging-port=9222"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVANE_KEEP_ME", L"kept"));
  window::RemoveRuntimeOverrides();
  for (const wchar_t* name : overrides) {
    EXPECT_EQ(GetEnvironmentVariableW(name, nullptr, 0), 0u) << text::Narrow(name);
  }
  wchar_t kept[16] = L"";
  EXPECT_EQ(GetEnvironmentVariableW(L"ORVANE_KEEP_ME", kept, 16), 4u);
  EXPECT_EQ(std::wstring(kept), L"kept");
  EXPECT_GT(GetEnvironmentVariableW(L"PATH", nullptr, 0), 0u);
  SetEnvironmentVariableW(L"ORVANE_KEEP_ME", nullptr);
}

}  // namespace
}  // namespace orvane
