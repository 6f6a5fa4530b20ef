#pragma once
// The mark of the sessions the store accepts. Every session the store makes
// carries the epoch current when its login began; a password set or changed
// moves to a new epoch, and from then on the sessions made before are
// refused whatever the session service still holds. The sessions outlive
// the daemon in the session service, so the epoch is kept in a file: the
// next epoch is written as the one to come before the password is, and the
// start after a stop between the two takes it (the sessions made before
// are then refused, whether or not the password had been written).

#include <dalk/shared/error.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace dalk::openwrt {

class SessionEpoch {
 public:
  // Reads `file` (blocking); an epoch to come found there becomes current.
  // A missing or unreadable file starts a new epoch (sessions from before
  // are refused: there is no telling which password made them). An empty
  // path keeps the epoch in memory only.
  explicit SessionEpoch(std::filesystem::path file);

  std::string current() const;
  // Whether a session carrying `epoch` is accepted: the current epoch's,
  // or, while a change runs, the one to come (only the changer's session
  // is moved to it before it becomes current).
  bool accepts(const std::string& epoch) const;
  // Writes down the epoch to come (blocking); the current one still holds.
  Status prepare();
  // The epoch to come, made now (in memory only) when none was prepared.
  std::string coming();
  // The epoch to come becomes current; in memory even when it cannot be
  // written (the file names it as the one to come, so the next start takes
  // it all the same when it was prepared).
  Status advance();

 private:
  struct Kept {
    std::string current;
    std::optional<std::string> next;
  };
  static std::optional<Kept> read(const std::filesystem::path& file);
  Status write(const Kept& kept) const;

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::string current_;
  std::optional<std::string> next_;
};

}  // namespace dalk::openwrt
