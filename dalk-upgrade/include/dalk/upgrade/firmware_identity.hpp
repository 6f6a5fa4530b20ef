#pragma once
// The installed firmware: the board check and the version text from the OS
// image's files under `root` (/etc/kelo_platform, /etc/kelo_version,
// /etc/kelo_major). Blocking; read once when the platform manager is built:
//   options.read_firmware_identity = [] { return upgrade::read_firmware_identity("/"); };

#include <filesystem>

#include "dalk/device/neighbours.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::upgrade {

// The error's display text is its debug form, which is what gets logged:
// `Io { path: "/etc/kelo_version", source: "No such file or directory" }` or
// `Parse(...)` for a board other than this firmware's.
Result<device::FirmwareIdentity> read_firmware_identity(const std::filesystem::path& root);

}  // namespace dalk::upgrade
