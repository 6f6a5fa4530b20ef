#pragma once
// Errors are values: a message plus the chain of causes. A step that wraps
// an error puts its own message in front (Error::wrap). The display form is
// the outermost message; the debug form is the whole chain.

#include <cstring>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace dalk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // Outermost message alone.
  const std::string& display() const { return message_; }
  // "outer: cause: root cause".
  std::string chain() const {
    std::string out = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
      out += ": ";
      out += c->message_;
    }
    return out;
  }

  // A new error with `message` in front of this one.
  Error wrap(std::string message) const& { return Error(std::move(message), *this); }
  Error wrap(std::string message) && { return Error(std::move(message), std::move(*this)); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(std::string message, Error cause) {
  return tl::unexpected<Error>(Error(std::move(message), std::move(cause)));
}

// How a failed system call reads in messages and logs:
// "No such file or directory (os error 2)".
inline std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}
inline Error os_error(int errno_value) { return Error(os_error_text(errno_value)); }

}  // namespace dalk
