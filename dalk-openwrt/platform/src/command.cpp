/*
 * Runs platform tools as child processes and turns their output into text or errors. run_command
 * and uci_get go through command_output, which like uci_batch goes through run_platform_tool,
 * where a turn of the platform line is settled before process::run starts the child. Failures
 * climb in layers: a SysError tells how a call failed, a UnixError can wrap it, and both convert
 * to Error. Separately, SignalWaiter lets a coroutine wait for signals.
 */
#include <dalk/openwrt/command.hpp>

#include "dalk/shared/utf8.hpp"

#include <dalk/device/manager_error.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/process.hpp>
#include <dalk/shared/sync.hpp>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cstdlib>

namespace dalk::openwrt {

using device::debug_quoted;

std::string SysError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "IO error: " + text_;
    case Kind::FromUtf8Error:
      return "FromUtf8Error: " + text_;
    case Kind::Cmd:
      return "System command call failed: " + text_;
  }
  return text_;
}

std::string SysError::debug() const {
  // Indexed by the numeric value of the kind, so the names must stand in the order the enum
  // declares its kinds.
  static constexpr const char* names[] = {"Io", "FromUtf8Error", "Cmd"};
  return fmt::format("{}({})", names[static_cast<int>(kind_)], debug_quoted(text_));
}

// A Cmd error stands alone; the other kinds carry the bare text as their cause, so "IO error: x"
// is caused by "x".
Error SysError::to_error() const {
  if (kind_ == Kind::Cmd) return Error(display());
  return Error(display(), Error(text_));
}

std::string UnixError::display() const {
  switch (kind_) {
    case Kind::Sys:
      // A Sys error must hold its SysError in sys_, which is dereferenced here, in debug() and in
      // to_error().
      return "Sys error: " + sys_->display();
    case Kind::Io:
      return text_;
    case Kind::SupportArchive:
      return "Support archive error: `" + text_ + "`";
  }
  return text_;
}

std::string UnixError::debug() const {
  switch (kind_) {
    case Kind::Sys:
      return fmt::format("Sys({})", sys_->debug());
    case Kind::Io:
      return fmt::format("Io({})", debug_quoted(text_));
    case Kind::SupportArchive:
      return fmt::format("SupportArchive({})", debug_quoted(text_));
  }
  return {};
}

Error UnixError::to_error() const {
  if (kind_ == Kind::Sys) return Error(display(), sys_->to_error());
  return Error(display());
}

namespace {

std::vector<std::string> argv_of(std::string program, std::vector<std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(std::move(program));
  for (auto& a : args) argv.push_back(std::move(a));
  return argv;
}

std::string timed_out_text(std::chrono::milliseconds timeout) {
  return fmt::format("Command timed out after {} ms", timeout.count());
}

// Hands the bytes back unchanged when they are valid UTF-8; one fault anywhere fails the whole
// text, and the error describes the first.
tl::expected<std::string, SysError> checked_text(std::string bytes) {
  if (auto fault = utf8::first_fault(bytes)) {
    return tl::unexpected(SysError(SysError::Kind::FromUtf8Error, utf8::describe(*fault)));
  }
  return bytes;
}

}  // namespace

boost::asio::awaitable<Result<process::Output>> run_platform_tool(std::vector<std::string> argv,
                                                                  process::Options options,
                                                                  const PlatformTurn* turn) {
  // Lives in the coroutine frame, so the turn is held until the child's run has completed and is
  // given back when the frame's locals go.
  std::optional<PlatformTurn> mine;
  // A caller that already holds a turn passes it and runs under it, without queueing for a second
  // one. Otherwise turn() is asked with no client, which counts as the daemon's own work in the
  // vouched lane.
  if (turn == nullptr) {
    mine = co_await PlatformLine::process().turn();
    if (!mine) co_return fail(kPlatformBusyText);
  }
  co_return co_await process::run(std::move(argv), std::move(options));
}

