// The Windows platform files, run under wine64: the single-instance lock,
// standard output as UTF-8 bytes, local time and zone offset, interface
// enumeration, a discovery run on loop-back, the WebView2 runtime lookup and
// the page origin.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/single_instance.h"
#include "discovery/announcer.h"
#include "discovery/build_target.h"
#include "discovery/info.h"
#include "discovery/interfaces.h"
#include "discovery/run.h"
#include "platform/local_time.h"
#include "log/logger.h"
#include "log/output.h"
#include "text/wide_win.h"
#include "platform/page_origin.h"
#include "window/webview_logic.h"
#include "window/webview_runtime_win.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh directory that TMP and TEMP point at while the test runs, so that
// GetTempPathW reports it.
class TempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    dir_ = fs::path(base) /
           ("orvane-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    oldTmp_ = read(L"TMP");
    oldTemp_ = read(L"TEMP");
    SetEnvironmentVariableW(L"TMP", dir_.wstring().c_str());
    SetEnvironmentVariableW(L"TEMP", dir_.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", oldTmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", oldTemp_.c_str());
    // Locks taken by the test stay open (they are never released), so the
    // directory may not go away entirely.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::wstring read(const wchar_t* name) {
    wchar_t value[MAX_PATH + 1] = L"";
    GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    return value;
  }
  fs::path dir_;
  std::wstring oldTmp_, oldTemp_;
  static inline int counter_ = 0;
};

// What became of an acquisition, in a form that compares and counts.
std::string lockOutcomeOf(const app::LockResult& r) {
  if (r) return "acquired";
  switch (r.error().kind) {
    case app::LockFailure::Kind::PrepareFailed: return "prepare failed";
    case app::LockFailure::Kind::HeldByOther: return "held by other";
    case app::LockFailure::Kind::Failed: return "failed: " + r.error().message;
  }
  return "unknown";
}

using SingleInstance = TempDirectory;

TEST_F(SingleInstance, HeldWhileOpenAndTheFileCannotBeDeleted) {
  app::LockResult first = app::AcquireSingleInstance("lock-a");
  ASSERT_EQ(lockOutcomeOf(first), "acquired");
  EXPECT_EQ(fs::path(text::Widen(first->path)), dir_ / "lock-a.lock");
  EXPECT_TRUE(fs::exists(dir_ / "lock-a.lock"));
  // The holder's open handle refuses deletion: that is the lock.
  EXPECT_FALSE(DeleteFileW((dir_ / "lock-a.lock").wstring().c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(lockOutcomeOf(app::AcquireSingleInstance("lock-a")), "held by other");
  EXPECT_EQ(lockOutcomeOf(app::AcquireSingleInstance("lock-b")), "acquired");
  auto privateDir = app::PrivateDirectory();
  ASSERT_TRUE(privateDir) << privateDir.error();
  EXPECT_EQ(*privateDir, text::Narrow(dir_.wstring()));
}

TEST_F(SingleInstance, ALeftOverFileIsReplacedAndAMissingDirectoryFailsClearly) {
  { std::ofstream(dir_ / "stale.lock") << "left by a killed copy"; }
  app::LockResult stale = app::AcquireSingleInstance("stale");
  EXPECT_EQ(lockOutcomeOf(stale), "acquired");
  EXPECT_EQ(fs::file_size(dir_ / "stale.lock"), 0u);  // created anew

  // A name with Chinese characters goes through the wide-character calls.
  app::LockResult wide = app::AcquireSingleInstance("锁");
  EXPECT_EQ(lockOutcomeOf(wide), "acquired");
  EXPECT_TRUE(fs::exists(dir_ / fs::path(L"锁.lock")));

  SetEnvironmentVariableW(L"TMP", (dir_ / "missing").wstring().c_str());
  SetEnvironmentVariableW(L"TEMP", (dir_ / "missing").wstring().c_str());
  app::LockResult noDir = app::AcquireSingleInstance("x");
  EXPECT_EQ(lockOutcomeOf(noDir), "prepare failed");
  ASSERT_FALSE(noDir);
  EXPECT_NE(noDir.error().message.find("missing"), std::string::npos) << noDir.error().message;
}

TEST_F(SingleInstance, PrivateFilesAreReplacedWhole) {
  auto dir = app::PrivateDirectory();
  ASSERT_TRUE(dir) << dir.error();
  for (const char* content : {"first", "second"}) {
    text::Status written = app::WritePrivateFile(*dir, "secret", content);
    ASSERT_TRUE(written) << written.error();
  }
  std::ifstream in(dir_ / "secret", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "second");
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(app::WritePrivateFile((dir_ / "missing").string(), "secret", "x"));
}

TEST_F(SingleInstance, ExactlyOneOfManySimultaneousStartsWins) {
  constexpr int kStarters = 16;
  std::atomic<int> ready{0};
  std::vector<std::string> outcomes(kStarters);
  {
    std::vector<std::jthread> starters;
    for (int i = 0; i < kStarters; ++i) {
      starters.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kStarters) {
        }
        outcomes[i] = lockOutcomeOf(app::AcquireSingleInstance("race"));
      });
    }
  }
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "acquired"), 1);
}

