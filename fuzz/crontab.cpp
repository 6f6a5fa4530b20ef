// The system crontab as the scheduler loads it: lines read from a file
// (CRLF endings, lines that are not UTF-8 dropped), parsed into entries, and
// the entries rendered back.
#include "dalk/scheduler/crontab.hpp"
#include "support.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("crontab", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  auto entries = dalk::scheduler::read_crontab(fd);  // takes the descriptor
  if (!entries) return 0;
  // Entries the scheduler writes back must load as the same entries.
  std::vector<std::string> lines;
  for (const auto& entry : *entries) {
    for (auto& line : entry.lines()) lines.push_back(std::move(line));
  }
  auto again = dalk::scheduler::parse_crontab(lines);
  if (!again || again->size() != entries->size()) std::abort();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if ((*again)[i].render() != (*entries)[i].render()) std::abort();
  }
  return 0;
}
