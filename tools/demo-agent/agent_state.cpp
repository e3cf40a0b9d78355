/*
 * Keeps the demo agent's configuration and its activity log. UpdateConfig and UpdateVNodes check a
 * change first, then swap it in under the state's mutex, save both records through SaveLocked and
 * put the old value back if saving fails. Load fills the same two records from the file. The log
 * is a bounded queue of numbered lines, which readers wait on by index. Each class has its own
 * mutex, and the state holds its own while it writes to the log, so log code must not call back
 * into the state.
 */
#include "agent_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "records/record_json.h"

namespace orvane::demo {
namespace {

// The fixed 4 marks a random UUID, and the y position must be 8, 9, a or b. There the low two bits
// of the draw choose the digit: 14 & 3 is 2, which gives a. No hex digit is a y, so a character
// filled by the first test is not changed by the second.
std::string NewUuid() {
  std::random_device rd;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string u = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (char& c : u) {
    if (c == 'x') c = "0123456789abcdef"[hex(rd)];
    if (c == 'y') c = "89ab"[hex(rd) & 3];
  }
  return u;
}

launcher::OrvaneConfig DefaultConfig() {
  launcher::OrvaneConfig c;
  c.set_uuid(NewUuid());
  c.set_enable_timesync(true);
  c.set_offline_cache_limit(100000);
  c.set_vnc_port(5900);
  c.set_mq_address("mq.example.invalid");
  c.set_mq_port("1883");
  c.set_loglevel(4);
  c.set_encoding("utf-8");
  c.set_friendly_name("demo-agent");
  return c;
}

const char* Colour(std::string_view level) {
  if (level == "ERROR") return "\x1b[31m";
  if (level == "WARN") return "\x1b[33m";
  return "\x1b[32m";
}

}  // namespace

void ActivityLog::Write(std::string_view level, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = "\x1b[90m" + std::string(stamp) + "\x1b[0m " + Colour(level) + std::string(level) +
                     "\x1b[0m " + std::string(message) + "\r\n";
  // The echo goes out before the lock is taken, so a slow stderr does not hold up readers. The
  // message is printed by length because a string_view need not end in a null.
  if (echo_)
    std::fprintf(stderr, "%s %s %.*s\n", stamp, std::string(level).c_str(), int(message.size()),
                 message.data());
  {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    if (lines_.size() > kKept) {
      lines_.pop_front();
      ++first_;
    }
  }
  added_.notify_all();
}

std::uint64_t ActivityLog::End() const {
  std::lock_guard lock(mu_);
  return first_ + lines_.size();
}

std::optional<std::string> ActivityLog::Next(std::uint64_t& next, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  if (!added_.wait_for(lock, timeout, [&] { return next < first_ + lines_.size(); })) return std::nullopt;
  if (next < first_) next = first_;
  return lines_[next++ - first_];
}

AgentState::AgentState(std::string configFile, ActivityLog& log) : file_(std::move(configFile)), log_(log) {
  config_ = DefaultConfig();
}

std::optional<std::string> AgentState::Load() {
  std::lock_guard lock(mu_);
  if (file_.empty()) return std::nullopt;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    log_.Write("INFO", "no configuration file yet, writing the defaults to " + file_);
    return SaveLocked();
  }
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(text.str(), ec);
  if (ec || !doc.is_object()) return file_ + ": not a JSON object";
  // Both records are read into locals, so an error in either leaves the current state untouched. A
  // missing key leaves its record empty, not at the values of DefaultConfig.
  launcher::OrvaneConfig config;
  launcher::VNodeConfig vnodes;
  if (const auto* c = doc.as_object().if_contains("config")) {
    if (auto read = records::ReadRecordJson(boost::json::serialize(*c), config); !read.ok()) {
      return file_ + ": config: " + read.error();
    }
  }
  if (const auto* v = doc.as_object().if_contains("vnode_config")) {
    if (auto read = records::ReadRecordJson(boost::json::serialize(*v), vnodes); !read.ok()) {
      return file_ + ": vnode_config: " + read.error();
    }
  }
  if (config.uuid().empty()) config.set_uuid(NewUuid());
  config_ = std::move(config);
  vnodes_ = std::move(vnodes);
  log_.Write("INFO", "configuration loaded from " + file_);
  return std::nullopt;
}

