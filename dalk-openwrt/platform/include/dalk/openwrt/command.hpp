#pragma once
// Running platform programs: capture a program's output, run one for its
// effect, read a UCI value, apply a UCI batch, wait for a signal. Programs
// get their arguments one by one; no shell unless the program is "sh".

#include <dalk/openwrt/platform_line.hpp>
#include <dalk/shared/error.hpp>
#include <dalk/shared/process.hpp>
#include <dalk/shared/sync.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <chrono>
#include <string>
#include <vector>

namespace dalk::openwrt {

// The error of command_output.
class SysError {
 public:
  enum class Kind : std::uint8_t { Io, FromUtf8Error, Cmd };
  SysError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  // The held text: the I/O error, the conversion error, or standard error.
  const std::string& text() const { return text_; }
  // "IO error: ...", "FromUtf8Error: ...", "System command call failed: ...".
  std::string display() const;
  std::string debug() const;
  Error to_error() const;

 private:
  Kind kind_;
  std::string text_;
};

// The error of run_command and of the support archive.
class UnixError {
 public:
  enum class Kind : std::uint8_t { Sys, Io, SupportArchive };
  static UnixError sys(SysError error) { return UnixError(Kind::Sys, std::move(error), {}); }
  static UnixError io(std::string text) { return UnixError(Kind::Io, std::nullopt, std::move(text)); }
  static UnixError support_archive(std::string text) {
    return UnixError(Kind::SupportArchive, std::nullopt, std::move(text));
  }

  Kind kind() const { return kind_; }
  const std::optional<SysError>& sys_error() const { return sys_; }
  // "Sys error: ...", the I/O text, "Support archive error: `...`".
  std::string display() const;
  std::string debug() const;
  Error to_error() const;

 private:
  UnixError(Kind kind, std::optional<SysError> sys, std::string text)
      : kind_(kind), sys_(std::move(sys)), text_(std::move(text)) {}
  Kind kind_;
  std::optional<SysError> sys_;
  std::string text_;
};

// An argument list built without a braced list (GCC 12 miscompiles braced
// temporaries inside co_await expressions).
template <typename... Parts>
std::vector<std::string> make_args(Parts&&... parts) {
  std::vector<std::string> args;
  args.reserve(sizeof...(parts));
  (args.emplace_back(std::forward<Parts>(parts)), ...);
  return args;
}

// How long a platform tool (uci, ubus, the shell library) may take. A hung
// system service must not stall every request that asks the platform.
inline constexpr std::chrono::milliseconds kPlatformCommandTimeout{30'000};

// The line of platform tools (platform_line.hpp): kPlatformChildLimit
// running at once, kPlatformWaitLimit waiting, of which one client address
// takes kPlatformWaitShare places at most in a lane, the daemon's own work
// keeps kPlatformOwnWorkPlaces and the vouched lane (logins, confirmed
// sessions) kPlatformVouchedPlaces; each lane keeps kPlatformKeptTurns of
// the running tools that the other never takes.
inline constexpr std::uint32_t kPlatformChildLimit = 8;
inline constexpr std::size_t kPlatformWaitLimit = 256;
inline constexpr std::size_t kPlatformWaitShare = 32;
inline constexpr std::size_t kPlatformOwnWorkPlaces = 32;
inline constexpr std::size_t kPlatformVouchedPlaces = 32;
inline constexpr std::uint32_t kPlatformKeptTurns = 2;
inline constexpr const char* kPlatformBusyText = "Too many platform commands waiting";

// process::run in `turn` (held by the caller, who may run several tools in
// it one after another) or, without one, in a turn of the daemon's own
// work; fails with kPlatformBusyText when the line refuses it.
boost::asio::awaitable<Result<process::Output>> run_platform_tool(std::vector<std::string> argv,
                                                                  process::Options options,
                                                                  const PlatformTurn* turn = nullptr);

// The program's standard output, untrimmed, when it exits with 0;
// otherwise its standard error as Cmd. A program still running after
// `timeout` is killed and reaped; that is an Io error.
boost::asio::awaitable<tl::expected<std::string, SysError>> command_output(
    std::string program, std::vector<std::string> args,
    std::chrono::milliseconds timeout = kPlatformCommandTimeout);
boost::asio::awaitable<tl::expected<void, UnixError>> run_command(std::string program, std::vector<std::string> args);

// `uci get KEY`, trimmed; every failure is absent.
boost::asio::awaitable<std::optional<std::string>> uci_get(std::string uci_program, std::string key);
// `uci -q batch` with `batch` on standard input. Success needs exit 0 and
// an empty standard error, whose text is otherwise the error.
boost::asio::awaitable<Status> uci_batch(std::string uci_program, std::string batch);

// "SignalKind(15)".
std::string signal_kind_debug(int signal_number);

// Waits for the first of these signals (handlers are installed when the
// waiter is made, so a signal raised after construction is not lost).
class SignalWaiter {
 public:
  SignalWaiter(const boost::asio::any_io_executor& executor, std::vector<int> signal_numbers);
  ~SignalWaiter();
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;
  // The signal that arrived.
  boost::asio::awaitable<int> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

boost::asio::awaitable<int> wait_for_any_signal(std::vector<int> signal_numbers);

}  // namespace dalk::openwrt
