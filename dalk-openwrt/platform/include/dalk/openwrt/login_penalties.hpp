#pragma once
// What a wrong password costs the address it came from, so that a source
// that fails to log in pays for it and not the others. A login here is any
// check of a password a client gave: a Login, and the current password of
// a password change, on one account per address.
//
// - One login of an address is checked at a time: its other logins wait in
//   the order they came for the one being checked (at most `queued` of
//   them; any further one is refused at once), before they reach the
//   platform line.
// - Each failed login of an address makes its next one wait: 1 s after the
//   first failure, doubling with each further one up to 5 min. A login with
//   at most `waited` (2 s) of that left waits it out and is then checked; a
//   login with longer left is refused at once and counts as nothing (it was
//   never checked). So a person who mistyped once is logged in a second
//   later, and an address sending wrong passwords reaches the platform a
//   handful of times in its first minute and then once every 5 min, however
//   fast it sends them.
// - A login that succeeds clears its address's failures; failures are
//   forgotten 15 min after the last one (or the last crowding).
// - An address that sent more logins at once than its gate holds is
//   flooding, not a person retyping: until it is forgotten, its logins do
//   not wait (at its gate nor for its penalty) but are refused at once
//   while another of its logins is checked or its penalty runs.
// - A login of an address without failures lately stands `Clean`; one of an
//   address that failed, or that sent more logins at once than its gate
//   holds (no person does), stands `Failed`: the platform line serves the
//   former first and lets them take the latter's places, so that a
//   newcomer is never queued behind (nor refused for) the addresses that
//   flood it or are paying for their wrong passwords. The first login of a
//   flood came before its address was seen flooding: if it still waits for
//   its turn by then, it goes after them too (flooding()).
// - At most `max_kept` addresses' failures are remembered; when one more
//   address fails, the one whose last failure is oldest is given up (the
//   penalties that matter most are the recent ones). Addresses with logins
//   waiting or being checked are counted apart, and go when their last
//   login does.
//
//   auto admitted = co_await penalties->admit(client.address);
//   if (!admitted.attempt) ...;  // refused: admitted.refusal says why
//   ... the login at the platform ...;  then admitted.attempt->failed() or succeeded()

#include <dalk/shared/sync.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace dalk::openwrt {

class LoginPenalties : public std::enable_shared_from_this<LoginPenalties> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    Clock::duration first = std::chrono::seconds(1);
    Clock::duration longest = std::chrono::minutes(5);
    Clock::duration waited = std::chrono::seconds(2);
    Clock::duration forgotten_after = std::chrono::minutes(15);
    std::size_t queued = 8;
    std::size_t max_kept = 4096;
  };

  enum class Standing : unsigned char { Clean, Failed };

  // What the address's failures say of a login that comes `now`: checked
  // after `wait` (zero: at once), or refused with `refusal`.
  struct Verdict {
    Standing standing = Standing::Clean;
    Clock::duration wait{};
    std::optional<std::string> refusal;
  };

  class Attempt;

  // An address's place at its gate: a login waiting or being checked.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : owner_(std::move(other.owner_)), address_(std::move(other.address_)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    const std::string& address() const { return address_; }

   private:
    friend class LoginPenalties;
    friend class Attempt;
    Ticket(std::shared_ptr<LoginPenalties> owner, std::string address)
        : owner_(std::move(owner)), address_(std::move(address)) {}
    std::shared_ptr<LoginPenalties> owner_;
    std::string address_;
  };

  // A login admitted for checking; the address's next login goes on once
  // this one has ended, with or without a result (one given up before the
  // platform checked it counts as nothing).
  class Attempt {
   public:
    Attempt(Attempt&&) noexcept = default;
    Attempt& operator=(Attempt&&) = delete;

    Standing standing() const { return standing_; }
    // The platform refused the password (or the login failed otherwise).
    void failed(Clock::time_point now = Clock::now());
    // The platform accepted the password: the address's failures are cleared.
    void succeeded();

   private:
    friend class LoginPenalties;
    Attempt(Ticket ticket, std::shared_ptr<Semaphore> gate, Semaphore::Permit turn, Standing standing)
        : ticket_(std::move(ticket)), gate_(std::move(gate)), turn_(std::move(turn)), standing_(standing) {}

    // Destroyed in reverse: the turn goes to the next waiter first, then
    // the place at the gate is left.
    Ticket ticket_;
    std::shared_ptr<Semaphore> gate_;
    Semaphore::Permit turn_;
    Standing standing_;
  };

  struct Admission {
    std::optional<Attempt> attempt;
    // Why a refused login was refused, as the client is told.
    std::string refusal;
  };

  static std::shared_ptr<LoginPenalties> make();
  static std::shared_ptr<LoginPenalties> make(Limits limits);

  // The wait imposed after `failures` failures in a row (none for 0).
  static Clock::duration penalty(unsigned failures, const Limits& limits);

  // Waits for the address's turn and its penalty, or refuses at once.
  boost::asio::awaitable<Admission> admit(std::string address);

  // The rule itself, at a given time.
  Verdict verdict(const std::string& address, Clock::time_point now = Clock::now());
  void record_failure(const std::string& address, Clock::time_point now = Clock::now());
  // The address sent more logins at once than its gate holds.
  void record_crowding(const std::string& address, Clock::time_point now = Clock::now());
  void clear(const std::string& address);
  // The address's failures in a row, while remembered.
  unsigned failures(const std::string& address, Clock::time_point now = Clock::now());
  // The address sent more logins at once than its gate holds, lately.
  bool flooding(const std::string& address, Clock::time_point now = Clock::now());
  std::size_t remembered() const;
  // The address's logins waiting or being checked.
  std::size_t logins_at(const std::string& address) const;

 private:
  explicit LoginPenalties(Limits limits) : limits_(limits) {}

  struct Record {
    unsigned failures = 0;
    Clock::time_point last_failure;
    // The last failure or crowding, from which the record is forgotten.
    Clock::time_point last_mark;
    bool crowded = false;
  };
  struct Gate {
    std::shared_ptr<Semaphore> turn = std::make_shared<Semaphore>(1);
    std::size_t users = 0;
  };
  // The record of `address` unless it is forgotten by now (it goes then).
  Record* find_locked(const std::string& address, Clock::time_point now);
  // The record of `address`, made when there is none (giving up the oldest when full).
  Record& record_locked(const std::string& address, Clock::time_point now);
  // A place at the address's gate and its semaphore, unless `queued` wait there already.
  std::optional<std::pair<Ticket, std::shared_ptr<Semaphore>>> join_gate(const std::string& address);
  void leave_gate(const std::string& address);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
  std::unordered_map<std::string, Gate> gates_;
};

}  // namespace dalk::openwrt
