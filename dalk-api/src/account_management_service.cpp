#include "dalk/api/account_management_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<pb::AddAccountResponse> StubAccountManagementService::add_account(CallRequest<Empty> request) {
  return answer<pb::AddAccountResponse>("add_account", request.message);
}
Call<Empty> StubAccountManagementService::remove_account(CallRequest<std::string> request) {
  return answer<Empty>("remove_account", request.message);
}
Call<Empty> StubAccountManagementService::edit_account(
    CallRequest<pb::EditAccountRequest> request) {
  return answer<Empty>("edit_account", request.message);
}
Call<pb::GetAllAccountsResponse> StubAccountManagementService::get_all_accounts(
    CallRequest<Empty> request) {
  return answer<pb::GetAllAccountsResponse>("get_all_accounts", request.message);
}
Call<std::string> StubAccountManagementService::connect_app(
    CallRequest<pb::ConnectAppRequest> request) {
  return answer<std::string>("connect_app", request.message);
}

web::Handler account_management_service_router(std::shared_ptr<AccountManagementService> handler) {
  using S = AccountManagementService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::add_account>("/orvane.dalk.web.AccountManagementService/AddAccount"),
                 method<S, &S::remove_account>(
                     "/orvane.dalk.web.AccountManagementService/RemoveAccount"),
                 method<S, &S::edit_account>(
                     "/orvane.dalk.web.AccountManagementService/EditAccount"),
                 method<S, &S::get_all_accounts>(
                     "/orvane.dalk.web.AccountManagementService/GetAllAccounts"),
                 method<S, &S::connect_app>("/orvane.dalk.web.AccountManagementService/ConnectApp"),
             })
      .handler();
}

}  // namespace dalk::api
