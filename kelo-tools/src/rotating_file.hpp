#pragma once
// An append-only log file that is rotated before a write once it holds more
// than a size limit: older files shift up a number (name.1.gz, name.2.gz, ...),
// the current file becomes number 1 and is gzip-compressed at once, and files
// past the last number are deleted.

#include "dalk/shared/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kelo::log {

class RotatingFile {
 public:
  RotatingFile(std::filesystem::path path, std::uint64_t limit_bytes, int keep);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Creates the directory with missing parents and opens the file for
  // appending; the file's present size counts towards the limit.
  dalk::Status open();
  // Rotates first when needed, then writes the whole record in one write.
  dalk::Status write(std::string_view record);

 private:
  dalk::Status rotate();
  std::filesystem::path numbered(int n, bool compressed) const;

  std::filesystem::path path_;
  std::uint64_t limit_;
  int keep_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace kelo::log
