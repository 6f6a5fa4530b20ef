#pragma once
// A list of texts that several threads append to: what a fake was asked.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::testing {

class Recorder {
 public:
  void add(std::string entry) const {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // The entries so far; the list starts again empty.
  std::vector<std::string> take() const {
    std::lock_guard lock(mu_);
    return std::exchange(entries_, {});
  }
  std::size_t size() const { return entries().size(); }
  // How many entries begin with `prefix`.
  std::size_t count_starting(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const std::string& entry : entries_) n += entry.starts_with(prefix);
    return n;
  }
  void clear() const {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> entries_;
};

}  // namespace dalk::testing
