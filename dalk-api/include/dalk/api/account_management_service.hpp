/*
 * Declares the account service as an abstract interface, a stub that overrides all of it, and a
 * function that makes a web::Handler from a shared implementation. The router sees only the
 * interface, so the stub and a real implementation are interchangeable. An operation added to the
 * interface needs an override in the stub as well, or the stub becomes abstract and can no longer
 * be created.
 */
#pragma once
// orvane.dalk.web.AccountManagementService: pool accounts. Behind the session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/account_management.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kAccountManagementServiceName =
    "orvane.dalk.web.AccountManagementService";

// The handler interface: one operation per method, in the schema's order.
class AccountManagementService {
 public:
  virtual ~AccountManagementService() = default;
  virtual Call<pb::AddAccountResponse> add_account(CallRequest<Empty> request) = 0;
  // The request is a bare string, while edit_account takes a message.
  virtual Call<Empty> remove_account(CallRequest<std::string> request) = 0;
  virtual Call<Empty> edit_account(CallRequest<pb::EditAccountRequest> request) = 0;
  virtual Call<pb::GetAllAccountsResponse> get_all_accounts(CallRequest<Empty> request) = 0;
  virtual Call<std::string> connect_app(CallRequest<pb::ConnectAppRequest> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubAccountManagementService : public AccountManagementService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<pb::AddAccountResponse> add_account(CallRequest<Empty> request) override;
  Call<Empty> remove_account(CallRequest<std::string> request) override;
  Call<Empty> edit_account(CallRequest<pb::EditAccountRequest> request) override;
  Call<pb::GetAllAccountsResponse> get_all_accounts(CallRequest<Empty> request) override;
  Call<std::string> connect_app(CallRequest<pb::ConnectAppRequest> request) override;
};

// The handler is passed as a shared_ptr, so the router can share ownership of it with the caller.
web::Handler account_management_service_router(std::shared_ptr<AccountManagementService> handler);

}  // namespace dalk::api
