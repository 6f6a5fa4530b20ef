#pragma once
// Lays a prepared tree over a destination: a remove list first, then the
// tree, saving what is replaced or deleted under an optional backup
// directory that can later be copied back.

#include "dalk/shared/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelo_tools {

class Backup;

struct CopyJob {
  std::filesystem::path src;
  std::filesystem::path dest;
  std::optional<std::filesystem::path> remove_list;
  Backup& backup;
};

dalk::Status copy_tree(const CopyJob& job);

// Body of the copy subcommand.
dalk::Status copy_command(const std::filesystem::path& source, const std::filesystem::path& dest,
                          const std::optional<std::filesystem::path>& backup_dir, const std::string& rootfs_name,
                          const std::string& remove_list_name);

}  // namespace kelo_tools
