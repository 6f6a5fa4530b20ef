// The strip's SPI controller through the Linux spidev interface.
#include "dalk/led/strip.hpp"
#include "dalk/shared/error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalk::led {

namespace {

constexpr std::uint8_t kBitsPerWord = 8;
constexpr std::uint32_t kSpeedHz = 4'000'000;
constexpr std::uint8_t kMode = SPI_MODE_0;

// Owns the descriptor: the destructor closes it, and copying is deleted so that it can't be closed
// twice.
class Spidev final : public SpiDevice {
 public:
  explicit Spidev(int fd) : fd_(fd) {}
  ~Spidev() override { ::close(fd_); }
  Spidev(const Spidev&) = delete;
  Spidev& operator=(const Spidev&) = delete;

  Status configure() override {
    // A pipe in the device's place (a recorder of the frames) has no SPI
    // settings to make.
    struct stat node {};
    // If fstat itself fails, the ioctls below run and report the error.
    if (::fstat(fd_, &node) == 0 && S_ISFIFO(node.st_mode)) return {};
    std::uint8_t bits = kBitsPerWord;
    if (::ioctl(fd_, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) return tl::unexpected(os_error(errno));
    std::uint32_t speed = kSpeedHz;
    if (::ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) return tl::unexpected(os_error(errno));
    std::uint8_t mode = kMode;
    if (::ioctl(fd_, SPI_IOC_WR_MODE, &mode) < 0) return tl::unexpected(os_error(errno));
    return {};
  }

  Status write(std::span<const std::uint8_t> bytes) override {
    // The kernel may take fewer bytes than offered, so the rest is offered again: if 3 of 4 bytes
    // are taken, a span of 1 remains. An empty span succeeds without a system call.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(os_error(errno).wrap("SPI operation failed"));
      }
      // Without this check a write that takes nothing would repeat forever.
      if (n == 0) return fail("SPI operation failed", Error("failed to write whole buffer"));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<SpiDevice>> open_spidev(const std::string& path) {
  // O_RDWR also lets a pipe open at once on Linux, without waiting for a reader at the other end.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  return std::unique_ptr<SpiDevice>(std::make_unique<Spidev>(fd));
}

}  // namespace dalk::led
