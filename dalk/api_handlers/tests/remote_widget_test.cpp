// Remote widgets: the metadata fetch against a local widget server.

#include "../src/remote_widget.hpp"
#include "dalk/api/scene_management_service.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/http/client.hpp"
#include "handler_test_support.hpp"

namespace dalk::api_handlers {
namespace {

using namespace dalk::testing;

TEST(RemoteWidgetUrls, MetadataBesideTheWidget) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/clock", "http://h/clock/metadata"},
      {"http://h/", "http://h/metadata"},
      {"http://h", "http://h/metadata"},
      {"http://h/clock/", "http://h/clock//metadata"},
      {"http://h/x?a=1#f", "http://h/x/metadata?a=1#f"},
  };
  // A refused URL shows up as the text "error", so the failure message still names the case.
  for (const auto& [url, expected] : cases) EXPECT_EQ(metadata_url(url).value_or("error"), expected) << url;
  EXPECT_FALSE(metadata_url("mailto:someone@example.com"));
  EXPECT_FALSE(metadata_url(""));
  // The last segment of the base is replaced, so "icon.png" lands beside "metadata". A leading
  // slash starts again at the host, and a complete URL is taken as it is.
  EXPECT_EQ(resolve_reference("http://h/a/metadata", "icon.png").value_or(""), "http://h/a/icon.png");
  EXPECT_EQ(resolve_reference("http://h/a/metadata", "/i.png").value_or(""), "http://h/i.png");
  EXPECT_EQ(resolve_reference("http://h/a/metadata", "https://other/x.png").value_or(""), "https://other/x.png");
}

class RemoteWidgetTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a peer that did not start is
  // reported as a failure, not skipped.
  void SetUp() override { ASSERT_TRUE(FakePeer::instance().running()); }
  // The name sent is "ignored" so that a test can tell it from the one in the metadata. `kind` is
  // passed by pointer and stays alive because block_on finishes first.
  Checked<config::WidgetKind> convert(const std::string& url) {
    pb::WidgetKind kind;
    kind.mutable_remote_widget()->set_widget_url(url);
    kind.mutable_remote_widget()->set_name("ignored");
    return rt.block_on(convert_widget_kind(&kind, "kind"), 20s);
  }
  // Asks the peer which path it served last, query included; asking does not itself count. Call it
  // straight after the fetch in question, because a later fetch replaces the answer. A failed
  // request gives an empty string.
  std::string last_path() {
    // The base is a parameter, not a capture, so the coroutine frame owns its copy.
    auto task = [](std::string base) -> boost::asio::awaitable<std::string> {
      const http::Client client;
      http::Request request(base + "/last");
      auto r = co_await client.get(std::move(request));
      co_return r ? r->body : std::string();
    };
    return rt.block_on(task(base), 20s);
  }

  Runtime rt{4};
  // Evaluated while the test object is built, before SetUp, so the peer may start here. If it
  // failed, the port in this string is 0 and SetUp stops the test.
  std::string base = FakePeer::instance().base();
};

// The query travels with the metadata request and stays in the stored widget URL, but not in the
// icon URL, which is resolved against the metadata's address. Name and description come from the
// metadata, not from the request.
TEST_F(RemoteWidgetTest, NewRemoteWidgetFromItsMetadata) {
  auto kind = convert(base + "/clock?x=1");
  ASSERT_TRUE(kind.value) << (kind.violations.empty() ? "" : kind.violations.items()[0].description);
  const auto& widget = std::get<config::RemoteWidget>(*kind.value);
  EXPECT_EQ(widget.name, "Clock");
  EXPECT_EQ(widget.description, "A clock");
  EXPECT_EQ(widget.widget_url, base + "/clock?x=1");
  EXPECT_EQ(widget.icon_url, base + "/clock/icon.png");
  // A new widget starts with null params; none are filled in from the metadata.
  EXPECT_TRUE(widget.params.is_null());
  EXPECT_EQ(last_path(), "/clock/metadata?x=1");

  auto absolute = convert(base + "/abs");
  ASSERT_TRUE(absolute.value);
  EXPECT_EQ(std::get<config::RemoteWidget>(*absolute.value).icon_url, "https://example.com/x.png");

  // Only the empty URL is called invalid. A missing page, metadata that cannot be used and the ftp
  // address all share one general description.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "Invalid URL!"},
      {base + "/missing", "Unexpected error!"},
      {base + "/noparams", "Unexpected error!"},
      {"ftp://127.0.0.1/x", "Unexpected error!"},
  };
  for (const auto& [url, description] : failures) {
    auto failed = convert(url);
    EXPECT_FALSE(failed.value) << url;
    ASSERT_EQ(failed.violations.items().size(), 1u) << url;
    // The field is the same although convert() passes "kind" as the path, so the prefix does not
    // follow that argument.
    EXPECT_EQ(failed.violations.items()[0].field, "widget_kind.remote_widget") << url;
    EXPECT_EQ(failed.violations.items()[0].description, description) << url;
  }
}

TEST_F(RemoteWidgetTest, ParamsOfTheMetadata) {
  // The doubled slash reaches the server unchanged, as the URL table above expects.
  auto params = rt.block_on(remote_widget_params(base + "/clock/"), 20s);
  ASSERT_TRUE(params);
  EXPECT_EQ(last_path(), "/clock//metadata");
  const auto& fields = params->message.remote_widget_params().fields();
  EXPECT_EQ(fields.at("size").number_value(), 2);
  // A null inside a list survives as a null value and is not dropped, so the later elements would
  // keep their positions.
  EXPECT_EQ(fields.at("tags").list_value().values(1).kind_case(), google::protobuf::Value::kNullValue);
  EXPECT_TRUE(fields.at("deep").struct_value().fields().at("on").bool_value());
  // Compared as parsed JSON, so key order does not matter, and the 2 that a protobuf Struct stores
  // as a double still equals the integer 2.
  EXPECT_EQ(json_of(params->message.remote_widget_params()),
            nlohmann::json::parse(R"({"size":2,"tags":["a",null],"deep":{"on":true}})"));

  // Here the params message is present but has no fields, which is different from being absent.
  auto array = rt.block_on(remote_widget_params(base + "/array"), 20s);
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->message.has_remote_widget_params());
  EXPECT_EQ(array->message.remote_widget_params().fields_size(), 0);

  // The same faults as in the conversion, but answered as a status instead of a field violation:
  // an empty URL is the caller's mistake, a failed fetch is a failed precondition.
  const std::vector<std::tuple<std::string, api::Code, std::string>> failures = {
      {"", api::Code::InvalidArgument, "Invalid URL"},
      {base + "/missing", api::Code::FailedPrecondition, "Failed to get metadata"},
  };
  for (const auto& [url, code, message] : failures) {
    auto r = rt.block_on(remote_widget_params(url), 20s);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().code, code) << url;
    EXPECT_EQ(r.error().message, message) << url;
  }
}

}  // namespace
}  // namespace dalk::api_handlers
