#pragma once
// Random bytes from the kernel and random (version 4) UUIDs.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace dalk {

// Fills `out` from the kernel's cryptographically strong generator
// (getrandom), retrying after signals and short reads. It blocks until the
// pool is initialised; the error is the kernel's when it has no such source.
std::error_code fill_random(std::span<std::uint8_t> out);

using UuidBytes = std::array<std::uint8_t, 16>;

// The bytes with the version-4 and RFC 4122 variant bits set.
UuidBytes uuid_v4_from(UuidBytes random);

// A fresh version-4 UUID from fill_random.
tl::expected<UuidBytes, std::error_code> random_uuid_v4();

// 36 lower-case characters grouped 8-4-4-4-12.
std::string uuid_text(const UuidBytes& bytes);

}  // namespace dalk
