/*
 * Gathers command outputs, reports, files and packet captures into one zip and encrypts it on
 * request. Commands run first, one after another; then one thread per interface captures while the
 * calling thread adds reports and files, and the captures are joined and added last. Only the
 * calling thread touches the ZipWriter. An item that fails is logged and left out, while a stop
 * request, a thread that can't start or a zip that can't be finished fails the whole build.
 */
#include "dalk/support/archive.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <dalk/shared/log.hpp>
#include <dalk/shared/process.hpp>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "zip_writer.hpp"

namespace dalk::support {
namespace {

constexpr std::string_view kTarget = "dalk_support";

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view kAbandoned = "the support archive's client has gone";

// The command, or the stop request: whichever comes first. Losing the race
// kills and reaps the child.
boost::asio::awaitable<Result<process::Output>> run_until_stopped(std::vector<std::string> argv,
                                                                  process::Options options,
                                                                  boost::asio::steady_timer& stopped) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ran = process::run(std::move(argv), std::move(options));
  // as_tuple turns the cancelled wait's error into a plain value. The || operator waits for the
  // first operation that ends without an exception, so a wait that threw would not count and the
  // command would run on.
  auto stop = stopped.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  auto first = co_await (std::move(ran) || std::move(stop));
  // Index 1 is the wait on the timer, which completes only when the stop callback cancels it.
  if (first.index() == 1) co_return fail(std::string(kAbandoned));
  co_return std::move(std::get<0>(first));
}

// The builder is blocking code; the shared process runner is a coroutine,
// so each command gets a private event loop on the builder's thread.
Result<process::Output> run_command(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                    const std::stop_token& stop) {
  boost::asio::io_context loop;
  // With an expiry at the end of time the timer never fires by itself; it serves only as a signal
  // that can be cancelled.
  boost::asio::steady_timer stopped(loop, boost::asio::steady_timer::time_point::max());
  process::Options options;
  options.timeout = timeout;
  auto future = boost::asio::co_spawn(loop, run_until_stopped(std::move(argv), std::move(options), stopped),
                                      boost::asio::use_future);
  {
    // Runs on the thread that asks for the stop: hand the cancel to the loop.
    std::stop_callback on_stop(stop, [&loop, &stopped] {
      boost::asio::post(loop, [&stopped] { stopped.cancel(); });
    });
    // Returns when the coroutine has finished and the loop has no work left. Leaving the block
    // then destroys on_stop, which waits for a callback still running on another thread, so none
    // can touch the loop or timer after they are gone.
    loop.run();
  }
  // Also rethrows an exception that escaped the coroutine.
  return future.get();
}

std::string timed_out_text(std::chrono::milliseconds timeout) {
  return fmt::format("Command timed out after {} ms", timeout.count());
}

// Dots and slashes become underscores, so the name adds no directories below "command/": program
// /sbin/ifconfig with argument -a gives command/_sbin_ifconfig_-a.
std::string entry_name_of(const CommandSpec& command) {
  std::string name = command.program;
  for (const auto& arg : command.args) name += "_" + arg;
  for (char& c : name) {
    if (c == '.' || c == '/') c = '_';
  }
  return "command/" + name;
}

std::string command_line_of(const CommandSpec& command) {
  std::string line = command.program;
  for (const auto& arg : command.args) line += " " + arg;
  return line;
}

void add_commands(ZipWriter& zip, const std::vector<CommandSpec>& commands,
                  std::chrono::milliseconds timeout, const std::stop_token& stop) {
  for (const auto& command : commands) {
    if (stop.stop_requested()) return;
    const std::string line = command_line_of(command);
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    // A stop during the run comes back as an error; it is logged like any other failure, and the
    // check at the top of the loop then ends the work.
    auto output = run_command(std::move(argv), timeout, stop);
    Status added;
    if (!output) {
      added = tl::unexpected(output.error());
    } else if (output->timed_out) {
      added = fail(timed_out_text(timeout));
    } else {
      // The exit status isn't looked at, so a command that ran and failed still has its output
      // stored. Its error text gets an entry of its own, and only when there is some.
      const std::string name = entry_name_of(command);
      added = zip.add(name, output->stdout_text);
      if (added && !output->stderr_text.empty())
        added = zip.add(name + ".stderr", output->stderr_text);
    }
    if (added) {
      log::info(kTarget, fmt::format("Added output of '{}'", line));
    } else {
      log::error(kTarget, fmt::format("{}: '{}'", added.error().display(), line));
    }
  }
}

void add_reports(ZipWriter& zip, const std::vector<BuiltinReport>& reports, const std::stop_token& stop) {
  for (const auto& report : reports) {
    if (stop.stop_requested()) return;
    auto text = report.produce();
    // A report without a value is left out and not logged.
    if (!text) continue;
    if (auto added = zip.add("builtin/" + report.name, *text)) {
      log::info(kTarget, fmt::format("Added output of <{}>", report.name));
    } else {
      log::error(kTarget, fmt::format("{}: <{}>", added.error().display(), report.name));
    }
  }
}

// Reads to the end of the stream without asking for a size, so files under /proc, which report
// size 0, still give their content. An empty file gives an empty string, not an error.
Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(os_error(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return tl::unexpected(os_error(errno));
  return std::move(content).str();
}

// Depth first, each directory's items in listing order. The walked path
// itself is followed when it is a link; links below it are not descended
// into, so no loop can arise. One directory is open at a time.
class Walker {
 public:
  Walker(ZipWriter& zip, std::string root) : zip_(zip), root_(std::move(root)) {}

  // The path must be absolute. It is carried without root_, which is put in front only for system
  // calls and reads, so logs and entry names show the path as listed.
  void walk_top(const std::string& path) {
    struct stat st {};
    if (::stat((root_ + path).c_str(), &st) != 0) {
      walk_error(path, errno);
      return;
    }
    visit(path, st);
  }

 private:
  void walk_error(const std::string& path, int err) {
    log::warn(kTarget, fmt::format("IO error for operation on {}: {}", path, os_error_text(err)));
  }

  void visit(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      descend(path);
    } else if (S_ISREG(st.st_mode)) {
      add_file(path);
    }
  }

  void descend(const std::string& path) {
    std::vector<std::string> names;
    {
      DIR* dir = ::opendir((root_ + path).c_str());
      if (dir == nullptr) {
        walk_error(path, errno);
        return;
      }
      while (dirent* item = ::readdir(dir)) {
        std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(dir);
    }
    for (const auto& name : names) {
      // The root directory already ends in a slash, so joining it the usual way would give
      // "//etc".
      const std::string child = path == "/" ? "/" + name : path + "/" + name;
      struct stat lst {};
      if (::lstat((root_ + child).c_str(), &lst) != 0) {
        walk_error(child, errno);
        continue;
      }
      // Sockets, FIFOs and devices match none of these branches and are passed over; opening a
      // FIFO that has no writer would block the build.
      if (S_ISDIR(lst.st_mode)) {
        descend(child);
      } else if (S_ISLNK(lst.st_mode)) {
        // A link to a regular file counts as that file; anything else it
        // points to (or nothing) is passed over.
        struct stat target {};
        if (::stat((root_ + child).c_str(), &target) == 0 && S_ISREG(target.st_mode))
          add_file(child);
      } else if (S_ISREG(lst.st_mode)) {
        add_file(child);
      }
    }
  }

  void add_file(const std::string& path) {
    auto content = read_whole(root_ + path);
    // substr(1) drops the leading slash: /etc/config/network is stored as
    // filesystem/etc/config/network.
    Status added = content ? zip_.add("filesystem/" + path.substr(1), *content)
                           : Status(tl::unexpected(content.error()));
    if (added) {
      log::info(kTarget, fmt::format("Added file {}", path));
    } else {
      log::error(kTarget, fmt::format("{}: {}", added.error().display(), path));
    }
  }

  ZipWriter& zip_;
  std::string root_;
};

struct CaptureThread {
  std::thread thread;
  std::optional<CaptureResult> result;  // empty when the capture threw
};

}  // namespace

Result<Bytes> create_support_archive(const ArchiveSources& sources, const ArchiveKeys& keys,
                                     bool encrypt, Compression compression, std::stop_token stop) {
  ZipWriter zip(static_cast<std::uint16_t>(compression));
  add_commands(zip, sources.commands, sources.command_timeout, stop);
  if (stop.stop_requested()) return fail(std::string(kAbandoned));

  // Each slot is written only by its own thread and read after the join.
  std::vector<std::unique_ptr<CaptureThread>> captures;
  // A return after the first capture has started must join the threads first, because destroying a
  // joinable std::thread terminates the process.
  auto join_all = [&captures] {
    for (auto& c : captures) {
      if (c->thread.joinable()) c->thread.join();
    }
  };
  const auto interfaces = sources.interfaces ? sources.interfaces() : std::vector<std::string>{};
  for (const auto& name : interfaces) {
    auto slot = std::make_unique<CaptureThread>();
    try {
      // The thread keeps a raw pointer to its slot. The slot is on the heap, so it stays in place
      // when the unique_ptr moves into the vector and when the vector grows.
      slot->thread = std::thread([slot = slot.get(), name, capture = sources.capture] {
        try {
          slot->result = capture(name);
        } catch (...) {
          // An exception leaving the thread function would terminate the process, so it becomes an
          // empty result that is logged after the join.
          slot->result.reset();
        }
      });
    } catch (const std::system_error& e) {
      // The slot that failed isn't in the vector yet and has no thread, so this waits only for the
      // captures started before it.
      join_all();
      return fail(fmt::format("failed to spawn thread: {}", e.what()));
    }
    captures.push_back(std::move(slot));
  }

  add_reports(zip, sources.reports, stop);
  Walker walker(zip, sources.root);
  for (const auto& path : sources.paths) {
    if (stop.stop_requested()) break;
    walker.walk_top(path);
  }
  // Covers a stop seen by the loop above as well as one that came during the reports or the last
  // path.
  if (stop.stop_requested()) {
    join_all();
    return fail(std::string(kAbandoned));
  }

  // Joining in start order puts the captures into the zip in interface order, whichever finishes
  // first.
  for (auto& c : captures) {
    c->thread.join();
    if (!c->result) {
      log::error(kTarget, "Thread panicked while capturing pcap data");
      continue;
    }
    const auto& bytes = c->result->bytes;
    // as_text only views the bytes; they belong to the slot, which outlives the call.
    Status added = bytes ? zip.add("pcap/" + c->result->interface + ".pcap", as_text(*bytes))
                         : Status(tl::unexpected(bytes.error()));
    if (added) {
      log::info(kTarget, fmt::format("Added pcap of interface '{}'", c->result->interface));
    } else {
      log::error(kTarget, fmt::format("Error adding pcap: {}", added.error().display()));
    }
  }

  auto archive = zip.finish();
  if (!archive) return tl::unexpected(archive.error());
  if (!encrypt) return archive;
  Bytes encrypted = encrypt_support_archive(*archive, keys);
  return encrypted;
}

std::optional<std::string> timestamp_report() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The sign is tested on the full-precision value: half a second before 1970 truncates to 0
  // seconds and would otherwise be reported as 0.
  if (since.count() < 0) return std::nullopt;
  return std::to_string(seconds);
}

}  // namespace dalk::support
