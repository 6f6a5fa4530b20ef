/*
 * Runs the copy subcommand as a separate process on small trees built in a temporary directory,
 * then compares what is on disk and in the log with what is expected. A source holds a rootfs tree
 * to lay over the destination and may hold a remove.list of patterns to clear there first. With a
 * backup directory, replaced and removed entries land under its own rootfs and newly created paths
 * in its own remove.list, so the backup has the shape of a source. Trees are flattened into maps
 * of strings, which lets one comparison cover type, mode, content and link text.
 */
#include "tool_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kelo_test::read_text;
using kelo_test::run_tool;
using kelo_test::TempDir;
using kelo_test::write_text;

// Every entry below `root`: "d" for a directory, "f:<mode>:<content>" for a
// file, "l:<link text>" for a symlink, "p" for a pipe.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into symlinked directories by default, so a link gives one entry
  // and nothing behind it shows up in the map.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // This asks about the entry itself. Following links here would report a link to a directory as
    // a directory, and the link test below would never match.
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "d";
    } else if (fs::is_regular_file(st)) {
      std::ostringstream mode;
      // The mask keeps the nine permission bits, and the octal text has no leading zero: 0640
      // becomes "640".
      mode << std::oct << (static_cast<unsigned>(st.permissions()) & 0777);
      out[rel] = "f:" + mode.str() + ":" + read_text(it->path());
    } else {
      out[rel] = "p";
    }
  }
  return out;
}

// Order and repeats are lost on purpose, so callers don't depend on the order in which the tool
// walks a tree. A final newline adds no element, but a blank line adds an empty string.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// Both variables are unset so that the environment of whoever runs the tests can't change the log
// level or redirect the paths.
kelo_test::ToolRun copy(const std::vector<std::string>& args) {
  std::vector<std::string> words{"copy"};
  words.insert(words.end(), args.begin(), args.end());
  kelo_test::ToolOptions options;
  options.unset_env = {"KELO_LOG", "KELO_TOOLS_ROOT"};
  return run_tool(words, options);
}

// This is a plain substring search, so a caller that means a whole path has to include the
// newline: "(-) newdir" alone would also match "(-) newdir/sub".
bool logged(const kelo_test::ToolRun& run, const std::string& text) { return run.err.find(text) != std::string::npos; }

TEST(KeloCopy, LaysTheTreeSavesWhatItReplacesAndRestoresFromTheBackup) {
  TempDir t;
  const fs::path src = t / "src", dest = t / "dest", backup = t / "backup";
  write_text(src / "rootfs/etc/app.conf", "new app");
  write_text(src / "rootfs/etc/new.conf", "new conf");
  write_text(src / "rootfs/newdir/sub/file", "deep");
  fs::create_directories(src / "rootfs/bin");
  fs::create_symlink("../etc/app.conf", src / "rootfs/bin/tool");
  // The list mixes a glob, a blank line, a CRLF ending, a missing parent, a path that goes through
  // the regular file etc/keep, and a leading slash. The run must still succeed, with etc/keep
  // untouched and etc/gone taken from the destination.
  write_text(src / "remove.list", "etc/old*\n\nvar/cache/*\r\nmissing/dir/x\netc/keep/x\n/etc/gone");

  write_text(dest / "etc/app.conf", "old app");
  // A mode other than 644 shows two things later: the saved copy keeps 640, while the file laid
  // over it doesn't inherit it.
  fs::permissions(dest / "etc/app.conf", fs::perms(0640));
  write_text(dest / "etc/old1", "old one");
  write_text(dest / "etc/old2/inner", "old two");
  fs::create_symlink("old1", dest / "etc/old-link");
  write_text(dest / "etc/keep", "keep me");
  write_text(dest / "etc/gone", "absolute line, still relative to DEST");
  write_text(dest / "var/cache/.hidden", "hidden");
  write_text(dest / "var/cache/c1", "cached");
  // Taken before the first copy, because the restore at the end is measured against it.
  const auto original = snapshot(dest);

  const auto run = copy({src.string(), dest.string(), "--backup-dir", backup.string()});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto after = snapshot(dest);
  EXPECT_EQ(after.at("etc/app.conf"), "f:644:new app");
  EXPECT_EQ(after.at("etc/new.conf"), "f:644:new conf");
  EXPECT_EQ(after.at("bin/tool"), "l:../etc/app.conf");
  EXPECT_EQ(after.at("newdir/sub/file"), "f:644:deep");
  EXPECT_EQ(after.at("etc/keep"), "f:644:keep me");
  EXPECT_EQ(after.at("var/cache"), "d");
  for (const char* gone : {"etc/old1", "etc/old2", "etc/old-link", "etc/gone", "var/cache/.hidden", "var/cache/c1"}) {
    EXPECT_EQ(after.count(gone), 0u) << gone;
  }

  const auto saved = snapshot(backup / "rootfs");
  EXPECT_EQ(saved.at("etc/app.conf"), "f:640:old app");
  EXPECT_EQ(saved.at("etc/old1"), "f:644:old one");
  EXPECT_EQ(saved.at("etc/old2/inner"), "f:644:old two");
  EXPECT_EQ(saved.at("etc/old-link"), "l:old1");
  EXPECT_EQ(saved.at("var/cache/.hidden"), "f:644:hidden");
  // Only the topmost new paths are listed: newdir, not its contents.
  EXPECT_EQ(lines_of(read_text(backup / "remove.list")), (std::set<std::string>{"bin", "etc/new.conf", "newdir"}));

  EXPECT_TRUE(logged(run, "(-) newdir\n"));
  EXPECT_FALSE(logged(run, "(-) newdir/sub"));
  EXPECT_TRUE(logged(run, "(f) " + (dest / "etc/app.conf").string() + " -> " + (backup / "rootfs/etc").string()));
  EXPECT_TRUE(logged(run, "(d) " + (dest / "etc/old2").string() + " -> " + (backup / "rootfs/etc").string()));
  EXPECT_TRUE(logged(run, "kelo_tools::copy] (s) " + (dest / "bin/tool").string()));
  EXPECT_TRUE(logged(run, "kelo_tools::copy] (f) " + (dest / "etc/new.conf").string()));

  // The backup directory is a source that undoes the copy.
  const auto restore = copy({backup.string(), dest.string()});
  // The restore works through the same two steps: the backup's list removes bin, etc/new.conf and
  // newdir, and its rootfs puts the old entries back, including mode 640 on app.conf.
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(snapshot(dest), original);
}

