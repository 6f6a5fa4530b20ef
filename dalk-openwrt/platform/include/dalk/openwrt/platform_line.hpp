#pragma once
// The line of calls waiting to run a platform tool (uci, ubus, the shell
// library). At most `running` tools run at once, whoever asks for them: a
// flood of API calls (each asking the session service) cannot fill the
// process or descriptor table, and each child still gets the CPU. Later
// calls wait their turn in order, and a cancelled call leaves the line.
//
// The line holds at most `waiting` calls. Those made for one client address
// take at most `per_client` places, and those of all clients together leave
// `own_work` places to the daemon's own work (calls made for no client):
// one client cannot lock the others out, nor many clients the daemon. A
// call beyond these bounds is refused at once.
//
//   auto turn = co_await PlatformLine::process().turn(client_address);
//   if (!turn) ...;   // refused: the platform is busy

#include <dalk/shared/sync.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace dalk::openwrt {

// A turn to run platform tools, one at a time; it ends with the object.
using PlatformTurn = Semaphore::Permit;

class PlatformLine {
 public:
  struct Limits {
    std::uint32_t running = 1;
    std::size_t waiting = 0;
    std::size_t per_client = 0;
    std::size_t own_work = 0;
  };

  explicit PlatformLine(Limits limits) : limits_(limits), running_(limits.running) {}
  PlatformLine(const PlatformLine&) = delete;
  PlatformLine& operator=(const PlatformLine&) = delete;

  // The daemon's one line, process-wide as the process and descriptor
  // tables are.
  static PlatformLine& process();

  // A turn for `client` (an address; empty for the daemon's own work),
  // waited for in the line; none when the line refuses the call.
  boost::asio::awaitable<std::optional<PlatformTurn>> turn(std::string client = {});

  std::size_t waiting() const;
  std::size_t waiting_for(const std::string& client) const;

 private:
  // Takes a place in the line for `client`; false when there is none.
  bool join(const std::string& client);
  void leave(const std::string& client);

  const Limits limits_;
  Semaphore running_;
  mutable std::mutex mutex_;
  std::size_t waiting_ = 0;
  std::size_t waiting_for_clients_ = 0;
  std::unordered_map<std::string, std::size_t> by_client_;
};

}  // namespace dalk::openwrt
