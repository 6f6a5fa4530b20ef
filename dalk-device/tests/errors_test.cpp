/*
 * Pins the exact wording of device errors, states, MAC addresses and cookies, so a changed prefix,
 * separator or escape fails here.
 */
#include <dalk/device/device_state.hpp>
#include <dalk/device/manager_error.hpp>
#include <dalk/device/session_store.hpp>
#include <dalk/device/wifi.hpp>

#include <gtest/gtest.h>

namespace dalk::device {
namespace {

TEST(ManagerErrorText, DisplayDebugAndCause) {
  // One row per ManagerError kind apart from Io, with the text expected from display(), debug()
  // and the chain of the converted error.
  struct Case {
    ManagerError error;
    const char* display;
    const char* debug;
    const char* chain;
  };
  // The second argument is the cause. chain() joins message and cause with a colon, which is why
  // the expected chain holds "System command call failed: busy" twice.
  const Error unix_held("Sys error: System command call failed: busy", Error("System command call failed: busy"));
  const Case cases[] = {
      {ManagerError::unix_error(unix_held, "Sys(Cmd(\"busy\"))"), "Sys error: System command call failed: busy",
       "Unix(Sys(Cmd(\"busy\")))",
       // Transparent: the held error's cause is the cause, no text of its own.
       "Sys error: System command call failed: busy: System command call failed: busy"},
      {ManagerError::shadow_file(Error("Wrong format of shadow file line"), "Io(\"Wrong format of shadow file line\")"),
       "Wrong format of shadow file line", "ShadowFile(Io(\"Wrong format of shadow file line\"))",
       "Wrong format of shadow file line"},
      {ManagerError::wifi_not_present(), "Wi-Fi is not present", "WifiNotPresent", "Wi-Fi is not present"},
      {ManagerError::initial_setup_wifi_ap("x"), "Cannot configure WiFi AP for initial setup: x",
       "InitialSetupWifiAp(\"x\")", "Cannot configure WiFi AP for initial setup: x"},
      {ManagerError::wifi_error("say \"hi\"\n"), "Wrong password or other error: say \"hi\"\n",
       "WifiError(\"say \\\"hi\\\"\\n\")", "Wrong password or other error: say \"hi\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // For the kinds that to_error() rebuilds there is no cause, so the chain equals the display
    // text.
    EXPECT_EQ(c.error.to_error().chain(), c.chain);
  }
}

TEST(SetupApErrorText, EachCase) {
  EXPECT_EQ(SetupApError::not_supported().display(), "Initial setup is not supported");
  EXPECT_EQ(SetupApError::unexpected("boom").display(), "Unexpected error during initial setup. boom");
  EXPECT_EQ(SetupApError::wifi_connection_failed("bad").display(), "Connection to wifi was not successful. bad");
}

TEST(DeviceModelText, StatesMacsAndCookies) {
  EXPECT_EQ(to_string(DeviceState::FactoryDefault), "factory default");
  EXPECT_EQ(to_string(DeviceState::DeviceSetup), "device setup");
  EXPECT_EQ(to_string(DeviceState::Operational), "operational");
  // Small bytes check the zero padding, and 160, 171 and 255 the lowercase letters. The extra
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ((MacAddr{{0, 1, 2, 160, 171, 255}}).fmt(), "00:01:02:a0:ab:ff");
  // A name near the end of the table shows a shift caused by an entry added or dropped before it.
  EXPECT_EQ(debug_name(WifiEncryption::Wpa2_3), "Wpa2_3");
  // A default cookie has an empty value and zero age, the form that clears a session cookie;
  // HttpOnly and SameSite are left out because neither is set.
  session::SessionCookie cleared;
  EXPECT_EQ(cleared.set_cookie_value(), "session_id=; Path=/; Max-Age=0");
}

}  // namespace
}  // namespace dalk::device