TEST(KeloCopy, WithoutBackupEntriesAreDeletedAndOnlyNewPathsAreLogged) {
  TempDir t;
  const fs::path src = t / "src", dest = t / "dest";
  write_text(src / "rootfs/a", "new a");
  write_text(src / "rootfs/b", "new b");
  // The star also matches the names a and b that are about to be laid, so the result below holds
  // only if the list is worked through before the tree is copied. The other two lines contain
  // "..", and the first of them would reach outside the destination.
  write_text(src / "remove.list", "*\n../victim\nsub/..\n");
  write_text(dest / "a", "old a");
  write_text(dest / ".dot", "dot");
  write_text(t / "victim", "outside the destination");
  const auto run = copy({src.string(), dest.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(t / "victim"), "outside the destination");
  EXPECT_TRUE(logged(run, "WARN  kelo_tools::copy] Skipping remove-list line"));
  // Comparing the whole map also proves that .dot is gone and that nothing else was left in the
  // destination.
  EXPECT_EQ(snapshot(dest), (std::map<std::string, std::string>{{"a", "f:644:new a"}, {"b", "f:644:new b"}}));
  EXPECT_FALSE(logged(run, " -> "));
  // Only b counts as new to this check, since the destination had an a before the run.
  EXPECT_TRUE(logged(run, "(-) b\n"));
  EXPECT_FALSE(fs::exists(t / "remove.list"));
}

TEST(KeloCopy, MissingDestinationIsRecordedAsTheEmptyPath) {
  TempDir t;
  const fs::path src = t / "src", dest = t / "new/dest", backup = t / "backup";
  write_text(src / "rootfs/dir/file", "x");
  const auto run = copy({src.string(), dest.string(), "--backup-dir", backup.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(logged(run, "kelo_tools::backup] (-) \n"));
  EXPECT_TRUE(logged(run, "(d) " + dest.string() + "\n"));
  // One empty line stands for the destination itself, as its path relative to itself is empty.
  // Neither dir nor dir/file is listed, because the topmost new path covers them.
  EXPECT_EQ(read_text(backup / "remove.list"), "\n");
  EXPECT_EQ(read_text(dest / "dir/file"), "x");
}

TEST(KeloCopy, EntriesOfAnotherTypeAreReplacedAndLinkedDirectoriesKept) {
  TempDir t;
  const fs::path src = t / "src", dest = t / "dest", backup = t / "backup";
  write_text(src / "rootfs/was-dir", "now a file");
  write_text(src / "rootfs/was-file/inside", "now a dir");
  write_text(src / "rootfs/linked/added", "through the link");
  ASSERT_EQ(mkfifo((src / "rootfs/pipe").c_str(), 0644), 0);
  write_text(dest / "was-dir/old/deep", "old tree");
  write_text(dest / "was-file", "old file");
  write_text(t / "elsewhere/existing", "e");
  // The source has a real directory named linked where the destination has a link to one. The link
  // must survive, and the new file must arrive in the directory it points to.
  fs::create_symlink(t / "elsewhere", dest / "linked");
  const auto run = copy({src.string(), dest.string(), "--backup-dir", backup.string()});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto after = snapshot(dest);
  EXPECT_EQ(after.at("was-dir"), "f:644:now a file");
  EXPECT_EQ(after.at("was-file/inside"), "f:644:now a dir");
  EXPECT_EQ(after.at("linked"), "l:" + (t / "elsewhere").string());
  EXPECT_EQ(read_text(t / "elsewhere/added"), "through the link");
  EXPECT_EQ(after.count("pipe"), 0u);  // pipes are not re-created, but the path is listed
  const auto saved = snapshot(backup / "rootfs");
  EXPECT_EQ(saved.at("was-dir/old/deep"), "f:644:old tree");
  EXPECT_EQ(saved.at("was-file"), "f:644:old file");
  // A replaced entry is not new, but what is created inside it is.
  EXPECT_EQ(lines_of(read_text(backup / "remove.list")),
            (std::set<std::string>{"linked/added", "pipe", "was-file/inside"}));
}

TEST(KeloCopy, NothingNewLeavesAnOlderListAlone) {
  TempDir t;
  const fs::path src = t / "src", dest = t / "dest", backup = t / "backup";
  write_text(src / "rootfs/a", "new");
  write_text(dest / "a", "old");
  // The only file laid replaces an existing one, so this run has no new path to record. Writing an
  // empty list anyway would lose what the earlier run recorded.
  write_text(backup / "remove.list", "from an earlier run\n");
  const auto run = copy({src.string(), dest.string(), "--backup-dir", backup.string(), "--rootfs-name", "rootfs"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(backup / "remove.list"), "from an earlier run\n");
  EXPECT_EQ(read_text(backup / "rootfs/a"), "old");
}

TEST(KeloCopy, FailuresEndWithStatusOneAndTheCause) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& src, const fs::path& dest, const fs::path& backup)> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad pattern", [](auto& src, auto& dest, auto&) {
         write_text(src / "rootfs/a", "a");
         write_text(src / "remove.list", "[abc\n");
         fs::create_directories(dest);
       }, "unclosed character class"},
      {"missing tree", [](auto& src, auto& dest, auto&) {
         fs::create_directories(src);
         fs::create_directories(dest);
       }, "IO error for operation on"},
      {"saved link exists", [](auto& src, auto& dest, auto& backup) {
         // The link in the destination must be saved before the file replaces it, but its place in
         // the backup is already taken. Creating a symlink never overwrites, hence the "File
         // exists" error.
         write_text(src / "rootfs/l", "file replacing a link");
         fs::create_directories(dest);
         fs::create_symlink("x", dest / "l");
         fs::create_directories(backup / "rootfs");
         fs::create_symlink("y", backup / "rootfs/l");
       }, "File exists"},
      {"invalid list", [](auto& src, auto& dest, auto&) {
         write_text(src / "rootfs/a", "a");
         // The bytes ff and fe can't occur in UTF-8. The valid first line does not rescue the
         // list: the run as a whole has to fail.
         write_text(src / "remove.list", "ok\n\xff\xfe\n");
         fs::create_directories(dest);
       }, "valid UTF-8"},
      // A line is read only up to a bound: beyond it the list is unreadable.
      {"overlong list line", [](auto& src, auto& dest, auto&) {
         write_text(src / "rootfs/a", "a");
         write_text(src / "remove.list", "ok\n" + std::string(100 * 1024, 'x'));
         fs::create_directories(dest);
       }, "File name too long (os error 36)"},
      {"endless list", [](auto& src, auto& dest, auto&) {
         write_text(src / "rootfs/a", "a");
         // This source yields neither a newline nor an end of file, so a reader without a bound on
         // the line length would never finish.
         fs::create_symlink("/dev/zero", src / "remove.list");
         fs::create_directories(dest);
       }, "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps one case's leftovers, such as a saved link, from
    // deciding the outcome of the next.
    TempDir t;
    c.prepare(t / "src", t / "dest", t / "backup");
    const auto run = copy({(t / "src").string(), (t / "dest").string(), "--backup-dir", (t / "backup").string()});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_TRUE(logged(run, "ERROR kelo_tools] ")) << c.name << ": " << run.err;
    EXPECT_TRUE(logged(run, c.message)) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(t / "backup/remove.list")) << c.name;
  }
}

}  // namespace
