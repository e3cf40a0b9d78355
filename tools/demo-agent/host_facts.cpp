/*
 * Gathers facts about the Linux machine for the demo agent: load, memory and disk use from /proc
 * and system calls, and the host's name, addresses, architecture and local time. The functions
 * share no changing state and can be called in any order. Where a source cannot be read, they
 * mostly fall back to a plain value such as zero, an empty list or "localhost" instead of
 * reporting an error.
 */
#include "host_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace orvane::demo {
namespace {

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown processor";
}

// File systems that hold no disk space of their own.
bool PseudoFileSystem(const std::string& type) {
  static const std::set<std::string> kPseudo = {
      "proc",   "sysfs",       "devtmpfs", "devpts",     "tmpfs",     "cgroup",   "cgroup2",  "securityfs",
      "pstore", "debugfs",     "tracefs",  "mqueue",     "hugetlbfs", "configfs", "fusectl",  "bpf",
      "autofs", "binfmt_misc", "nsfs",     "rpc_pipefs", "efivarfs",  "ramfs",    "squashfs", "overlay"};
  return kPseudo.count(type) > 0;
}

}  // namespace

launcher::SystemStats ReadSystemStats() {
  launcher::SystemStats s;
  s.set_cpu_model(CpuModel());
  s.set_core_count(static_cast<int>(std::thread::hardware_concurrency()));
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    s.set_avg_load1(load[0]);
    s.set_avg_load5(load[1]);
    s.set_avg_load15(load[2]);
  }
  std::uint64_t totalKb = 0, availableKb = 0;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::uint64_t kb = 0;
    meminfo >> kb;
    if (key == "MemTotal:") totalKb = kb;
    if (key == "MemAvailable:") availableKb = kb;
    // This drops the unit after the number, so that the next read starts at a key and not at "kB".
    meminfo.ignore(64, '\n');
  }
  s.set_total_memory(totalKb * 1024);
  // The values are unsigned, so the min keeps the difference at zero instead of wrapping if more
  // memory is reported available than exists. With 8000 kB in total and 3000 available, 5000 kB
  // count as used.
  s.set_used_memory((totalKb - std::min(totalKb, availableKb)) * 1024);
  if (totalKb > 0)
    s.set_used_memory_percent(100.0 * double(totalKb - std::min(totalKb, availableKb)) / double(totalKb));

  // Each device once, even when mounted at several places.
  std::set<std::string> devices;
  std::uint64_t total = 0, used = 0;
  std::ifstream mounts("/proc/mounts");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, dir, type;
    fields >> device >> dir >> type;
    // The order matters: pseudo file systems are skipped before their device name is put into the
    // set, so a name they share with a real mount does not hide it.
    if (PseudoFileSystem(type) || !devices.insert(device).second) continue;
    struct statvfs vfs {};
    if (statvfs(dir.c_str(), &vfs) != 0 || vfs.f_blocks == 0) continue;
    total += std::uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // f_bfree includes blocks reserved for root, so these do not count as used.
    used += std::uint64_t(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  }
  s.set_total_disk(total);
  s.set_used_disk(used);
  return s;
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so that the zeroed buffer still ends in a null when the name is cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::vector<std::string> IpAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read. Loopback addresses are kept.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

std::string Architecture() {
  utsname u{};
  uname(&u);
  const std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "i386" || m == "i686") return "386";
  if (m == "aarch64") return "arm64";
  // This catches names with a version suffix, such as armv7l. A machine name that matches no rule
  // is returned as it is.
  if (m.rfind("arm", 0) == 0) return "arm";
  return m;
}

std::string Rfc3339Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  // %z gives the offset without a colon, as in +0530, while RFC 3339 wants +05:30; the colon
  // therefore goes in before the last two characters.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = text;
  // +0800 -> +08:00 (a character inserted by iterator: GCC 12 sees a false
  // overlap in the (position, text) form under the sanitizers, -Wrestrict)
  if (s.size() >= 5) s.insert(s.end() - 2, ':');
  return s;
}

}  // namespace orvane::demo
