// The account-management service against a local stand-in for the pool.

#include "dalk/api/account_management_service.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/http/client.hpp"
#include "handler_test_support.hpp"

#include <thread>

namespace dalk::api_handlers {
namespace {

using namespace dalk::testing;
using api::AccountManagementService;
namespace pb = orvane::dalk::web;

// Builds an account with a predictable id and key, so "2" gets "key-2". The key is made from the
// id before the id is moved, and the assignment replaces whatever id create gave.
config::Account account(std::string id, std::string name) {
  config::Account a = config::Account::create(std::move(name), config::Authentication{"key-" + id});
  a.id = std::move(id);
  return a;
}

// Accounts "1", "2", "3"; pool widgets in scene "s" use account "1" twice.
config::Config with_accounts() {
  config::Config c;
  // Inserted in the order the tests expect back from the listing, which they check by index and by
  // name order.
  for (const char* id : {"1", "2", "3"}) c.accounts.insert_or_assign(id, account(id, std::string("name ") + id));
  config::Scene s = config::Scene::new_combined();
  s.id = "s";
  config::OrvanePoolWidget pool;
  pool.account_id = "1";
  // The widgets are stored under their own ids, so the two columns give two entries and a count of
  // two connected widgets for account "1".
  for (std::uint8_t col : {0, 1}) {
    config::Widget w = config::Widget::create(pool, 0, col, config::WidgetSize::Small);
    s.widgets.insert_or_assign(w.id, w);
  }
  c.scenes.insert_or_assign("s", s);
  return c;
}

// Gives each test a fresh configuration and a service on top of it, while the fake pool is one
// instance shared by them all. Tests change data through service calls, then check it through
// names() or by parsing the saved file.
class AccountServiceTest : public ::testing::Test {
 protected:
  // A fatal assertion here skips the test body, so a peer that did not start shows up as this
  // failure and not as odd pool answers.
  void SetUp() override { ASSERT_TRUE(FakePeer::instance().running()); }

  // The prefix becomes part of the pool's base address and so selects how the fake peer answers.
  // Services made here share fixture.shared, so a change made through one is seen by the others.
  std::shared_ptr<AccountManagementService> service_with_pool(const std::string& prefix) {
    AccountManagementSettings settings;
    settings.config = fixture.shared;
    settings.pool_api_base = FakePeer::instance().base() + prefix;
    return account_management_service(settings);
  }
  pb::GetAllAccountsResponse all() {
    auto r = call<api::UnaryResult<pb::GetAllAccountsResponse>>(rt, service, &AccountManagementService::get_all_accounts,
                                                                api::Empty());
    EXPECT_TRUE(r);
    return r->message;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // The reply is kept in a variable because the loop refers to accounts inside it; looping over
    // all().accounts() directly could leave those references dangling.
    const auto reply = all();
    for (const auto& a : reply.accounts()) out.push_back(a.account_name());
    return out;
  }

