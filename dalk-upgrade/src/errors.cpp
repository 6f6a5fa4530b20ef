/*
 * Turns the update errors into text in two forms: a readable sentence for replies and a debug form
 * that names the variant with its payload. An UpgradeError wrapping a check error delegates to the
 * matching function for UpgradeCheckError, so both levels use the same form. The functions only
 * read the error and keep no state.
 */
#include "dalk/upgrade/errors.hpp"

#include <fmt/format.h>

#include "dalk/shared/text.hpp"

namespace dalk::upgrade {

std::string_view display(UpgradeCheckError e) {
  switch (e) {
    case UpgradeCheckError::IndexDownloadFailed:
      return "failed to download index";
    case UpgradeCheckError::FetchUpgradeDetails:
      return "failed to get available releases";
    case UpgradeCheckError::InvalidVersion:
      return "invalid version";
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // enumerator is left out; the same holds for the switches below.
  return {};
}

std::string_view debug_name(UpgradeCheckError e) {
  switch (e) {
    case UpgradeCheckError::IndexDownloadFailed:
      return "IndexDownloadFailed";
    case UpgradeCheckError::FetchUpgradeDetails:
      return "FetchUpgradeDetails";
    case UpgradeCheckError::InvalidVersion:
      return "InvalidVersion";
  }
  return {};
}

// `expected` and `actual` matter only for a checksum mismatch; verify_file_digest leaves them
// empty when the read failed.
std::string ImageVerifyError::display() const {
  if (kind == Kind::ReadFailed) return "failed to read file";
  return fmt::format("image checksum mismatch. Expected {}, actual {}", expected, actual);
}

std::string UpgradeError::display() const {
  switch (kind) {
    case Kind::FailedToDetectCurrentVersion:
      return "Failed to detect current version";
    case Kind::NoImageWithHash:
      return "Firmware with a given hash does not exist";
    case Kind::DownloadedImageHashMismatch:
      return fmt::format("Firmware image checksum mismatch. Expected {}, downloaded {}", expected,
                         actual);
    case Kind::VerifyFailed:
      return "Failed to verify downloaded firmware";
    case Kind::NotEnoughSpace:
      return "Not enough space on disk to perform upgrade";
    case Kind::UpgradeInProgress:
      return "System upgrade is in progress";
    case Kind::FailedToDownload:
      // The cause is appended as it stands, e.g. "Failed to download firmware, Unable to create
      // file to download data".
      return "Failed to download firmware, " + text;
    case Kind::UnableToCheckForUpgrade:
      // Qualified because inside this class plain `display` finds the member function, which hides
      // the free one.
      return fmt::format("Checking upgrade failed, {}", upgrade::display(check));
    case Kind::UpgradeFailed:
      return "Upgrade failed";
  }
  return {};
}

std::string UpgradeError::debug() const {
  switch (kind) {
    case Kind::FailedToDetectCurrentVersion:
      return "FailedToDetectCurrentVersion";
    case Kind::NoImageWithHash:
      return "NoImageWithHash";
    case Kind::DownloadedImageHashMismatch:
      // Doubled braces are fmt's escape for a single literal brace.
      return fmt::format("DownloadedImageHashMismatch {{ expected: {}, actual: {} }}",
                         debug_quoted(expected), debug_quoted(actual));
    case Kind::VerifyFailed:
      return "VerifyFailed";
    case Kind::NotEnoughSpace:
      return "NotEnoughSpace";
    case Kind::UpgradeInProgress:
      return "UpgradeInProgress";
    case Kind::FailedToDownload:
      return fmt::format("FailedToDownload({})", debug_quoted(text));
    case Kind::UnableToCheckForUpgrade:
      // The inner variant is printed bare, without quotes:
      // UnableToCheckForUpgrade(InvalidVersion).
      return fmt::format("UnableToCheckForUpgrade({})", debug_name(check));
    case Kind::UpgradeFailed:
      return "UpgradeFailed";
  }
  return {};
}

}  // namespace dalk::upgrade
