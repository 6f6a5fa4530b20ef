#pragma once
// What the settings handler tests share: a request envelope and the checks
// of a failed call's status.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "alarm_test_support.hpp"
#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"

namespace dalk::testing {

class HandlerTest : public DeviceTest {
 protected:
  template <typename M>
  api::CallRequest<M> req(M message) {
    return api::CallRequest<M>{{}, std::move(message), extensions_};
  }
  api::CallRequest<api::Empty> empty() { return req(api::Empty()); }

  web::Extensions extensions_;
};

// The call failed with this code and message.
template <typename R>
::testing::AssertionResult failed_with(const api::UnaryResult<R>& result, api::Code code, const std::string& message) {
  if (result) return ::testing::AssertionFailure() << "the call succeeded";
  if (result.error().code != code || result.error().message != message) {
    return ::testing::AssertionFailure() << "status " << static_cast<int>(result.error().code) << " \""
                                         << result.error().message << "\"";
  }
  return ::testing::AssertionSuccess();
}

// INVALID_ARGUMENT "Some of the fields are invalid" naming this field and
// description in its bad-request detail.
template <typename R>
::testing::AssertionResult violation(const api::UnaryResult<R>& result, const std::string& field,
                                     const std::string& description) {
  auto status = failed_with(result, api::Code::InvalidArgument, "Some of the fields are invalid");
  if (!status) return status;
  const auto& details = result.error().details;
  if (details.find(field) == std::string::npos || details.find(description) == std::string::npos) {
    return ::testing::AssertionFailure() << "no violation " << field << ": " << description;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace dalk::testing
