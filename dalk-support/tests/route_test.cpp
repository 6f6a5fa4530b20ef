/*
 * Runs the support archive route in a real web server on the loopback address and reads its
 * answers through curl. Each test gives RouteServer a build callback and says whether a password
 * is set; FakeSessions then decides from the cookie, or from an empty-password login, whether the
 * request has a session. The tests cover refusal, success, a failed build, a second build at the
 * same time and a client that leaves early. The last two depend on the route's busy flag being set
 * before the build starts and cleared when its handler ends.
 */
#include "dalk/support/route.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <dalk/shared/runtime.hpp>
#include <dalk/web/server.hpp>
#include <future>
#include <regex>
#include <thread>

#include "dalk/device/session_store.hpp"
#include "helpers.hpp"

namespace dalk::support {
namespace {

namespace asio = boost::asio;
using testing::run;

// Sessions: "good" is live, "busy" cannot be looked up for a busy
// platform; the empty password logs in only while `no_password` is set.
class FakeSessions : public session::SessionStore {
 public:
  explicit FakeSessions(bool no_password) : no_password_(no_password) {}
  asio::awaitable<session::SessionResult<session::SessionCookie>> login(
      std::string password, session::Client) override {
    // Only the empty password can succeed, and only while the flag is set, which is how one fake
    // plays a device with and without a password.
    if (!password.empty() || !no_password_)
      co_return tl::unexpected(session::SessionError(session::SessionError::Kind::BadCredentials));
    co_return cookie("good");
  }
  asio::awaitable<session::SessionResult<session::SessionCookie>> extend(
      session::Handle h, session::Client) override {
    co_return cookie(h.session_id);
  }
  asio::awaitable<session::SessionResult<session::SessionCookie>> logout(session::Handle, session::Client) override {
    co_return cookie("");
  }
  asio::awaitable<session::SessionResult<void>> logout_all(session::Handle, session::Client) override {
    co_return session::SessionResult<void>{};
  }
  asio::awaitable<session::SessionResult<void>> begin_password_change() override {
    co_return session::SessionResult<void>{};
  }
  asio::awaitable<session::SessionResult<std::unique_ptr<session::PasswordCheck>>> admit_password_check(
      session::Client) override {
    co_return tl::unexpected(session::SessionError(session::SessionError::Kind::LoginThrottled));
  }
  // The cookie's value picks the outcome: "good" gives a handle, "busy" gives PlatformBusy, which
  // must reach the client as 503, and anything else, or no cookie, is SessionNotFound.
  asio::awaitable<session::SessionResult<session::Handle>> session_from_cookies(
      session::CookieList cookies, session::Client) override {
    for (const auto& [name, value] : cookies) {
      if (name == "session_id" && value == "good") co_return session::Handle{"good", true};
      if (name == "session_id" && value == "busy")
        co_return tl::unexpected(session::SessionError(session::SessionError::Kind::PlatformBusy));
    }
    co_return tl::unexpected(session::SessionError(session::SessionError::Kind::SessionNotFound));
  }

