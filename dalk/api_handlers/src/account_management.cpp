// The account-management service: the user's pool accounts. A new or
// changed API key is proved against the pool before it is stored; every
// change is made on a copy of the document that replaces the running one
// only once it is saved.

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <utility>

#include "common.hpp"
#include "dalk/api/account_management_service.hpp"
#include "dalk/api/field_checks.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/http/client.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "http_status.hpp"
#include "scene_edits.hpp"

namespace dalk::api_handlers {

namespace {

namespace pb = orvane::dalk::web;
using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
using api::FieldViolations;
using api::UnaryResult;
using boost::asio::awaitable;

// Serves the account calls in two layers. The handlers of the class check the request fields and
// hand the parsed values to a work coroutine through run_work. That coroutine takes the write
// lock, copies the document, edits the copy, saves it and only then swaps it in, so a failure at
// any step leaves the running document as it was. Editing and connecting first prove the key with
// verify_api_key, before the write lock is taken; removal needs no key. The shared state is the
// configuration behind the settings' config handle.
api::Status account_not_found() { return api::Status(Code::NotFound, "Account not found"); }

// Why the pool refused a key, as the "authentication" field's description;
// none when the key is valid.
awaitable<std::optional<std::string>> verify_api_key(AccountManagementSettings settings, std::string api_key) {
  http::Limits limits;
  limits.total_timeout = settings.verify_timeout;
  const http::Client client(limits);
  http::Request request(settings.pool_api_base + "/user/hashrate/current");
  // The client keeps request headers to the original host across redirects,
  // so the key never reaches another host.
  request.headers.push_back("X-API-Key: " + api_key);
  // No reply at all, such as a failed connection or an expired verify_timeout, refuses the key
  // just as a bad one would: a key that cannot be proved is not stored.
  auto reply = co_await client.get(std::move(request));
  if (!reply) {
    log::warn(kAccountTarget, "Failed to get response from API endpoint: " + reply.error().chain());
    co_return std::string("Service or internet unavailable");
  }
  const long status = reply->status;
  // Only 200 accepts a key. 401 and 403 blame the key itself, 500 to 599 blame the service, and
  // anything else, 204 or 404 for instance, falls through to the last return and is refused with
  // its status in the text.
  if (status == 200) co_return std::nullopt;
  if (status == 401 || status == 403) co_return std::string("Invalid API key");
  if (status >= 500 && status <= 599) {
    log::warn(kAccountTarget, "API server error: " + status_text(status));
    co_return std::string("Service or internet unavailable");
  }
  log::warn(kAccountTarget, "Failed to verify API key with upstream service, status: " + status_text(status));
  co_return "Unexpected response status: " + status_text(status);
}

// Puts the refusal in the same form as a failed field check, so a client handles a key the pool
// rejects like a malformed one.
api::Status key_refused(std::string description) {
  return FieldViolations("authentication", std::move(description)).to_status();
}

awaitable<UnaryResult<Empty>> remove_account_work(AccountManagementSettings s, std::string id) {
  // Held until the coroutine returns, so no other writer can change the document between the copy
  // and the swap, not even while the save is awaited.
  auto guard = co_await s.config->write();
  config::ConfigFile copy = *guard;
  auto entries = entries_of(copy.config.accounts);
  // The index is looked up under the write lock and in the copy, so it matches the entries taken
  // from that same copy.
  const auto at = index_of(copy.config.accounts, id);
  if (!at) co_return failed<Empty>(account_not_found());
  // The last account takes the removed one's place.
  if (*at + 1 != entries.size()) entries[*at] = std::move(entries.back());
  // With entries A, B, C, D and B removed, D moves into slot 1 and the pop leaves A, D, C.
  // Removing D skips the move, which would assign the entry to itself, and just pops. Account
  // order is therefore not kept.
  entries.pop_back();
  assign_entries(copy.config.accounts, std::move(entries));
  if (auto status = co_await save_edited_copy(copy, kAccountTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  co_return api::empty_reply();
}

awaitable<UnaryResult<Empty>> edit_account_work(AccountManagementSettings s, std::string id, std::string name,
                                                std::string api_key) {
  {
    // An unknown id is answered without asking the pool. The inner block ends the read lock before
    // the request goes out.
    auto reader = co_await s.config->read();
    if (reader->config.accounts.find(id) == nullptr) co_return failed<Empty>(account_not_found());
  }
  // The pool may take seconds to answer: ask it before taking the write lock,
  // so other edits and readers are not held up, then look again.
  if (auto refused = co_await verify_api_key(s, api_key)) co_return failed<Empty>(key_refused(*refused));
  auto guard = co_await s.config->write();
  config::ConfigFile copy = *guard;
  // The account may have been removed while the pool was answering, so the earlier lookup proves
  // nothing here. The pointer leads into the copy and must not be used once the copy is moved.
  config::Account* account = copy.config.accounts.find(id);
  if (account == nullptr) co_return failed<Empty>(account_not_found());
  // Only the name and the key change; the id and creation time stay. The key has been checked
  // again even if the edit changes just the name.
  account->name = std::move(name);
  account->authentication.api_key = std::move(api_key);
  if (auto status = co_await save_edited_copy(copy, kAccountTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  co_return api::empty_reply();
}

awaitable<UnaryResult<std::string>> connect_app_work(AccountManagementSettings s, std::string name,
                                                     std::string api_key) {
  if (auto refused = co_await verify_api_key(s, api_key)) co_return failed<std::string>(key_refused(*refused));
  // The account is built before the lock is taken, since it depends on nothing in the document.
  config::Account account = config::Account::create(std::move(name), config::Authentication{std::move(api_key)});
  auto guard = co_await s.config->write();
  config::ConfigFile copy = *guard;
  // Inserts a copy of the account, because its id is still needed for the reply after the document
  // has been moved away.
  copy.config.accounts.insert_or_assign(account.id, account);
  if (auto status = co_await save_edited_copy(copy, kAccountTarget)) co_return failed<std::string>(*status);
  *guard = std::move(copy);
  co_return api::reply(std::move(account.id));
}

class AccountManagementServiceImpl final : public api::AccountManagementService {
 public:
  explicit AccountManagementServiceImpl(AccountManagementSettings settings) : s_(std::move(settings)) {}

  // Stores nothing, despite the name: it only tells the client which account type to offer. The
  // account itself is created by connect_app.
  Call<pb::AddAccountResponse> add_account(CallRequest<Empty>) override {
    pb::AddAccountResponse response;
    response.set_default_account_type(pb::ACCOUNT_TYPE_ORVANEPOOL);
    co_return api::reply(std::move(response));
  }

  Call<Empty> remove_account(CallRequest<std::string> request) override {
    auto id = api::parse_account_id(request.message);
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    co_return co_await run_work<Empty>("remove account", remove_account_work(s_, *id.value));
  }

  // Gathers the violations of the id, name and key before answering, so a client learns of all of
  // them at once.
  Call<Empty> edit_account(CallRequest<pb::EditAccountRequest> request) override {
    const auto& m = request.message;
    FieldViolations violations;
    auto id = api::parse_account_id(m.id());
    violations.append(id.violations);
    auto name = api::validate_account_name(m.account_name());
    violations.append(name.violations);
    // A missing authentication message is passed as null, which lets the check tell it from one
    // that is present but empty.
    auto key = api::validate_authentication(m.has_authentication() ? &m.authentication() : nullptr);
    violations.append(key.violations);
    if (!violations.empty()) co_return api::fail(violations.to_status());
    // Guards the dereferences below against a check that returned neither a violation nor a value.
    if (!id.value || !name.value || !key.value) co_return api::fail(api::unchecked_field_violations());
    co_return co_await run_work<Empty>("edit account", edit_account_work(s_, *id.value, *name.value, *key.value));
  }

  Call<pb::GetAllAccountsResponse> get_all_accounts(CallRequest<Empty>) override {
    pb::GetAllAccountsResponse response;
    {
      // The read lock covers the whole build of the response, because the loops refer to accounts
      // and widgets inside the document.
      auto config = co_await s_.config->read();
      for (const auto& [id, account] : config->config.accounts) {
        pb::Account* out = response.add_accounts();
        out->set_id(account.id);
        out->set_account_type(pb::ACCOUNT_TYPE_ORVANEPOOL);
        out->set_account_name(account.name);
        out->mutable_authentication()->set_api_key(account.authentication.api_key);
        out->mutable_created_at()->set_seconds(account.created_at.unix_seconds);
        // Links are stored on the widget side only, so each account scans the widgets of every
        // scene. Widgets of another kind give a null pointer here and are skipped.
        for (const auto& [scene_id, scene] : config->config.scenes) {
          for (const auto& [widget_id, widget] : scene.widgets) {
            const auto* pool = std::get_if<config::OrvanePoolWidget>(&widget.kind);
            if (pool != nullptr && pool->account_id == account.id) out->add_connected_widgets(widget.id);
          }
        }
      }
    }
    co_return api::reply(std::move(response));
  }

  Call<std::string> connect_app(CallRequest<pb::ConnectAppRequest> request) override {
    const auto& m = request.message;
    FieldViolations violations;
    // Any type other than this one gets the same text, whether the field was left out or set to
    // something else.
    if (m.account_type() != pb::ACCOUNT_TYPE_ORVANEPOOL) violations.add("account_type", "Missing value!");
    auto name = api::validate_account_name(m.account_name());
    violations.append(name.violations);
    auto key = api::validate_authentication(m.has_authentication() ? &m.authentication() : nullptr);
    violations.append(key.violations);
    if (!violations.empty()) co_return api::fail(violations.to_status());
    if (!name.value || !key.value) co_return api::fail(api::unchecked_field_violations());
    co_return co_await run_work<std::string>("connect app", connect_app_work(s_, *name.value, *key.value));
  }

 private:
  // Passed by value to the work coroutines, so each has its own settings while it is suspended.
  AccountManagementSettings s_;
};

}  // namespace

std::shared_ptr<api::AccountManagementService> account_management_service(AccountManagementSettings settings) {
  return std::make_shared<AccountManagementServiceImpl>(std::move(settings));
}

}  // namespace dalk::api_handlers
