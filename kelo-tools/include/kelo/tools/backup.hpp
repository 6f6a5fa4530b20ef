#pragma once
// What a copy saved and created: entries it replaces or deletes are saved
// under the backup tree before deletion, and the topmost paths it creates
// are listed so a later copy from the backup can remove them.

#include "dalk/shared/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelo_tools {

class Backup {
 public:
  Backup(std::filesystem::path dest_root, std::optional<std::filesystem::path> backup_root);

  // Notes that `target` (under the destination) is about to be created.
  void record_new_path(const std::filesystem::path& target);

  // Save the target under the backup tree (when there is one), then delete it.
  dalk::Status backup_file(const std::filesystem::path& target);
  dalk::Status backup_symlink(const std::filesystem::path& target);
  dalk::Status backup_dir(const std::filesystem::path& target);

  // One line per created path, in order.
  std::string remove_list_text() const;
  const std::vector<std::filesystem::path>& list() const { return list_; }

 private:
  // Backup path of a target and its parent directory, when saving applies.
  std::optional<std::filesystem::path> backup_path(const std::filesystem::path& target) const;
  // Saves a file or symlink with `save` (when there is a backup tree), then deletes it.
  dalk::Status save_single(const std::filesystem::path& target, const char* tag,
                           dalk::Status (*save)(const std::filesystem::path&, const std::filesystem::path&));

  std::filesystem::path dest_root_;
  std::vector<std::filesystem::path> list_;
  std::optional<std::filesystem::path> backup_root_;
};

// Re-creates the symlink at `from` at `to` with the same link text; fails when
// something already stands at `to`.
dalk::Status copy_symlink(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelo_tools
