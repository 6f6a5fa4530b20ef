/*
 * Gathers what a support archive of the device is made from: commands with their arguments, report
 * functions, paths, and two callbacks for packet capture. Building the set runs none of them;
 * reports, interface listing and captures happen when their stored functions are called. The names
 * given by the interfaces callback are what the capture callback looks up.
 */
#include <fmt/format.h>

#include <chrono>

#include "dalk/support/archive.hpp"
#include "dalk/support/network.hpp"
#include "reports.hpp"

namespace dalk::support {

ArchiveSources device_sources(const NetworkSettings& network) {
  ArchiveSources sources;
  // SIGUSR1 makes dnsmasq write its cache statistics to its log; it does not stop the daemon.
  sources.commands = {
      {"dmesg", {}},
      {"fw_printenv", {}},
      {"env", {}},
      {"ifconfig", {"-a"}},
      {"ip", {"addr"}},
      {"ip", {"route"}},
      {"ps", {"aux"}},
      {"df", {}},
      {"ls", {"-l", "/tmp"}},
      {"killall", {"-SIGUSR1", "dnsmasq"}},
  };
  // The network settings are copied into the lambdas, which may outlive the reference passed in.
  sources.reports = {
      {"ifconfig", [] { return std::optional<std::string>(interfaces_report()); }},
      {"public_ip", [network] { return public_ip_report(network.public_ip_services); }},
      {"ping_report", [network] { return ping_report(network.ping_hosts); }},
      {"timestamp", [] { return timestamp_report(); }},
  };
  sources.paths = {
      "/etc/kelo_version",    "/etc/kelo_major",    "/etc/kelo_mode",
      "/etc/kelo_platform",   "/etc/hosts",         "/etc/resolv.conf",
      "/etc/dnsmasq.conf",    "/etc/board.json",    "/etc/dalk_config.json",
      "/etc/factory-default", "/etc/setup-pending", "/var/log",
      "/etc/config",          "/proc/mtd",          "/proc/cpuinfo",
      "/proc/loadavg",        "/proc/cmdline",      "/proc/crypto",
      "/proc/devices",        "/proc/iomem",        "/proc/ioports",
      "/proc/filesystems",    "/proc/interrupts",   "/proc/meminfo",
      "/proc/misc",           "/proc/modules",      "/proc/partitions",
      "/proc/stat",           "/proc/uptime",       "/proc/version",
      "/proc/net/arp",
  };
  sources.interfaces = [] {
    std::vector<std::string> names;
    for (const auto& interface : list_interfaces()) names.push_back(interface.name);
    return names;
  };
  // Lists the interfaces afresh, since one may have gone after its name was handed out. An unknown
  // name gives a result that still carries the name beside the error. A capture blocks for about
  // five seconds.
  sources.capture = [](const std::string& name) {
    for (const auto& interface : list_interfaces()) {
      if (interface.name == name) {
        return CaptureResult{name, capture_packets(interface, std::chrono::seconds(5))};
      }
    }
    return CaptureResult{name, fail(fmt::format("I/O error: no such interface {}", name))};
  };
  return sources;
}

}  // namespace dalk::support
