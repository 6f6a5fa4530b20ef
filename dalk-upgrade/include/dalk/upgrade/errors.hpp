#pragma once
// The errors of the firmware update with their fixed texts.

#include <string>
#include <string_view>

namespace dalk::upgrade {

// Why an update check found no answer.
enum class UpgradeCheckError { IndexDownloadFailed, FetchUpgradeDetails, InvalidVersion };
// "failed to download index", "failed to get available releases", "invalid version".
std::string_view display(UpgradeCheckError e);
std::string_view debug_name(UpgradeCheckError e);

// Why an image file does not verify against a hash.
struct ImageVerifyError {
  enum class Kind { ReadFailed, ChecksumMismatch } kind = Kind::ReadFailed;
  std::string expected;
  std::string actual;
  // "failed to read file" / "image checksum mismatch. Expected E, actual A".
  std::string display() const;
};

// Every failure of a firmware-update operation.
struct UpgradeError {
  enum class Kind {
    FailedToDetectCurrentVersion,
    NoImageWithHash,
    DownloadedImageHashMismatch,
    VerifyFailed,
    NotEnoughSpace,
    UpgradeInProgress,
    FailedToDownload,
    UnableToCheckForUpgrade,
    UpgradeFailed,
  };
  Kind kind = Kind::UpgradeFailed;
  std::string text;      // FailedToDownload
  std::string expected;  // DownloadedImageHashMismatch
  std::string actual;
  UpgradeCheckError check = UpgradeCheckError::IndexDownloadFailed;  // UnableToCheckForUpgrade

  static UpgradeError of(Kind kind) { return UpgradeError{kind, {}, {}, {}, {}}; }
  static UpgradeError failed_to_download(std::string text) {
    return UpgradeError{Kind::FailedToDownload, std::move(text), {}, {}, {}};
  }
  static UpgradeError hash_mismatch(std::string expected, std::string actual) {
    return UpgradeError{
        Kind::DownloadedImageHashMismatch, {}, std::move(expected), std::move(actual), {}};
  }
  static UpgradeError unable_to_check(UpgradeCheckError e) {
    return UpgradeError{Kind::UnableToCheckForUpgrade, {}, {}, {}, e};
  }

  // The text logs, streams and API statuses show.
  std::string display() const;
  // Variant name and contents: `FailedToDownload("x")`, `UpgradeInProgress`.
  std::string debug() const;
  friend bool operator==(const UpgradeError&, const UpgradeError&) = default;
};

}  // namespace dalk::upgrade