  Runtime rt{4};
  ConfigFixture fixture{with_accounts()};
  // Must stay below fixture: members are initialized in declaration order, and this initializer
  // reads fixture.shared.
  std::shared_ptr<AccountManagementService> service = service_with_pool("/check");
};

using EmptyResult = api::UnaryResult<api::Empty>;
using StringResult = api::UnaryResult<std::string>;

TEST_F(AccountServiceTest, ListsAccountsWithTheirWidgets) {
  const auto reply = all();
  ASSERT_EQ(reply.accounts_size(), 3);
  const auto& first = reply.accounts(0);
  EXPECT_EQ(first.id(), "1");
  EXPECT_EQ(first.account_type(), pb::ACCOUNT_TYPE_ORVANEPOOL);
  EXPECT_EQ(first.authentication().api_key(), "key-1");
  EXPECT_EQ(first.connected_widgets_size(), 2);
  // Creation times are sent in whole seconds.
  EXPECT_EQ(first.created_at().nanos(), 0);
  EXPECT_GT(first.created_at().seconds(), 0);
  EXPECT_EQ(reply.accounts(1).connected_widgets_size(), 0);
  auto added = call<api::UnaryResult<pb::AddAccountResponse>>(rt, service, &AccountManagementService::add_account,
                                                              api::Empty());
  EXPECT_EQ(added->message.default_account_type(), pb::ACCOUNT_TYPE_ORVANEPOOL);
}

// Removal does not keep the order: taking "1" out of 1, 2, 3 moves the last account into the first
// place and leaves 3, 2.
TEST_F(AccountServiceTest, RemoveMovesTheLastAccountIntoThePlace) {
  const std::string text = fixture.file_text();
  auto r = call<EmptyResult>(rt, service, &AccountManagementService::remove_account, std::string("1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(names(), (std::vector<std::string>{"name 3", "name 2"}));
  // Parses the file again to show that the removal was saved and not just made in memory.
  EXPECT_EQ(config::Config::deserialize(fixture.file_text())->accounts.size(), 2u);
  r = call<EmptyResult>(rt, service, &AccountManagementService::remove_account, std::string("1"));
  EXPECT_EQ(r.error().code, api::Code::NotFound);
  EXPECT_EQ(r.error().message, "Account not found");
  // An empty id is reported as a field violation, unlike an unknown id, which gives NotFound.
  r = call<EmptyResult>(rt, service, &AccountManagementService::remove_account, std::string());
  EXPECT_EQ(violations_of(r.error()), (Violations{{"account_id", "Invalid account ID"}}));
}

TEST_F(AccountServiceTest, EditChecksFieldsThenTheKey) {
  pb::EditAccountRequest bad;
  // The name has 51 characters to exceed the length limit; the id and authentication are left out,
  // so one reply has to report three fields together.
  bad.set_account_name(std::string(51, 'x'));
  auto r = call<EmptyResult>(rt, service, &AccountManagementService::edit_account, bad);
  EXPECT_EQ(violations_of(r.error()), (Violations{{"account_id", "Invalid account ID"},
                                                  {"account_name", "Input too long!"},
                                                  {"authentication", "Missing value!"}}));
  pb::EditAccountRequest edit;
  edit.set_id("2");
  edit.set_account_name("renamed");
  // The fields are well formed this time, so the violation comes from the pool's refusal of the
  // key.
  edit.mutable_authentication()->set_api_key("wrong-key");
  r = call<EmptyResult>(rt, service, &AccountManagementService::edit_account, edit);
  EXPECT_EQ(r.error().message, "Some of the fields are invalid");
  EXPECT_EQ(violations_of(r.error()), (Violations{{"authentication", "Invalid API key"}}));
  edit.mutable_authentication()->set_api_key("good-key");
  ASSERT_TRUE(call<EmptyResult>(rt, service, &AccountManagementService::edit_account, edit));
  const auto saved = config::Config::deserialize(fixture.file_text());
  // Name and key are both checked in the saved file, since one edit replaces them together.
  const config::Account& a = *saved->accounts.find("2");
  EXPECT_EQ(a.name, "renamed");
  EXPECT_EQ(a.authentication.api_key, "good-key");
  // Keeps the accepted key, so the unknown id is what makes the call fail.
  edit.set_id("nobody");
  EXPECT_EQ(call<EmptyResult>(rt, service, &AccountManagementService::edit_account, edit).error().code,
            api::Code::NotFound);
}

// While the pool takes its time over a key, other edits go on; an account
// removed meanwhile is not brought back by the edit.
TEST_F(AccountServiceTest, EditDoesNotHoldTheConfigurationWhileThePoolAnswers) {
  const http::Client client;
  auto peer = [&](const std::string& path) {
    // The coroutine uses the lambda's captures while it runs, so the lambda is a named local that
    // outlives block_on.
    auto get = [&client, url = FakePeer::instance().base() + path]() -> boost::asio::awaitable<std::string> {
      http::Request request(url);
      auto r = co_await client.get(std::move(request));
      // A failed request gives an empty body, which the waiting loop below treats as not held yet.
      co_return r ? r->body : std::string();
    };
    return rt.block_on(get(), 10s);
  };
  // A second service on the same configuration, whose key check stays open until the peer is told
  // to release it.
  auto held = service_with_pool("/hold");
  pb::EditAccountRequest edit;
  edit.set_id("2");
  edit.set_account_name("renamed");
  edit.mutable_authentication()->set_api_key("any-key");
  web::Extensions extensions;
  // Spawned rather than awaited, because the test has to act while this edit is still waiting for
  // the pool.
  auto pending = spawn(rt.executor(), "edit",
                       held->edit_account(api::CallRequest<pb::EditAccountRequest>{{}, edit, extensions}));
  while (peer("/held") != "yes") std::this_thread::sleep_for(10ms);

  // Runs only after the peer reports that it holds the request; otherwise the removal could come
  // before the edit reached the pool. Success here shows that the waiting edit does not block
  // other changes.
  ASSERT_TRUE(call<EmptyResult>(rt, service, &AccountManagementService::remove_account, std::string("2")));
  peer("/release");
  // The edit finds account "2" gone once the pool has answered, so it has to end in NotFound and
  // must not insert the account again.
  auto edited = rt.block_on(pending.join(), 20s);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().code, api::Code::NotFound);
  EXPECT_EQ(names(), (std::vector<std::string>{"name 1", "name 3"}));
}

TEST_F(AccountServiceTest, PoolAnswersBecomeDescriptions) {
  // Each prefix makes the peer answer with that status. 401 and 403 share one description, 502
  // reads as an outage, and other statuses are quoted with their reason. Even 204 counts as
  // unexpected, although it is a success code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/401", "Invalid API key"},
      {"/403", "Invalid API key"},
      {"/502", "Service or internet unavailable"},
      {"/204", "Unexpected response status: 204 No Content"},
      {"/404", "Unexpected response status: 404 Not Found"},
  };
  pb::ConnectAppRequest request;
  request.set_account_type(pb::ACCOUNT_TYPE_ORVANEPOOL);
  request.set_account_name("new");
  request.mutable_authentication()->set_api_key("good-key");
  for (const auto& [prefix, description] : cases) {
    // The pool address is fixed when a service is made, so each case needs its own.
    auto pool = service_with_pool(prefix);
    auto r = call<StringResult>(rt, pool, &AccountManagementService::connect_app, request);
    ASSERT_FALSE(r) << prefix;
    EXPECT_EQ(violations_of(r.error()), (Violations{{"authentication", description}})) << prefix;
  }
  // Nothing listens on port 1.
  AccountManagementSettings nowhere{fixture.shared, "http://127.0.0.1:1"};
  // A refused connection must read the same as the 502 answer above.
  auto offline = account_management_service(nowhere);
  auto r = call<StringResult>(rt, offline, &AccountManagementService::connect_app, request);
  EXPECT_EQ(violations_of(r.error()), (Violations{{"authentication", "Service or internet unavailable"}}));
  // None of the failed attempts may have added an account, so the three from the fixture remain.
  EXPECT_EQ(names().size(), 3u);

  auto connected = call<StringResult>(rt, service, &AccountManagementService::connect_app, request);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->message.size(), 36u);
  // The reply is the new account's id, and the account is listed last, at index 3 after the
  // original three.
  EXPECT_EQ(all().accounts(3).id(), connected->message);

