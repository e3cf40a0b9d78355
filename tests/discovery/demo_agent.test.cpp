// The demo agent announces itself under "orvane" on the discovery group.
#include <fcntl.h>  // process.h uses the open flags
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "discovery/build_target.h"
#include "discovery/info.h"
#include "discovery/run.h"
#include "support/process.h"
#include "udp_probe.h"

namespace orvane::discovery {
namespace {

using namespace std::chrono;

TEST(DemoAgent, AnnouncesItselfUnderOrvane) {
  ORVANE_REQUIRE_NETNS();
  if (!std::filesystem::exists(orvane::testing::BinaryPath("orvane-demo-agent"))) {
    GTEST_SKIP() << "orvane-demo-agent is not part of this build";
  }
  orvane::testing::TempDir dir;
  const auto config = dir.path() / "agent.json";
  // Port 0 lets the system pick a free port, so the agent cannot clash with another listener. dir
  // is declared before agent, so the process object is destroyed before the directory that holds
  // its configuration.
  orvane::testing::Process agent({orvane::testing::BinaryPath("orvane-demo-agent"), "--quiet", "--address",
                                  "127.0.0.1:0", "--config", config.string()});
  // The agent writes its default configuration, with a fresh uuid, at start.
  std::string uuid, friendlyName;
  // The lambda returns false until the file parses as a whole and holds a non-empty uuid. The
  // error_code overload keeps a missing or half-written document from throwing out of the wait.
  ASSERT_TRUE(orvane::testing::WaitUntil(
      [&] {
        boost::system::error_code ec;
        auto doc = boost::json::parse(orvane::testing::ReadFile(config), ec);
        if (ec || !doc.is_object() || !doc.as_object().contains("config")) return false;
        const auto& c = doc.at("config").as_object();
        if (!c.contains("uuid")) return false;
        uuid = std::string(c.at("uuid").as_string());
        friendlyName = c.contains("friendly_name") ? std::string(c.at("friendly_name").as_string()) : "";
        return !uuid.empty();
      },
      seconds(10)));

  // A discovery run with the panel's settings hears it.
  std::mutex mu;
  // mu guards heard and heardFrom, which the notify callback writes and the checks after the run
  // read.
  std::optional<Info> heard;
  std::string heardFrom;
  std::stop_source stop;
  RunSettings settings;
  Info panel;
  panel.Role = "orvane-ui";
  panel.Version = "test";
  settings.payload = InfoJson(panel);
  settings.timeLimit = seconds(8);
  settings.notify = [&](std::string_view sender, std::string_view payload) {
    Info i;
    if (DecodeInfo(payload, i) && i.Role == "orvane" && i.Serial == uuid) {  // other agents may announce too
      std::lock_guard lock(mu);
      heard = i;
      heardFrom = sender;
      // Ends the run early through the token given to RunDiscovery; without a match heard stays
      // empty when the eight seconds are over.
      stop.request_stop();
    }
  };
  const RunResult result = RunDiscovery(settings, stop.get_token());
  ASSERT_TRUE(result) << result.error();
  std::lock_guard lock(mu);
  EXPECT_EQ(heardFrom, "127.0.0.1");
  ASSERT_TRUE(heard.has_value()) << "no announcement with uuid " << uuid;
  EXPECT_EQ(heard->FriendlyName, friendlyName);
  EXPECT_FALSE(heard->Version.empty());
  EXPECT_FALSE(heard->BuildDate.empty());
  EXPECT_EQ(heard->Platform, kPlatform);
  EXPECT_EQ(heard->Arch, kArch);
  EXPECT_EQ(heard->Runtime, kRuntime);
  EXPECT_TRUE(heard->Address.empty());  // receivers fill it in from the datagram
  // StartedOn counts UTC seconds from 0001-01-01, and 719162 is the number of days from there to
  // 1970-01-01, so the subtraction gives a Unix time. The record's nanoseconds are left out, which
  // can make the age up to one second too large.
  const auto startedAgo =
      system_clock::now().time_since_epoch() - seconds(heard->StartedOn.secondsSinceYear1 - 719162LL * 86400);
  EXPECT_GE(startedAgo, seconds(0));
  EXPECT_LT(startedAgo, seconds(30));
}

}  // namespace
}  // namespace orvane::discovery