boost::asio::awaitable<tl::expected<std::string, SysError>> command_output(std::string program,
                                                                           std::vector<std::string> args,
                                                                           std::chrono::milliseconds timeout) {
  process::Options options;
  options.timeout = timeout;
  auto output = co_await run_platform_tool(argv_of(std::move(program), std::move(args)), std::move(options));
  // A refused turn ends up here too: the busy text becomes an Io error, as does a failure to run
  // the tool.
  if (!output) co_return tl::unexpected(SysError(SysError::Kind::Io, output.error().display()));
  if (output->timed_out) co_return tl::unexpected(SysError(SysError::Kind::Io, timed_out_text(timeout)));
  if (output->success()) co_return checked_text(std::move(output->stdout_text));
  // On a failed exit stderr becomes the error text and stdout is dropped. If stderr is not UTF-8,
  // the caller gets FromUtf8Error instead of Cmd.
  auto text = checked_text(std::move(output->stderr_text));
  if (!text) co_return tl::unexpected(text.error());
  co_return tl::unexpected(SysError(SysError::Kind::Cmd, std::move(*text)));
}

boost::asio::awaitable<tl::expected<void, UnixError>> run_command(std::string program, std::vector<std::string> args) {
  auto output = co_await command_output(std::move(program), std::move(args));
  if (!output) co_return tl::unexpected(UnixError::sys(std::move(output.error())));
  co_return tl::expected<void, UnixError>();
}

boost::asio::awaitable<std::optional<std::string>> uci_get(std::string uci_program, std::string key) {
  auto output = co_await command_output(std::move(uci_program), make_args("get", std::move(key)));
  // Every failure gives nullopt, so a caller cannot tell a key uci does not know from a timeout or
  // a busy platform. On success the trim takes off the line end: "lan\n" becomes "lan".
  if (!output) co_return std::nullopt;
  co_return std::string(utf8::trim(*output));
}

boost::asio::awaitable<Status> uci_batch(std::string uci_program, std::string batch) {
  process::Options options;
  // The batch goes in through stdin, not as an argument.
  options.stdin_data = std::move(batch);
  options.timeout = kPlatformCommandTimeout;
  auto output = co_await run_platform_tool(make_args(std::move(uci_program), "-q", "batch"), std::move(options));
  if (!output) co_return tl::unexpected(output.error());
  if (output->timed_out) co_return fail(timed_out_text(kPlatformCommandTimeout));
  // Output on stderr counts as failure even when the exit status is success.
  if (output->success() && output->stderr_text.empty()) co_return Status();
  // Decoded lossily, unlike in command_output, so that stray bytes do not replace the tool's
  // message with an encoding error.
  co_return fail(utf8::lossy(output->stderr_text));
}

std::string signal_kind_debug(int signal_number) { return fmt::format("SignalKind({})", signal_number); }

struct SignalWaiter::Impl {
  explicit Impl(const boost::asio::any_io_executor& ex) : set(ex) {}
  boost::asio::signal_set set;
};

// Signals are registered here, not in wait(): one that arrives between the two is queued by the
// signal set and completes the next wait.
SignalWaiter::SignalWaiter(const boost::asio::any_io_executor& executor, std::vector<int> signal_numbers)
    : impl_(std::make_unique<Impl>(executor)) {
  for (int number : signal_numbers) {
    boost::system::error_code ec;
    impl_->set.add(number, ec);
    if (ec) {
      // Only possible when the runtime's signal handling is broken.
      const std::string message = "BUG: cannot create signal receiver for " + signal_kind_debug(number);
      log::error("dalk_openwrt::unix", message, {log::str("err", ec.message())});
      std::abort();
    }
  }
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
SignalWaiter::~SignalWaiter() = default;

boost::asio::awaitable<int> SignalWaiter::wait() {
  co_return co_await impl_->set.async_wait(boost::asio::use_awaitable);
}

// The waiter lives only for this call, so the registrations end once a signal is returned. Code
// that waits repeatedly and must not miss one in between keeps a SignalWaiter instead.
boost::asio::awaitable<int> wait_for_any_signal(std::vector<int> signal_numbers) {
  SignalWaiter waiter(co_await boost::asio::this_coro::executor, std::move(signal_numbers));
  co_return co_await waiter.wait();
}

}  // namespace dalk::openwrt