  pb::ConnectAppRequest empty;
  r = call<StringResult>(rt, service, &AccountManagementService::connect_app, empty);
  EXPECT_EQ(violations_of(r.error()),
            (Violations{{"account_type", "Missing value!"}, {"account_name", "Missing value!"},
                        {"authentication", "Missing value!"}}));
}

TEST_F(AccountServiceTest, FailedSaveLeavesAccountsUnchanged) {
  // Has to come before the calls, so that both changes reach the save step and fail there.
  fixture.forbid_saves();
  const std::string text = fixture.file_text();
  auto r = call<EmptyResult>(rt, service, &AccountManagementService::remove_account, std::string("2"));
  EXPECT_EQ(r.error().code, api::Code::Internal);
  EXPECT_EQ(r.error().message, "Failed to save configuration");
  pb::ConnectAppRequest request;
  request.set_account_type(pb::ACCOUNT_TYPE_ORVANEPOOL);
  request.set_account_name("new");
  // A key the pool accepts, so the error can come from saving and not from the key check.
  request.mutable_authentication()->set_api_key("good-key");
  EXPECT_EQ(call<StringResult>(rt, service, &AccountManagementService::connect_app, request).error().message,
            "Failed to save configuration");
  // Checks memory as well as the file: a removal that was not undone would give "name 1", "name
  // 3", and a leftover connection would add "new".
  EXPECT_EQ(names(), (std::vector<std::string>{"name 1", "name 2", "name 3"}));
  EXPECT_EQ(fixture.file_text(), text);
}

}  // namespace
}  // namespace dalk::api_handlers