launcher::OrvaneConfig AgentState::Config() const {
  std::lock_guard lock(mu_);
  return config_;
}

launcher::VNodeConfig AgentState::VNodes() const {
  std::lock_guard lock(mu_);
  return vnodes_;
}

launcher::OrvaneStatus AgentState::Status(std::chrono::steady_clock::time_point started) const {
  // A made-up but moving picture: the queue connection is up for 25 s and
  // down for 5 s; commands trickle in; the offline cache fills while down.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // At 57 seconds the phase is 27, so the connection is down, the offline queue is (27 - 24) * 40
  // = 120 and the command queue is 399 % 13 = 9.
  const long phase = seconds % 30;
  launcher::OrvaneStatus s;
  s.set_mq_connected(phase < 25);
  s.set_cmd_queue_length((seconds * 7) % 13);
  s.set_offline_queue_length(phase < 25 ? 0 : (phase - 24) * 40);
  return s;
}

std::optional<std::string> AgentState::UpdateConfig(const launcher::OrvaneConfig& config) {
  if (config.uuid().empty()) return "uuid must not be empty";
  if (config.vnc_port() > 65535) return "vnc_port must be from 1 to 65535";
  if (config.loglevel() > 6) return "loglevel must be from 0 to 6";
  std::lock_guard lock(mu_);
  launcher::OrvaneConfig previous = config_;
  config_ = config;
  // SaveLocked writes the members themselves, so the new value has to be in place before the call.
  // Restoring the old one on failure keeps a refused change from staying in memory.
  if (auto err = SaveLocked()) {
    config_ = std::move(previous);
    return err;
  }
  log_.Write("INFO", "configuration updated: " + records::MaskedTextForm(config));
  return std::nullopt;
}

std::optional<std::string> AgentState::UpdateVNodes(const launcher::VNodeConfig& config) {
  std::set<std::string> ids;
  for (const auto& node : config.nodes()) {
    if (node.id().empty()) return "every workstation needs an id";
    // The insert reports false for an id already in the set, so the whole list is refused before
    // the lock is taken or anything changes.
    if (!ids.insert(node.id()).second) return "workstation id \"" + node.id() + "\" is used twice";
  }
  std::lock_guard lock(mu_);
  launcher::VNodeConfig previous = vnodes_;
  vnodes_ = config;
  if (auto err = SaveLocked()) {
    vnodes_ = std::move(previous);
    return err;
  }
  log_.Write("INFO", "workstations updated: " + std::to_string(config.nodes_size()) + " configured, " +
                         (config.enabled() ? "enabled" : "disabled"));
  return std::nullopt;
}

// The caller must hold mu_, since both records are read here and the mutex is not recursive.
// Without a file name nothing is kept and the save counts as a success.
std::optional<std::string> AgentState::SaveLocked() const {
  if (file_.empty()) return std::nullopt;
  auto config = records::WriteRecordJson(config_);
  auto vnodes = records::WriteRecordJson(vnodes_);
  if (!config || !vnodes) return std::string("configuration has no JSON form");
  const std::string text = "{\"config\":" + *config + ",\"vnode_config\":" + *vnodes + "}\n";
  // The file holds the VNC password and the queue token: owner only, and
  // replaced whole so that a crash never leaves half a file.
  const std::string temp = file_ + ".tmp";
  std::error_code ec;
  const auto parent = std::filesystem::path(file_).parent_path();
  // The error code is not looked at: if the folder is still missing, the open below fails and
  // reports it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + temp;
  // A short write counts as a failure. The data is synced before the rename, so the real name does
  // not come to point at contents that have not reached the disk.
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || std::rename(temp.c_str(), file_.c_str()) != 0) return "cannot write " + file_;
  return std::nullopt;
}

}  // namespace orvane::demo
