#include "dalk/audio/audio_player.hpp"

#include "dalk/shared/error.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dalk::audio {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "dalk_audio";

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  const char* name = ::sigabbrev_np(sig);
  std::string text = name != nullptr ? fmt::format("signal: {} (SIG{})", sig, name) : fmt::format("signal: {}", sig);
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

// Starts the player with the daemon's own standard streams; the signal
// mask and dispositions start at their defaults in the child.
tl::expected<pid_t, int> spawn_inherited(const std::vector<std::string>& argv) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The player gets the three standard streams and nothing else of the
  // daemon (it may outlive a crash and must not hold the listening socket).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return tl::unexpected(rc);
  return pid;
}

// Waits for the child to end and reaps it: the exit status, or errno.
asio::awaitable<tl::expected<int, int>> wait_child(pid_t pid, std::optional<asio::posix::stream_descriptor>& watch) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return status;
    if (r < 0 && errno != EINTR) co_return tl::unexpected(errno);
    if (watch) {
      co_await watch->async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    } else {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Reaps a child that its playback left behind (the playback's task was
// dropped while the player ran): the player keeps playing to its end.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::int8_t volume_to_attenuation(std::uint8_t volume_pct) {
  // Single precision, product rounded before the add, halves away from zero.
  volatile float product = static_cast<float>(volume_pct) * 0.4f;
  const float gain = product + -40.0f;
  return static_cast<std::int8_t>(std::round(gain));
}

std::string VolumeError::text() const { return fmt::format("Volume value {} is out of range (0-100)", value); }

AudioPlayer::AudioPlayer(std::string program) : program_(std::move(program)) {}

asio::awaitable<tl::expected<void, VolumeError>> AudioPlayer::set_volume(std::uint8_t volume_pct) {
  auto guard = co_await volume_.write();
  if (volume_pct > 100) co_return tl::unexpected(VolumeError{volume_pct});
  *guard = volume_pct;
  co_return tl::expected<void, VolumeError>{};
}

asio::awaitable<std::uint8_t> AudioPlayer::volume() {
  auto guard = co_await volume_.read();
  co_return *guard;
}

asio::awaitable<Status> AudioPlayer::play(std::filesystem::path file, CancellationToken stop) {
  auto volume = co_await volume_.read();
  const std::string gain = std::to_string(volume_to_attenuation(*volume));
  const std::vector<std::string> argv{program_, file.string(), "-A", gain};
  auto pid = spawn_inherited(argv);
  if (!pid) co_return fail("Failed to spawn madplay: " + os_error_text(pid.error()));

  auto ex = co_await asio::this_coro::executor;
  std::optional<asio::posix::stream_descriptor> watch;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd >= 0) watch.emplace(ex, pidfd);

  std::variant<tl::expected<int, int>, std::monostate> outcome;
  try {
    outcome = co_await (wait_child(*pid, watch) || stop.cancelled());
  } catch (...) {
    reap_in_background(*pid);
    throw;
  }
  if (outcome.index() == 0) {
    const auto& status = std::get<0>(outcome);
    if (!status) co_return fail("Failed to wait on madplay: " + os_error_text(status.error()));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) co_return Status{};
    co_return fail("Failed to play audio: " + exit_status_text(*status));
  }

  // Stopped: kill the player and wait until it is gone.
  int kill_error = ::kill(*pid, SIGKILL) == 0 ? 0 : errno;
  if (kill_error == 0) {
    auto reaped = co_await wait_child(*pid, watch);
    if (!reaped) kill_error = reaped.error();
  } else {
    // Already ended but not yet reaped: collect it, whatever the outcome.
    co_await wait_child(*pid, watch);
  }
  if (kill_error != 0) log::error(kTarget, "Warning: failed to kill madplay: " + os_error_text(kill_error));
  co_return Status{};
}

}  // namespace dalk::audio
