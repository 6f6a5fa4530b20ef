#pragma once
// The line of calls waiting to run a platform tool (uci, ubus, the shell
// library). At most `running` tools run at once, whoever asks for them: a
// flood of API calls (each asking the session service) cannot fill the
// process or descriptor table, and each child still gets the CPU.
//
// A turn that comes free goes to the callers in rotation: the next client
// address (the daemon's own work counting as one more) after the one served
// last, and within one client to its calls in order. So a client waits for
// one call of each other client at most, however many calls they have
// waiting. The line holds at most `waiting` calls; those of one client
// address take at most `per_client` places, and those of all clients
// together leave `own_work` places to the daemon's own work (calls made for
// no client). A call beyond these bounds is refused at once; a cancelled
// call leaves the line.
//
//   auto turn = co_await PlatformLine::process().turn(client_address);
//   if (!turn) ...;   // refused: the platform is busy

#include <dalk/shared/sync.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace dalk::openwrt {

class PlatformLine;

// A turn to run platform tools, one at a time; it ends with the object.
class PlatformTurn {
 public:
  PlatformTurn() = default;
  PlatformTurn(PlatformTurn&& other) noexcept : line_(std::exchange(other.line_, nullptr)) {}
  PlatformTurn& operator=(PlatformTurn&& other) noexcept;
  ~PlatformTurn() { end(); }
  void end();

 private:
  friend class PlatformLine;
  explicit PlatformTurn(PlatformLine* line) : line_(line) {}

  PlatformLine* line_ = nullptr;
};

class PlatformLine {
 public:
  struct Limits {
    std::uint32_t running = 1;
    std::size_t waiting = 0;
    std::size_t per_client = 0;
    std::size_t own_work = 0;
  };

  explicit PlatformLine(Limits limits) : limits_(limits), free_(limits.running) {}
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
  // The callers' places held in the queues, not yet handed a turn.
  std::size_t queued() const;

 private:
  friend class PlatformTurn;
  using Waiter = oneshot::Sender<PlatformTurn>;

  // Takes a place in the line for `client`; false when there is none.
  bool join_locked(const std::string& client);
  void leave(const std::string& client);
  // Drops the places of `client`'s calls that have gone.
  void drop_closed_locked(const std::string& client);
  // A turn came free: to the next waiting caller in rotation, else kept.
  void hand_on();
  std::optional<Waiter> next_waiter_locked();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::uint32_t free_;
  std::size_t waiting_ = 0;
  std::size_t waiting_for_clients_ = 0;
  std::unordered_map<std::string, std::size_t> by_client_;
  // The waiters of each client in order, and the clients in rotation.
  std::unordered_map<std::string, std::deque<Waiter>> queues_;
  std::deque<std::string> rotation_;
};

}  // namespace dalk::openwrt
