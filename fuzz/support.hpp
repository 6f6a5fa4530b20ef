#pragma once
// What the fuzz targets share: quiet logging (a log line per input would be
// most of the work), and a cursor that splits the fuzzer's bytes into the
// choices a target makes and the text it parses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::fuzz {

// Turns every logger of the daemon's libraries off; every target runs it
// first (LLVMFuzzerInitialize is defined with it).
void quiet_logs();

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // One byte of choice (0 when none is left).
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Everything not consumed yet.
  std::string_view rest() const { return rest_; }
  // The rest cut into pieces of `size` bytes (the last may be shorter), for
  // inputs that arrive in chunks; none when the rest is empty.
  std::vector<std::string> chunks(std::size_t size) const;

 private:
  std::string_view rest_;
};

}  // namespace dalk::fuzz
