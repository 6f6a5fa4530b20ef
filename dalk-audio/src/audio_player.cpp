#include "dalk/audio/audio_player.hpp"

#include "dalk/shared/error.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/process.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <cmath>
#include <csignal>
#include <optional>
#include <sys/wait.h>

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
  auto child = process::Child::start(argv);
  if (!child) co_return fail("Failed to spawn madplay: " + os_error_text(child.error()));

  // A playback dropped while the player runs leaves the child to play on;
  // the Child reaps it in the background.
  auto outcome = co_await (child->wait() || stop.cancelled());
  if (outcome.index() == 0) {
    const auto& status = std::get<0>(outcome);
    if (!status) co_return fail("Failed to wait on madplay: " + os_error_text(status.error()));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) co_return Status{};
    co_return fail("Failed to play audio: " + exit_status_text(*status));
  }

  // Stopped: kill the player and wait until it is gone.
  int kill_error = child->kill();
  if (kill_error == 0) {
    auto reaped = co_await child->wait();
    if (!reaped) kill_error = reaped.error();
  } else {
    // Already ended but not yet reaped: collect it, whatever the outcome.
    co_await child->wait();
  }
  if (kill_error != 0) log::error(kTarget, "Warning: failed to kill madplay: " + os_error_text(kill_error));
  co_return Status{};
}

}  // namespace dalk::audio