 private:
  static session::SessionCookie cookie(std::string value) {
    session::SessionCookie c;
    c.value = std::move(value);
    c.max_age_seconds = 3600;
    c.http_only = true;
    c.same_site = "Strict";
    return c;
  }
  bool no_password_;
};

class RouteServer {
 public:
  // Port 0 lets the system pick a free port, which curl later reads back from the acceptor. The
  // timer never expires by itself; cancelling it is the signal to shut down.
  RouteServer(ArchiveBuild build, bool no_password)
      : acceptor_(runtime_.executor(),
                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        stop_(runtime_.executor(), asio::steady_timer::time_point::max()) {
    web::ServerOptions options;
    options.drain_timeout = std::chrono::seconds(1);
    web::ShutdownTrigger shutdown = [this]() -> asio::awaitable<void> {
      // The cancelled wait ends in ec instead of an exception, so the trigger returns normally.
      boost::system::error_code ec;
      co_await stop_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    auto handler =
        support_archive_route(std::move(build), std::make_shared<FakeSessions>(no_password));
    // The completion handler ignores the exception, so done_ is fulfilled even when serve fails
    // and the destructor is not left waiting its full time.
    asio::co_spawn(runtime_.executor(),
                   web::serve(acceptor_, std::move(handler), shutdown, options),
                   [this](std::exception_ptr) { done_.set_value(); });
  }
  // Cancelling the timer lets serve drain for up to one second and finish. The wait for that is
  // bounded at five seconds and must come before the members that serve still uses are destroyed.
  ~RouteServer() {
    asio::post(runtime_.executor(), [this] { stop_.cancel(); });
    done_.get_future().wait_for(std::chrono::seconds(5));
  }
  // -i puts the status line and headers in the output, where the tests look for them. The extra
  // arguments follow --max-time 20, so a second --max-time among them wins.
  std::string curl(const std::string& args) const {
    return run(
        fmt::format("curl -s -i --max-time 20 {} http://127.0.0.1:{}/api/get_support_archive", args,
                    acceptor_.local_endpoint().port()));
  }

 private:
  // Declared first because the acceptor and the timer are built from its executor, and so
  // destroyed after them.
  Runtime runtime_{2};
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer stop_;
  std::promise<void> done_;
};

// The coroutine reads bytes from the lambda object, not from a copy of its own, so the returned
// build must outlive each call; the route's handler keeps it.
ArchiveBuild fixed_archive(std::string bytes) {
  return [bytes]() -> asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> {
    co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  };
}

TEST(SupportArchiveRoute, NeedsASessionWhileAPasswordIsSet) {
  RouteServer server(fixed_archive("ARCHIVE"), false);
  const std::string refused = server.curl("");
  EXPECT_NE(refused.find("HTTP/1.1 401"), std::string::npos) << refused;
  // The refusal must not carry any of the archive.
  EXPECT_EQ(refused.find("ARCHIVE"), std::string::npos);
  // A session the platform was too busy to look up is not "no session".
  const std::string unchecked = server.curl("-H 'Cookie: session_id=busy'");
  EXPECT_NE(unchecked.find("HTTP/1.1 503"), std::string::npos) << unchecked;
  EXPECT_TRUE(unchecked.ends_with("\r\n\r\nDevice is busy, please try again")) << unchecked;

  const std::string served = server.curl("-H 'Cookie: session_id=good'");
  EXPECT_NE(served.find("HTTP/1.1 200"), std::string::npos) << served;
  EXPECT_NE(served.find("content-type: application/octet-stream"), std::string::npos) << served;
  // The pattern fixes the form of the time stamp, eight digits, T and six digits, and not its
  // value, which is the current time.
  EXPECT_TRUE(std::regex_search(
      served, std::regex("content-disposition: attachment; "
                         "filename=\"support_archive__[0-9]{8}T[0-9]{6}\\+0000\\.zip\\.enc\"")))
      << served;
  EXPECT_TRUE(served.ends_with("\r\n\r\nARCHIVE")) << served;
}

TEST(SupportArchiveRoute, LogsInByItselfWhileNoPasswordIsSet) {
  RouteServer server(fixed_archive("ARCHIVE"), true);
  const std::string served = server.curl("");
  EXPECT_NE(served.find("HTTP/1.1 200"), std::string::npos) << served;
  // The session opened on the client's behalf must also be handed back as a cookie.
  EXPECT_NE(served.find("set-cookie: session_id=good"), std::string::npos) << served;
}

TEST(SupportArchiveRoute, FailedBuildIs500WithTheErrorText) {
  RouteServer server(
      []() -> asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> {
        // A build error is returned rather than thrown, and its text must show up in the answer's
        // body.
        co_return tl::unexpected(device::ManagerError::io(Error("disk gone"), "Io"));
      },
      true);
  const std::string answer = server.curl("");
  EXPECT_NE(answer.find("HTTP/1.1 500"), std::string::npos) << answer;
  EXPECT_NE(answer.find("disk gone"), std::string::npos) << answer;
}

// Two promises fix the order: started says that the first build is running, and so that the busy
// flag is set, and released holds it there until the second request has been answered.
TEST(SupportArchiveRoute, SecondBuildWhileOneRunsIsRefused) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto start = std::make_shared<std::promise<void>>();
  auto started = start->get_future();
  RouteServer server(
      [released, start]() -> asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> {
        start->set_value();
        // Named before the co_await: g++ 12 destroys a capturing lambda
        // written inside the co_await expression twice.
        auto wait_for_release = [released] { released.wait_for(std::chrono::seconds(10)); };
        co_await run_blocking(std::move(wait_for_release));
        co_return std::vector<std::uint8_t>{'Z'};
      },
      true);
  // This request blocks until the build is released, so it needs a thread of its own.
  auto first = std::async(std::launch::async, [&server] { return server.curl(""); });
  ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::string second = server.curl("");
  // Released before the checks, so the first request can finish. It must still get its 200, as the
  // refused one may not disturb it.
  release->set_value();
  EXPECT_NE(second.find("HTTP/1.1 429"), std::string::npos) << second;
  EXPECT_NE(first.get().find("HTTP/1.1 200"), std::string::npos);
}

TEST(SupportArchiveRoute, AClientThatGivesUpEndsItsBuild) {
  // The first build would run for an hour unless its handler is cancelled.
  auto builds = std::make_shared<std::atomic<int>>(0);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  RouteServer server(
      [builds, cancelled]() -> asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> {
        // Only the first build sleeps; later ones return at once, so a request that gets past the
        // busy flag is answered quickly.
        if (builds->fetch_add(1) == 0) {
          try {
            co_await sleep_for(std::chrono::hours(1));
          } catch (const boost::system::system_error&) {
            // Cancellation arrives as an exception from the sleep. It is noted and thrown on, so
            // that the route's handler unwinds and its guard clears the busy flag.
            cancelled->store(true);
            throw;
          }
        }
        co_return std::vector<std::uint8_t>{'Z'};
      },
      true);
  // Gives up after one second, long before the build could end, so no 200 may have arrived.
  const std::string given_up = server.curl("--max-time 1");
  EXPECT_EQ(given_up.find("HTTP/1.1 200"), std::string::npos) << given_up;
  std::string next;
  // The server needs a moment to notice that the client has gone, so 429 is tolerated for up to 50
  // tries, 100 ms apart.
  for (int i = 0; i < 50; ++i) {
    next = server.curl("");
    if (next.find("HTTP/1.1 429") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(next.find("HTTP/1.1 200"), std::string::npos) << next;
  // The note is stored before the flag is cleared, so once a later request has got its 200 it must
  // already be set.
  EXPECT_TRUE(cancelled->load());
}

}  // namespace
}  // namespace dalk::support
