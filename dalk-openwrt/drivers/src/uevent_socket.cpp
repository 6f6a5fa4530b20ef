// The kernel's uevent netlink socket as a stream of reset-button events.
#include "dalk/openwrt/button_driver.hpp"

#include "dalk/shared/error.hpp"
#include "dalk/shared/log.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dalk::openwrt {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kUeventTarget = "dalk_openwrt::button_driver";

// Owns the descriptor and closes it with the stream. It must be non-blocking, because receive()
// calls recv directly on the executor's thread and relies on EAGAIN to know when to wait.
class UeventStream final : public system::ButtonEventStream {
 public:
  UeventStream(const Executor& ex, int fd) : socket_(ex, fd) {}

  asio::awaitable<std::optional<Result<system::ButtonState>>> next() override {
    // Once an error has closed the socket, later calls skip the loop and give nullopt, the end of
    // the stream.
    while (socket_.is_open()) {
      auto datagram = co_await receive();
      if (!datagram) {
        // A receive error ends the stream after it has been reported.
        boost::system::error_code ignored;
        socket_.close(ignored);
        co_return std::optional<Result<system::ButtonState>>(tl::unexpected(datagram.error()));
      }
      auto event = UEvent::parse(*datagram);
      if (!event) continue;
      log::debug(kUeventTarget, "new uevent: " + debug_text(*event));
      if (auto button = button_event(*event)) co_return std::optional<Result<system::ButtonState>>(*button);
    }
    co_return std::nullopt;
  }

 private:
  // One whole datagram, sized by peeking first.
  asio::awaitable<Result<std::vector<std::uint8_t>>> receive() {
    for (;;) {
      const int fd = socket_.native_handle();
      // MSG_PEEK leaves the datagram queued and MSG_TRUNC makes recv return its full length even
      // though the buffer is empty, so the real read can be sized to fit.
      const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        co_await socket_.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
        continue;
      }
      if (size < 0 && errno == ENOBUFS) {
        // The kernel dropped events while we were busy; the socket itself is
        // fine, and the next button press must still reach us.
        log::warn(kUeventTarget, "Uevent socket overrun, some events were lost");
        continue;
      }
      if (size < 0) co_return tl::unexpected(os_error(errno));
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      // These errors do not end the stream; the loop starts over with a new peek.
      if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOBUFS)) continue;
      if (got < 0) co_return tl::unexpected(os_error(errno));
      buffer.resize(static_cast<std::size_t>(got));
      co_return buffer;
    }
  }

  asio::posix::stream_descriptor socket_;
};

}  // namespace

Result<std::unique_ptr<system::ButtonEventStream>> UeventButtonDriver::open_uevent_socket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return tl::unexpected(os_error(errno));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // The port id must be unique among the bound sockets of this protocol, so while one stream is
  // open, a second bind with the process id fails with EADDRINUSE.
  address.nl_pid = static_cast<std::uint32_t>(::getpid());
  // Bit mask of multicast groups; 1 selects the group on which the kernel broadcasts its uevents.
  address.nl_groups = 1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(os_error(err));
  }
  // From here the stream owns fd; the failed bind above closes it itself.
  return uevent_button_stream(ex_, fd);
}

// Ownership of fd passes to the stream. Any non-blocking datagram socket will do, such as one end
// of a socketpair.
std::unique_ptr<system::ButtonEventStream> uevent_button_stream(const Executor& ex, int fd) {
  return std::make_unique<UeventStream>(ex, fd);
}

}  // namespace dalk::openwrt
