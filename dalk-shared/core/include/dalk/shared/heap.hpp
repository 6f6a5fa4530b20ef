#pragma once
// Giving back what a burst of work left in the heap. Freed memory stays
// resident in the allocator: malloc_trim returns the free blocks inside
// every arena and the end of the main heap, but the free end of a thread's
// own arena, where most of what a burst freed on that thread gathers, goes
// back only when a block is freed there while the arena's end is over the
// trim threshold. So each thread whose arena is to shrink frees one block
// itself while the threshold is at zero.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <vector>

namespace dalk::heap {

// What the process holds resident (from /proc/self/statm); 0 when unknown.
std::size_t resident_bytes();

// Gives back the free memory of the heap: the free end of the arenas of the
// threads running `threads` (each executor run by one thread), then free
// blocks everywhere. A walk of every arena under its lock: for the moment a
// burst has ended, not for a request.
boost::asio::awaitable<void> give_back(std::vector<boost::asio::any_io_executor> threads);

}  // namespace dalk::heap
