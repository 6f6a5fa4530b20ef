#pragma once
// What a station change must put back when it fails: the radio's interface
// sections and its switch as they were before. A change of a device in use
// keeps them in a file from before its first write until it has ended, so
// that a stop or a power loss in between leaves the next start what it
// needs to finish the change or put it back. The file holds WiFi keys: it is
// the owner's alone, and never logged.

#include <cstdint>
#include <dalk/net/uci_wireless.hpp>
#include <dalk/shared/error.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::net {

struct StationSettings {
  std::vector<UciWirelessIface> ifaces;
  UciWirelessRadio radio;
  friend bool operator==(const StationSettings&, const StationSettings&) = default;
};

// A moment of the monotonic clock (std::chrono::steady_clock) and the
// kernel's id of the boot whose clock it is: a moment of another boot
// came before every moment of this one.
struct BootMoment {
  std::string boot;
  std::int64_t monotonic_ns = 0;
  friend bool operator==(const BootMoment&, const BootMoment&) = default;
};

// This boot's id (/proc/sys/kernel/random/boot_id) and the clock now; none
// when the id cannot be read. Blocking.
std::optional<BootMoment> boot_moment_now();

struct StationRecord {
  StationSettings settings;
  // A moment before the change's first write: the platform applied nothing
  // of it before then. None in records of earlier versions.
  std::optional<BootMoment> before;
  friend bool operator==(const StationRecord&, const StationRecord&) = default;
};

// The file's text, and back. Reading is strict: every member present and of
// its type, or the error that says which is not; only "before" may be left
// out.
std::string station_record_text(const StationRecord& record);
Result<StationRecord> read_station_record_text(std::string_view text);

// Blocking file work (callers run it on the blocking pool).

// Replaces the record whole (a temporary file synced, renamed, the directory
// synced), creating its directory when missing; the file is 0600.
Status save_station_record(const std::filesystem::path& path, const StationRecord& record);
// The record; none when there is no file. An error when it cannot be read
// or read whole (a torn or foreign file).
Result<std::optional<StationRecord>> load_station_record(const std::filesystem::path& path);
// Removes the record (none is fine) and syncs its directory.
Status remove_station_record(const std::filesystem::path& path);
// Moves a record that cannot be read to "<path>.bad", for a person to look
// at; the next start then no longer meets it.
Status set_aside_station_record(const std::filesystem::path& path);

}  // namespace dalk::net
