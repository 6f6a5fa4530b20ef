/*
 * Builds the device manager's errors and renders them in three forms: display text for people, a
 * debug form that names the kind, and a shared Error for callers that work with that type. The
 * ShadowFile, Io and Unix kinds carry a complete held error with its debug text, while the Wi-Fi
 * kinds carry a bare message or nothing and get their wording in display().
 */
#include <dalk/device/manager_error.hpp>

#include "dalk/shared/text.hpp"

#include <fmt/format.h>

namespace dalk::device {

// held_debug has to arrive fully formatted, since debug() only wraps it: Sys(Cmd("busy")) held by
// a Unix error comes out as Unix(Sys(Cmd("busy"))).
ManagerError ManagerError::shadow_file(Error held, std::string held_debug) {
  return ManagerError(Kind::ShadowFile, std::move(held), std::move(held_debug));
}
ManagerError ManagerError::io(Error held, std::string held_debug) {
  return ManagerError(Kind::Io, std::move(held), std::move(held_debug));
}
ManagerError ManagerError::unix_error(Error held, std::string held_debug) {
  return ManagerError(Kind::Unix, std::move(held), std::move(held_debug));
}
ManagerError ManagerError::wifi_not_present() { return ManagerError(Kind::WifiNotPresent, Error(), {}); }
ManagerError ManagerError::initial_setup_wifi_ap(std::string text) {
  return ManagerError(Kind::InitialSetupWifiAp, Error(std::move(text)), {});
}
ManagerError ManagerError::wifi_error(std::string text) {
  return ManagerError(Kind::WifiError, Error(std::move(text)), {});
}

std::string ManagerError::display() const {
  switch (kind_) {
    case Kind::ShadowFile:
    case Kind::Io:
    case Kind::Unix:
      return held_.display();
    case Kind::WifiNotPresent:
      return "Wi-Fi is not present";
    case Kind::InitialSetupWifiAp:
      return "Cannot configure WiFi AP for initial setup: " + held_.message();
    case Kind::WifiError:
      return "Wrong password or other error: " + held_.message();
  }
  return held_.display();
}

std::string ManagerError::debug() const {
  switch (kind_) {
    case Kind::ShadowFile:
      return fmt::format("ShadowFile({})", held_debug_);
    case Kind::Io:
      return fmt::format("Io({})", held_debug_);
    case Kind::Unix:
      return fmt::format("Unix({})", held_debug_);
    case Kind::WifiNotPresent:
      return "WifiNotPresent";
    case Kind::InitialSetupWifiAp:
      // Only the raw message is stored for this kind, so it is quoted and escaped here, unlike
      // held_debug_ above.
      return fmt::format("InitialSetupWifiAp({})", debug_quoted(held_.message()));
    case Kind::WifiError:
      return fmt::format("WifiError({})", debug_quoted(held_.message()));
  }
  return {};
}

Error ManagerError::to_error() const {
  switch (kind_) {
    case Kind::ShadowFile:
    case Kind::Io:
    case Kind::Unix:
      return held_;  // transparent: same text, same cause
    default:
      // The prefix exists only in display(), so passing held_ on would lose it; the new Error has
      // the full text and no separate cause.
      return Error(display());
  }
}

std::string SetupApError::display() const {
  switch (kind_) {
    case Kind::NotSupported:
      return "Initial setup is not supported";
    case Kind::Unexpected:
      return "Unexpected error during initial setup. " + text_;
    case Kind::WifiConnectionFailed:
      return "Connection to wifi was not successful. " + text_;
  }
  return text_;
}

std::string debug_quoted(std::string_view text) { return dalk::debug_quoted(text, NulEscape::Unicode); }

}  // namespace dalk::device
