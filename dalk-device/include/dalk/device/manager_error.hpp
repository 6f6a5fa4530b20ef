#pragma once
// Errors of the platform operations: ManagerError and the set-up access
// point error. Both are shown or logged by their display text only.

#include <dalk/shared/error.hpp>

#include <cstdint>
#include <string>

namespace dalk::device {

class ManagerError {
 public:
  enum class Kind : std::uint8_t { ShadowFile, Io, Unix, WifiNotPresent, InitialSetupWifiAp, WifiError };

  // The first three are transparent: they show the held error's own text
  // and report its cause as theirs. `held_debug` is the held error's debug
  // form, shown inside the variant's.
  static ManagerError shadow_file(Error held, std::string held_debug);
  static ManagerError io(Error held, std::string held_debug);
  static ManagerError unix_error(Error held, std::string held_debug);
  static ManagerError wifi_not_present();
  static ManagerError initial_setup_wifi_ap(std::string text);
  static ManagerError wifi_error(std::string text);

  Kind kind() const { return kind_; }
  std::string display() const;
  // "WifiError(\"text\")", "Unix(Sys(Cmd(\"...\")))", "WifiNotPresent".
  std::string debug() const;
  // The error as a chain, for general-error results and `err` log fields.
  Error to_error() const;

 private:
  ManagerError(Kind kind, Error held, std::string held_debug)
      : kind_(kind), held_(std::move(held)), held_debug_(std::move(held_debug)) {}

  Kind kind_;
  Error held_;              // transparent variants: the held error; others: the text
  std::string held_debug_;  // transparent variants only
};

// What bringing up the set-up access point, or joining a network during
// the first-time set-up, reports.
class SetupApError {
 public:
  enum class Kind : std::uint8_t { NotSupported, Unexpected, WifiConnectionFailed };

  static SetupApError not_supported() { return SetupApError(Kind::NotSupported, {}); }
  static SetupApError unexpected(std::string text) { return SetupApError(Kind::Unexpected, std::move(text)); }
  static SetupApError wifi_connection_failed(std::string text) {
    return SetupApError(Kind::WifiConnectionFailed, std::move(text));
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "Initial setup is not supported", "Unexpected error during initial
  // setup. <text>", "Connection to wifi was not successful. <text>".
  std::string display() const;

 private:
  SetupApError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A text in the debug form of a quoted string: "a \"b\"\n".
std::string debug_quoted(std::string_view text);

}  // namespace dalk::device
