#include "dalk/shared/heap.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dalk::heap {

namespace {

// Once set, the thresholds stop following the blocks freed (the
// allocator's own adjustment ends with the first setting), so they are set
// to where that adjustment leads: blocks up to the largest the daemon
// handles often (a 4 MiB message with its framing, a frame of the panel)
// come from the arenas rather than from mappings of their own each time,
// and an arena's end goes back on its own only beyond twice that.
constexpr int kOwnMappingFrom = 8 * 1024 * 1024;
constexpr int kTrimAbove = 2 * kOwnMappingFrom;
// A block freed on a thread gives back its arena's end when it is at least
// this large (and below kOwnMappingFrom, so that it comes from the arena).
constexpr std::size_t kNudgeBlock = 96 * 1024;

void give_back_this_threads_arena() {
  void* block = std::malloc(kNudgeBlock);
  // Written to, so that the allocation is not left out.
  if (block != nullptr) static_cast<volatile char*>(block)[0] = 0;
  std::free(block);
}

}  // namespace

std::size_t resident_bytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

boost::asio::awaitable<void> give_back(std::vector<boost::asio::any_io_executor> threads) {
  namespace asio = boost::asio;
  const auto home = co_await asio::this_coro::executor;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, 0);
  for (const auto& thread : threads) {
    co_await asio::dispatch(asio::bind_executor(thread, asio::use_awaitable));
    give_back_this_threads_arena();
  }
  co_await asio::dispatch(asio::bind_executor(home, asio::use_awaitable));
  give_back_this_threads_arena();
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  malloc_trim(0);
}

}  // namespace dalk::heap
