/*
 * Checks the layer between the update service and its gRPC interface: how errors become status
 * codes, releases become protobuf messages and settings pass in both directions. The calls go
 * straight to the service object built over the UpgradeTest state, with no HTTP in between, so
 * index, image and device are the fixture's. Each coroutine lambda builds the request, awaits one
 * or two calls and reduces a failed reply to an empty value, which the expectations outside then
 * reject.
 */
#include "dalk/upgrade/upgrade_api.hpp"

#include <gtest/gtest.h>

#include "upgrade_fixture.hpp"

namespace dalk::upgrade::testing {
namespace {

namespace pb = api::pb;
using Kind = UpgradeError::Kind;

// An unknown hash is the caller's mistake and becomes InvalidArgument, lack of space becomes
// FailedPrecondition, and the other kinds listed become Internal with their display() text as the
// message.
TEST(UpgradeApiStatus, MapsEveryErrorToItsCode) {
  struct Case {
    UpgradeError error;
    grpc::Code code;
    std::string message;
  };
  const Case cases[] = {
      {UpgradeError::of(Kind::NoImageWithHash), grpc::Code::InvalidArgument,
       "Some of the fields are invalid"},
      {UpgradeError::of(Kind::NotEnoughSpace), grpc::Code::FailedPrecondition,
       "Not enough space on disk to perform upgrade"},
      {UpgradeError::of(Kind::UpgradeInProgress), grpc::Code::Internal,
       "System upgrade is in progress"},
      {UpgradeError::of(Kind::FailedToDetectCurrentVersion), grpc::Code::Internal,
       "Failed to detect current version"},
      {UpgradeError::unable_to_check(UpgradeCheckError::IndexDownloadFailed), grpc::Code::Internal,
       "Checking upgrade failed, failed to download index"},
      {UpgradeError::hash_mismatch("a", "B"), grpc::Code::Internal,
       "Firmware image checksum mismatch. Expected a, downloaded B"},
  };
  for (const auto& c : cases) {
    const auto status = upgrade_error_to_status(c.error);
    EXPECT_EQ(status.code, c.code) << c.message;
    EXPECT_EQ(status.message, c.message);
    // Only the invalid-argument case carries details: the comparison demands empty details for
    // every other kind and non-empty ones for NoImageWithHash.
    EXPECT_EQ(status.details.empty(), c.error.kind != Kind::NoImageWithHash) << c.message;
  }
  const auto details = upgrade_error_to_status(UpgradeError::of(Kind::NoImageWithHash)).details;
  // The general message does not say what was wrong, so the field name and the reason must both be
  // found in the details, searched here as raw text.
  EXPECT_NE(details.find("hash"), std::string::npos);
  EXPECT_NE(details.find("Firmware with a given hash does not exist"), std::string::npos);
}

class UpgradeApiTest : public UpgradeTest {
 protected:
  // The base class constructor has finished before this initializer runs, so the service is built
  // from a completely filled state.
  std::shared_ptr<api::UpgradeService> service = make_upgrade_service(state);
  web::Extensions extensions;
};

TEST_F(UpgradeApiTest, CheckRepliesWithTheNewestReleaseAtMidnightUtc) {
  auto call = [](std::shared_ptr<api::UpgradeService> s,
                 web::Extensions* ext) -> awaitable<pb::CheckForUpgradeResponse> {
    api::CallRequest<api::Empty> request{{}, api::Empty(), *ext};
    auto r = co_await s->check_for_upgrade(request);
    co_return r ? r->message : pb::CheckForUpgradeResponse();
  };
  auto response = run(call(service, &extensions));
  ASSERT_TRUE(response.has_latest_release());
  EXPECT_EQ(response.latest_release().version(), kNewest);
  // 2024-03-01 00:00:00 UTC: 1704067200 for the start of 2024 plus 60 days (31 + 29, a leap year)
  // of 86400 seconds.
  EXPECT_EQ(response.latest_release().release_date().seconds(), 1709251200);
  EXPECT_EQ(response.latest_release().release_date().nanos(), 0);
  ASSERT_EQ(response.previous_releases_size(), 1);
  EXPECT_EQ(response.previous_releases(0).version(), kMiddle);

  // No upgrade is expressed by leaving latest_release unset, so clients have to test for its
  // presence.
  EXPECT_FALSE(release_to_check_response(std::nullopt).has_latest_release());
}

TEST_F(UpgradeApiTest, DownloadOfAnUnknownHashEndsTheStreamWithTheFieldViolation) {
  auto call = [](std::shared_ptr<api::UpgradeService> s,
                 web::Extensions* ext) -> awaitable<std::vector<std::string>> {
    pb::DownloadFirmwareRequest message;
    message.set_hash("feed");
    api::CallRequest<pb::DownloadFirmwareRequest> request{{}, message, *ext};
    // The call itself succeeds even for an unknown hash; the error comes as an item of the stream.
    // Had the call failed, the empty vector returned below would not match the single expected
    // entry.
    auto reply = co_await s->download_firmware(request);
    std::vector<std::string> seen;
    if (!reply) co_return seen;
    // Reads until the stream gives no further item, so a second item after the error would also
    // make the comparison fail.
    while (auto item = co_await reply->stream->next()) {
      seen.push_back(*item ? std::string("message") : (*item).error().message);
    }
    co_return seen;
  };
  EXPECT_EQ(run(call(service, &extensions)),
            std::vector<std::string>{"Some of the fields are invalid"});
}

TEST_F(UpgradeApiTest, AutoUpgradeSettingRoundTrip) {
  auto call = [](std::shared_ptr<api::UpgradeService> s,
                 web::Extensions* ext) -> awaitable<pb::GetAutoUpgradeResponse> {
    pb::SetAutoUpgradeRequest set;
    set.set_enabled(true);
    // Values outside the expected range are accepted and normalised instead of refused: frequency
    // 7 reads back as weekly and hour 25 as 1, which is 25 - 24. The minute is never set and reads
    // back as 0.
    set.set_frequency(static_cast<pb::AutoUpgradeFrequency>(7));
    set.set_hour(25);
    api::CallRequest<pb::SetAutoUpgradeRequest> set_request{{}, set, *ext};
    auto done = co_await s->set_auto_upgrade(set_request);
    EXPECT_TRUE(done);
    api::CallRequest<api::Empty> get_request{{}, api::Empty(), *ext};
    auto got = co_await s->get_auto_upgrade(get_request);
    co_return got ? got->message : pb::GetAutoUpgradeResponse();
  };
  auto got = run(call(service, &extensions));
  EXPECT_TRUE(got.enabled());
  EXPECT_EQ(got.frequency(), pb::AUTO_UPGRADE_FREQUENCY_WEEKLY);
  EXPECT_EQ(got.hour(), 1u);
  EXPECT_EQ(got.minute(), 0u);
}

}  // namespace
}  // namespace dalk::upgrade::testing
