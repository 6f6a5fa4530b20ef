#pragma once
// The support archive: a zip of command outputs, reports, configuration,
// log and kernel files and short packet captures, encrypted for support.
// Building one blocks for several seconds; run it on the blocking pool.

#include <array>
#include <chrono>
#include <cstdint>
#include <dalk/shared/error.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "dalk/support/network.hpp"

namespace dalk::support {

using Bytes = std::vector<std::uint8_t>;

enum class Compression : std::uint16_t { Stored = 0, Deflate = 8 };

// The AES-128-CBC key and IV held by whoever opens archives. They come from
// the settings `support_archive_key` and `support_archive_iv`.
struct ArchiveKeys {
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 16> iv{};
};

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
};

struct BuiltinReport {
  std::string name;
  std::function<std::optional<std::string>()> produce;
};

// One interface's capture: its name and pcapng bytes, or the error's text.
struct CaptureResult {
  std::string interface;
  Result<Bytes> bytes;
};

// Everything the builder reads. `device_sources` gives the real device's;
// tests swap single members.
struct ArchiveSources {
  std::vector<CommandSpec> commands;
  // A command still running after this long is killed, reaped and logged
  // like one that could not be run; its output is not stored.
  std::chrono::milliseconds command_timeout{10000};
  std::vector<BuiltinReport> reports;
  // Absolute paths collected under "filesystem/".
  std::vector<std::string> paths;
  // Prefix put in front of every collected path when reading ("" on the
  // device); entry names keep the path as listed.
  std::string root;
  // Names of the interfaces to capture on, and the capture of one (runs on
  // its own thread; may throw).
  std::function<std::vector<std::string>()> interfaces;
  std::function<CaptureResult(const std::string&)> capture;
};

ArchiveSources device_sources(const NetworkSettings& network);

// Builds the zip and, when `encrypt` is set, encrypts it. Fails when the
// zip cannot be finished or a capture thread cannot be started, and when
// `stop` is requested (the one who asked has gone): the running command is
// killed, nothing further is collected and the started captures are joined.
Result<Bytes> create_support_archive(const ArchiveSources& sources, const ArchiveKeys& keys,
                                     bool encrypt, Compression compression = Compression::Stored,
                                     std::stop_token stop = {});

// AES-128-CBC with PKCS#7 padding; the ciphertext alone (no IV, no tag).
Bytes encrypt_support_archive(const Bytes& plain, const ArchiveKeys& keys);

// Whole seconds since 1970 in decimal, or none before 1970.
std::optional<std::string> timestamp_report();

// The settings file of the two keys: `support_archive_key` and
// `support_archive_iv`, one "name=<32 hex digits>" line each. Read afresh
// for every archive; its values are never logged.
Result<ArchiveKeys> load_archive_keys(const std::filesystem::path& settings_file);

// The builder start-up hands to the platform: the device's sources, keys
// from `settings_file`, stored entries. Without readable keys an encrypted
// build fails rather than serving the archive in the clear.
std::function<Result<Bytes>(bool encrypt, std::stop_token stop)> device_archive_builder(
    std::filesystem::path settings_file, const NetworkSettings& network);

// Decodes 32 hexadecimal digits into 16 bytes.
Result<std::array<std::uint8_t, 16>> key_from_hex(std::string_view hex);

}  // namespace dalk::support
