#include <dalk/device/device_manager.hpp>
#include <dalk/device/neighbours.hpp>

namespace dalk::device {

Result<FirmwareIdentity> firmware_identity_unavailable() { return fail("Firmware identity not available"); }

Result<std::vector<std::uint8_t>> support_archive_unavailable(bool, std::stop_token) {
  return fail("Support archive not available");
}

boost::asio::awaitable<ManagerResult<bool>> DeviceManager::has_password() {
  // A login accepted without a password means none is set, hence the negation below; a failed
  // check stays an error and never reads as false.
  auto empty_login = co_await check_password(std::nullopt);
  if (!empty_login) co_return tl::unexpected(empty_login.error());
  co_return !*empty_login;
}

}  // namespace dalk::device