using Output = TempDirectory;

TEST_F(Output, FilesAndPipesGetTheUtf8BytesUnchanged) {
  const std::string text = "time=\"2024/12/02 17:21:35.042 +0800\" level=info msg=\"未连接到Orvane\"\n";
  fs::path file = dir_ / "out.txt";
  int fd = _wopen(file.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  ASSERT_GE(fd, 0);
  log::WriteAll(fd, text);
  log::WriteAll(fd, std::string(100000, 'x'));  // longer than one pipe buffer
  _close(fd);
  EXPECT_EQ(readFile(file), text + std::string(100000, 'x'));

  int pipe[2];
  ASSERT_EQ(_pipe(pipe, 1 << 16, _O_BINARY), 0);
  log::WriteAll(pipe[1], text);
  _close(pipe[1]);
  std::string got;
  char buffer[4096];
  for (int n; (n = _read(pipe[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  _close(pipe[0]);
  EXPECT_EQ(got, text);

  // A closed or missing output is no error the caller sees.
  log::WriteAll(-1, text);
  log::WriteAll(fd, text);  // closed above
}

TEST_F(Output, TheLoggerWritesWholeLinesThroughIt) {
  fs::path file = dir_ / "log.txt";
  int fd = _wopen(file.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  ASSERT_GE(fd, 0);
  log::Logger logger(fd);
  logger.Print(log::Level::Info, "未连接到Orvane");
  logger.Print(log::Level::Debug, "VNode config updated");
  logger.Flush();  // lines reach the output through the logger's writer thread
  _close(fd);
  std::string text = readFile(file);
  const std::string stamp = R"(time="\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}")";
  EXPECT_TRUE(std::regex_match(text, std::regex(stamp + R"( level=info msg="未连接到Orvane"\n)" + stamp +
                                                R"( level=debug msg="VNode config updated"\n)")))
      << text;
}

// The offset is what the system's zone rules say for that instant. The test
// script runs this suite with TZ=America/New_York, which Wine turns into the
// Windows zone; elsewhere only the consistency checks apply.
TEST(LocalTime, CivilTimeAndOffsetFollowTheZoneRulesOfTheInstant) {
  using namespace std::chrono;
  auto at = [](int y, unsigned m, unsigned d, int h) {
    return system_clock::to_time_t(sys_days{year{y} / month{m} / day{d}} + hours{h});
  };
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && std::string(tz) == "America/New_York") {
    platform::LocalTime winter = platform::ToLocalTime(at(2024, 1, 15, 12));
    EXPECT_EQ(winter.offsetSeconds, -5 * 3600);
    EXPECT_EQ(winter.hour, 7);
    platform::LocalTime summer = platform::ToLocalTime(at(2024, 7, 15, 12));
    EXPECT_EQ(summer.offsetSeconds, -4 * 3600);
    EXPECT_EQ(summer.hour, 8);
    // 2024-03-10 07:00 UTC is 03:00 EDT, one hour after the change.
    platform::LocalTime change = platform::ToLocalTime(at(2024, 3, 10, 7));
    EXPECT_EQ(change.offsetSeconds, -4 * 3600);
    EXPECT_EQ(change.hour, 3);
    EXPECT_EQ(change.day, 10);
    EXPECT_EQ(log::FormatTimestamp(
                  log::Stamp{system_clock::from_time_t(at(2024, 1, 15, 12)), winter.offsetSeconds}),
              "2024/01/15 07:00:00.000 -0500");
  } else {
    GTEST_LOG_(INFO) << "TZ is not America/New_York: zone checks skipped";
  }
  // Whatever the zone: local civil time = UTC + offset.
  std::time_t t = at(2024, 12, 2, 9);
  platform::LocalTime local = platform::ToLocalTime(t);
  std::time_t back =
      system_clock::to_time_t(sys_days{year{local.year} / month{static_cast<unsigned>(local.month)} /
                                       day{static_cast<unsigned>(local.day)}} +
                              hours{local.hour} + minutes{local.minute} + seconds{local.second});
  EXPECT_EQ(back - t, local.offsetSeconds);
  EXPECT_EQ(log::LocalNow().offsetSeconds, platform::ToLocalTime(std::time(nullptr)).offsetSeconds);
}

TEST(Interfaces, LoopBackIsUpWithItsAddressAndIsSelected) {
  discovery::InterfaceList all = discovery::ListInterfaces();
  ASSERT_TRUE(all) << all.error();
  auto loop =
      std::find_if(all->begin(), all->end(), [](const discovery::NetInterface& i) { return i.loopback; });
  ASSERT_NE(loop, all->end());
  EXPECT_TRUE(loop->up);
  ASSERT_FALSE(loop->ipv4.empty());
  EXPECT_EQ(loop->ipv4.front().to_string(), "127.0.0.1");
  auto chosen = discovery::SelectInterfaces(*all);
  EXPECT_TRUE(std::any_of(chosen.begin(), chosen.end(), [&](const auto& i) { return i.name == loop->name; }));
}

// A run on the loop-back interface hears its own announcements from
// 127.0.0.1, and a second socket on the same port hears them too.
TEST(DiscoveryRun, HearsItselfOnLoopBack) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> heard;
  discovery::RunSettings s;
  s.payload = discovery::InfoJson(discovery::OwnRecord("orvane-gui", "v1.0.7", ""));
  s.interval = 200ms;
  s.timeLimit = 1s;
  s.notify = [&](std::string_view sender, std::string_view payload) {
    std::lock_guard lock(mu);
    heard.emplace_back(sender, payload);
  };
  discovery::RunResult r = discovery::RunDiscovery(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(r->announcements, 5);
  std::lock_guard lock(mu);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().first, "127.0.0.1");
  EXPECT_EQ(heard.front().second, s.payload);
  ASSERT_EQ(r->senders.size(), 1u);
  EXPECT_EQ(r->senders.front().address, "127.0.0.1");
}

TEST(DiscoveryRecord, SaysWindowsTheArchitectureAndTheRuntime) {
  discovery::Info own = discovery::OwnRecord("orvane-gui", "v1.0.7", "");
  auto json = boost::json::parse(discovery::InfoJson(own)).as_object();
  EXPECT_EQ(json.at("platform").as_string(), "windows");
  EXPECT_EQ(json.at("arch").as_string(), sizeof(void*) == 8 ? "amd64" : "386");
  std::string runtime(json.at("runtime").as_string());
  EXPECT_EQ(runtime.rfind("gcc12.", 0), 0u) << runtime;
}

TEST(PageOrigin, OnlyTheWindowsOriginIsAccepted) {
  EXPECT_EQ(platform::kPageOrigin, "https://orvane.localhost");
  EXPECT_TRUE(platform::IsAcceptedOrigin("https://orvane.localhost"));
  for (const char* other : {"orvane://localhost", "http://orvane.localhost", "https://orvane.localhost.evil",
                            "https://orvane.localhost:8443", "https://evil.example", ""}) {
    EXPECT_FALSE(platform::IsAcceptedOrigin(other)) << other;
  }
}

// The runtime's registry entry, written under the user's hive for the test
// and removed afterwards.
class WebViewRuntime : public TempDirectory {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, text::Widen(window::webview::kRuntimeClientStateKey).c_str());
    TempDirectory::TearDown();
  }
  void Register(const fs::path& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, text::Widen(window::webview::kRuntimeClientStateKey).c_str(),
                              0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring value = folder.wstring();
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

TEST_F(WebViewRuntime, FoundOnlyWithItsRegistryEntryAndItsDll) {
  // A clean Wine prefix has no runtime: this is what the missing-runtime
  // dialog of the program rests on.
  EXPECT_FALSE(window::FindWebViewRuntime());

  fs::path folder = dir_ / "EdgeWebView" / "Application" / "120.0.2210.91";
  Register(folder);
  EXPECT_FALSE(window::FindWebViewRuntime()) << "an entry without the DLL is no runtime";

  fs::path dll = folder / "EBWebView" / (sizeof(void*) == 8 ? "x64" : "x86") / "EmbeddedBrowserWebView.dll";
  fs::create_directories(dll.parent_path());
  { std::ofstream(dll) << "not a real DLL"; }
  auto found = window::FindWebViewRuntime();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "120.0.2210.91");
  EXPECT_EQ(fs::path(found->dll), dll);
  // A file that is not a loadable DLL gives no entry point, and the loader's
  // own error (a runtime that fails to load is no missing runtime).
  auto loaded = window::LoadWebViewRuntime(*found);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT))
      << text::SystemErrorText(loaded.error());

  Register(dir_ / "not-a-version");
  EXPECT_FALSE(window::FindWebViewRuntime());
}

}  // namespace
}  // namespace orvane
