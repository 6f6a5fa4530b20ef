#pragma once
// The line of calls waiting to run a platform tool (uci, ubus, the shell
// library). At most `running` tools run at once, whoever asks for them: a
// flood of API calls (each asking the session service) cannot fill the
// process or descriptor table, and each child still gets the CPU.
//
// Calls come in two lanes. The vouched lane holds logins with a password,
// calls on a session the platform confirmed moments ago and the daemon's own
// work (calls made for no client); the open lane holds everything else
// (anonymous session lookups). The vouched lane has places of its own and
// is served first when a turn comes free: however many addresses flood the
// open lane, the owner's login and calls are not queued behind them. Each
// lane keeps `kept_running` of the running turns that the other never
// takes, so that neither can hold every tool.
//
// A password proves nothing before it is checked: logins from an address
// the platform has not vouched for yet (Lane::Login) wait in the vouched
// lane's places and turns, after its other calls, and never take their
// places: however many addresses send wrong passwords, the owner's calls on
// its session and logins from where it logged in go first. Logins from an
// address that failed to log in lately (Lane::FailedLogin) wait after those
// in turn, and give their places to them: an address that sends wrong
// passwords never keeps a newcomer's login out (login_penalties.hpp decides
// which logins reach the line at all).
//
// Within a lane a turn that comes free goes to the callers in rotation: the
// next client address (the daemon's own work counting as one more) after the
// one served last, and within one client to its calls in order. So a client
// waits for one call of each other client of its lane at most.
//
// Places: the line holds at most `waiting` calls; one client address takes
// at most `per_client` places in a lane; the vouched lane's clients share
// `vouched` places, the open lane's clients what is left after those and the
// `own_work` places kept for the daemon's own work. When a lane's places are
// all taken, an address holding fewer of them than the largest holder still
// gets one: the largest holder's newest waiting call is refused to make room
// (among equal holders, the one whose newest call came last), so the shares
// shrink as more addresses wait, and a caller that has waited keeps its place
// while a flood's newcomers replace each other. Any other call beyond these
// bounds is refused at once; a cancelled call leaves the line.
//
// A running change's own calls (the platform tools a change of the device
// asks for in its task: ChangeOwner::is_running_change) are never refused:
// they wait as the daemon's own work beyond its places. They are few by
// construction: the change owner runs one change per thing of the device
// at a time, and a change runs its tools one after another, so they hold
// at most one place per thing. A change is thus refused only before its
// first step (by the owner) and never fails half way for want of a place;
// a caller that leaves its changes running holds only that change's place,
// whatever it asks after (the owner collapses what waits).
//
//   auto turn = co_await PlatformLine::process().turn(client_address, PlatformLine::Lane::Open);
//   if (!turn) ...;   // refused: the platform is busy

#include <dalk/shared/sync.hpp>

#include <boost/asio/awaitable.hpp>

#include <array>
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
  PlatformTurn(PlatformTurn&& other) noexcept
      : line_(std::exchange(other.line_, nullptr)), open_lane_(other.open_lane_) {}
  PlatformTurn& operator=(PlatformTurn&& other) noexcept;
  ~PlatformTurn() { end(); }
  void end();

 private:
  friend class PlatformLine;
  PlatformTurn(PlatformLine* line, bool open_lane) : line_(line), open_lane_(open_lane) {}

  PlatformLine* line_ = nullptr;
  bool open_lane_ = false;
};

class PlatformLine {
 public:
  enum class Lane : std::uint8_t {
    Open,     // callers not known to be the owner
    Vouched,  // calls on a session confirmed moments ago, logins from where one was
    Login,    // other logins with a password: in the vouched lane, after those
    FailedLogin,  // logins from an address that failed lately: after all those
  };

  struct Limits {
    std::uint32_t running = 1;
    std::size_t waiting = 0;
    std::size_t per_client = 0;
    std::size_t own_work = 0;
    std::size_t vouched = 0;
    std::uint32_t kept_running = 0;
  };

  explicit PlatformLine(Limits limits);
  PlatformLine(const PlatformLine&) = delete;
  PlatformLine& operator=(const PlatformLine&) = delete;

  // The daemon's one line, process-wide as the process and descriptor
  // tables are.
  static PlatformLine& process();

  // A turn for `client` (an address; empty for the daemon's own work, which
  // is always served in the vouched lane), waited for in the line; none
  // when the line refuses the call or gives its place to another address.
  boost::asio::awaitable<std::optional<PlatformTurn>> turn(std::string client = {}, Lane lane = Lane::Open);

  std::size_t waiting() const;
  // The places `client` holds in both lanes (the daemon's own work for "").
  std::size_t waiting_for(const std::string& client) const;
  // The callers' places held in the queues, not yet handed a turn.
  std::size_t queued() const;

 private:
  friend class PlatformTurn;

  // A call waiting in a queue; `place_held` lives in the waiting call and
  // is cleared when the line takes its place away.
  struct Waiting {
    oneshot::Sender<PlatformTurn> sender;
    bool* place_held;
    // When it joined, in the line's count of calls that joined.
    std::uint64_t joined = 0;
  };

  // One lane: its clients' places and its callers in rotation.
  struct LaneState {
    std::size_t places = 0;
    std::size_t held = 0;
    std::unordered_map<std::string, std::size_t> by_client;
    std::unordered_map<std::string, std::deque<Waiting>> queues;
    std::deque<std::string> rotation;
  };

  static Lane lane_of(const std::string& client, Lane asked) { return client.empty() ? Lane::Vouched : asked; }
  LaneState& state(Lane lane) { return lanes_[static_cast<std::size_t>(lane)]; }
  const LaneState& state(Lane lane) const { return lanes_[static_cast<std::size_t>(lane)]; }
  // The lane whose turns and places `lane` uses: logins run as vouched calls.
  static Lane runs_as(Lane lane) { return lane == Lane::Open ? Lane::Open : Lane::Vouched; }
  bool full_locked(Lane lane) const;
  std::size_t waiting_locked() const;

  // Takes a place in `lane` for `client`, refusing a larger holder's newest
  // call when the lane is full (moved to `refused`, to be dropped outside
  // the lock); false when there is no place.
  bool join_locked(const std::string& client, Lane lane, std::optional<Waiting>& refused);
  bool make_room_locked(LaneState& lane, std::size_t mine, std::optional<Waiting>& refused);
  void release_locked(LaneState& lane, const std::string& client);
  // `place_held` is read under the lock: the line clears it when it gives
  // the place away.
  void leave(const std::string& client, Lane lane, const bool& place_held);
  // Drops the places of `client`'s calls that have gone.
  void drop_closed_locked(LaneState& lane, const std::string& client);
  std::uint32_t& running_in(Lane lane) { return running_[static_cast<std::size_t>(runs_as(lane))]; }
  bool may_run_locked(Lane lane) const;
  bool may_start_locked(Lane lane) const;
  // A turn came free: to the next waiting caller, the vouched lane first,
  // else kept.
  void hand_on(bool open_lane_ended);
  // The next waiter of `lane` when it may run one more tool, counted as running.
  std::optional<Waiting> take_next_locked(Lane lane);
  std::optional<Waiting> next_waiter_locked(LaneState& lane);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::uint32_t free_;
  std::array<std::uint32_t, 2> running_{};
  std::size_t own_waiting_ = 0;
  std::uint64_t joins_ = 0;
  std::array<LaneState, 4> lanes_;
};

}  // namespace dalk::openwrt
