// The API side on a real listener with the fake ubus session service:
// python3-grpcio over h2c and curl over gRPC-Web walk the login flows.
#include "dalk/testing/paths.hpp"
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <regex>
#include <thread>

#include "dalk/api/account_management_service.hpp"
#include "dalk/api/alarm_service.hpp"
#include "dalk/api/api_side.hpp"
#include "dalk/api/configuration_service.hpp"
#include "dalk/api/initial_setup_service.hpp"
#include "dalk/api/network_service.hpp"
#include "dalk/api/system_service.hpp"
#include "dalk/api/upgrade_service.hpp"
#include "dalk/api/preview_stream.hpp"
#include "dalk/api/scene_management_service.hpp"
#include "dalk/api/session_layers.hpp"
#include "dalk/openwrt/ubus_session_store.hpp"
#include "dalk/web/server.hpp"
#include "fake_platform.hpp"

namespace dalk::api {
namespace {

namespace asio = boost::asio;
using openwrt::testing::FakePlatform;
using openwrt::testing::read_text;
using openwrt::testing::write_text;

constexpr const char* kRootHash = "$1$saltsalt$Eek3Jfv5stwPBNjObSaKe1";  // "tavlo-secret"

std::atomic<int> g_previews_ended{0};

// Starts a preview whose stream ticks quickly and counts its ends.
struct PreviewingScenes : StubSceneManagementService {
  StreamCall<Empty> preview_scene(CallRequest<std::string>) override {
    StreamReply<Empty> reply;
    reply.stream = std::make_unique<PreviewStream>([] { g_previews_ended.fetch_add(1); },
                                                   std::chrono::milliseconds(100));
    co_return reply;
  }
};

// The API side served on 127.0.0.1 by a runtime of its own.
class ApiServer {
 public:
  explicit ApiServer(web::Handler api)
      : acceptor_(runtime_.executor(),
                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        stop_(runtime_.executor(), asio::steady_timer::time_point::max()) {
    web::ServerOptions options;
    options.drain_timeout = std::chrono::seconds(1);
    web::ShutdownTrigger shutdown = [this]() -> asio::awaitable<void> {
      boost::system::error_code ec;
      co_await stop_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    asio::co_spawn(runtime_.executor(), web::serve(acceptor_, std::move(api), shutdown, options),
                   [this](std::exception_ptr) { done_.set_value(); });
  }
  ~ApiServer() {
    asio::post(runtime_.executor(), [this] { stop_.cancel(); });
    done_.get_future().wait_for(std::chrono::seconds(5));
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  Runtime runtime_{2};
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer stop_;
  std::promise<void> done_;
};

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The result lines of one client run.
struct Answer {
  std::string text;
  std::string get(const std::string& key) const {
    std::smatch m;
    if (std::regex_search(text, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return m[2];
    return "<none>";
  }
  bool has(const std::string& key) const { return get(key) != "<none>"; }
};

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The session id of a Set-Cookie value.
std::string session_of(const std::string& set_cookie) {
  std::smatch m;
  if (std::regex_search(set_cookie, m, std::regex("^session_id=([^;]*)"))) return m[1];
  return "<none>";
}

class ApiEndToEnd : public ::testing::Test {
 protected:
  void start(bool password_set) {
    write_text(fake_.root() / "shadow",
               std::string("root:") + (password_set ? kRootHash : "") + ":19000:0:99999:7:::\n");
    openwrt::OpenWrtOptions options;
    options.paths = fake_.paths();
    options.read_firmware_identity = [] {
      return Result<device::FirmwareIdentity>(device::FirmwareIdentity{"2.1.0", "2", false});
    };
    auto device = std::make_shared<openwrt::OpenWrtManager>(
        time::timezone_table().at(0), std::make_shared<openwrt::testing::ScriptedWifi>(), "Tavlo",
        options);
    ApiState state;
    state.sessions = std::make_shared<openwrt::UbusSessionStore>();
    state.device = device;
    confirmed_session_ = confirmed_session_check(state.sessions, password_presence(device));
    state.services.scene_management = std::make_shared<PreviewingScenes>();
    // The services these tests only reach through the layers answer UNIMPLEMENTED.
    state.services.configuration = std::make_shared<StubConfigurationService>();
    state.services.account_management = std::make_shared<StubAccountManagementService>();
    state.services.system = std::make_shared<StubSystemService>();
    state.services.network = std::make_shared<StubNetworkService>();
    state.services.upgrade = std::make_shared<StubUpgradeService>();
    state.services.initial_setup = std::make_shared<StubInitialSetupService>();
    state.services.alarm = std::make_shared<StubAlarmService>();
    auto side = api_side(std::move(state));
    ASSERT_TRUE(side) << side.error().chain();
    server_ = std::make_unique<ApiServer>(std::move(*side));
  }

  Answer grpc(const std::string& path, std::string_view request = "",
              const std::string& cookie = "", double deadline_s = 20) {
    return Answer{run_command(
        fmt::format("/usr/bin/python3 {}/dalk-api/tests/api_client.py {} call {} '{}' '{}' {}",
                    dalk::testing::source_dir(), server_->port(), path, hex(request), cookie, deadline_s))};
  }
  Answer client(const std::string& args) {
    return Answer{run_command(fmt::format("/usr/bin/python3 {}/dalk-api/tests/api_client.py {} {}",
                                          dalk::testing::source_dir(), server_->port(), args))};
  }
  // gRPC-Web over HTTP/1.1: the response head and the body.
  std::pair<std::string, std::string> grpc_web(const std::string& path, std::string_view message,
                                               const std::string& cookie = "") {
    const auto dir = fake_.root();
    std::string framed(5, '\0');
    framed[4] = static_cast<char>(message.size());
    framed += message;
    write_text(dir / "request", framed);
    run_command(fmt::format(
        "curl -sS --max-time 20 --http1.1 -X POST -H 'content-type: application/grpc-web+proto' "
        "{} --data-binary @{} -D {} -o {} http://127.0.0.1:{}{}",
        cookie.empty() ? "" : "-H 'cookie: " + cookie + "'", (dir / "request").string(),
        (dir / "head").string(), (dir / "body").string(), server_->port(), path));
    return {read_text(dir / "head"), read_text(dir / "body")};
  }
  // The session service's methods run so far.
  std::vector<std::string> ubus_methods() const {
    std::vector<std::string> methods;
    for (const auto& call : fake_.calls_of("ubus")) methods.push_back(call.at(2));
    return methods;
  }
  std::size_t live_sessions() const {
    const auto text = read_text(fake_.state() / "ubus" / "sessions.json");
    return text.empty() ? 0 : nlohmann::json::parse(text).size();
  }

  // What the HTTP side asks of a file's request with `cookie`.
  bool file_request_vouches(const std::string& cookie) {
    web::Request request;
    request.headers.add("cookie", cookie);
    Runtime runtime(1);
    return runtime.block_on(confirmed_session_(request), std::chrono::seconds(20));
  }

  FakePlatform fake_;
  std::unique_ptr<ApiServer> server_;
  std::function<boost::asio::awaitable<bool>(const web::Request&)> confirmed_session_;
};

const std::string kProtected = "/orvane.dalk.web.ConfigurationService/GetLedSettings";
const std::string kIsAuthenticated = "/orvane.dalk.web.AuthenticationService/IsAuthenticated";
const std::string kLogin = "/orvane.dalk.web.AuthenticationService/Login";
const std::string kLogout = "/orvane.dalk.web.AuthenticationService/Logout";

std::string login_request(const std::string& password) {
  return std::string("\x0a", 1) + static_cast<char>(password.size()) + password;
}

TEST_F(ApiEndToEnd, WithoutPasswordEveryClientIsLoggedInOnceAndKeepsItsSession) {
  start(false);
  using Methods = std::vector<std::string>;
  auto first = grpc(kProtected);
  EXPECT_EQ(ubus_methods(), (Methods{"login", "set"}));  // the new session needs no lookup
  EXPECT_EQ(first.get("code"), "12") << first.text;  // reached the (stub) service
  const std::string cookie = first.get("set-cookie");
  const std::string id = session_of(cookie);
  EXPECT_EQ(id.size(), 32u) << first.text;
  EXPECT_EQ(cookie, "session_id=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");
  EXPECT_EQ(live_sessions(), 1u);

  // The cookie's holder keeps its session: renewed, not replaced.
  auto again = grpc(kIsAuthenticated, "", "session_id=" + id);
  EXPECT_EQ(again.get("reply"), "0801") << again.text;
  EXPECT_EQ(session_of(again.get("set-cookie")), id) << again.text;
  EXPECT_EQ(live_sessions(), 1u);
  EXPECT_EQ(ubus_methods(), (Methods{"login", "set"}));  // the session made moments ago needs no query

  // A stale cookie is replaced by a new session's cookie.
  auto stale = grpc(kIsAuthenticated, "", "session_id=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(stale.get("reply"), "0801") << stale.text;
  EXPECT_NE(session_of(stale.get("set-cookie")), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(session_of(stale.get("set-cookie")).size(), 32u) << stale.text;

  // Login with the empty password works while root has none.
  auto empty_login = grpc(kLogin);
  EXPECT_EQ(empty_login.get("code"), "0") << empty_login.text;
  EXPECT_EQ(session_of(empty_login.get("set-cookie")).size(), 32u) << empty_login.text;

  // Logging out ends the session; the next request gets a new one.
  auto out = grpc(kLogout, "", "session_id=" + id);
  EXPECT_EQ(out.get("code"), "0") << out.text;
  EXPECT_NE(out.get("set-cookie").find("session_id=; Path=/; Max-Age=0; Expires="),
            std::string::npos)
      << out.text;
  auto after = grpc(kProtected, "", "session_id=" + id);
  EXPECT_EQ(after.get("code"), "12") << after.text;
  EXPECT_NE(session_of(after.get("set-cookie")), id) << after.text;
}

TEST_F(ApiEndToEnd, WithPasswordLoginExtendLogoutOverH2c) {
  start(true);
  auto refused = grpc(kProtected);
  EXPECT_TRUE(ubus_methods().empty());  // no login is tried while root has a password
  EXPECT_EQ(refused.get("code"), "16") << refused.text;
  EXPECT_EQ(refused.get("message"), "Missing or invalid session");
  EXPECT_FALSE(refused.has("set-cookie")) << refused.text;
  EXPECT_EQ(grpc(kProtected, "", "theme=dark").get("code"), "16");  // not a session cookie
  EXPECT_EQ(live_sessions(), 0u);

  // The three open services and reflection answer without a session.
  EXPECT_EQ(grpc(kIsAuthenticated).get("reply"), "");
  EXPECT_EQ(grpc("/orvane.dalk.web.MetadataService/GetMetadata").get("reply"), hex("\x0a\x05"
                                                                                   "2.1.0"));
  EXPECT_EQ(grpc("/orvane.dalk.web.InitialSetupService/ScanWifi").get("code"), "12");
  auto reflect = client("reflect");
  EXPECT_EQ(reflect.get("has orvane.dalk.web.SystemService"), "True") << reflect.text;

  auto wrong = grpc(kLogin, login_request("nope"));
  EXPECT_EQ(wrong.get("code"), "16") << wrong.text;
  EXPECT_EQ(wrong.get("message"), "Incorrect username or password");
  EXPECT_FALSE(wrong.has("set-cookie"));

  auto login = grpc(kLogin, login_request("tavlo-secret"));
  ASSERT_EQ(login.get("code"), "0") << login.text;
  const std::string id = session_of(login.get("set-cookie"));
  EXPECT_EQ(login.get("set-cookie"),
            "session_id=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");
  EXPECT_EQ(login.get("reply"), hex("\x0a\x20" + id + "\x10\x90\x1c")) << login.text;

  const std::size_t before = ubus_methods().size();
  auto served = grpc(kProtected, "", "theme=dark; session_id=" + id);
  EXPECT_EQ(ubus_methods().size(), before);  // confirmed by the login moments ago
  EXPECT_EQ(served.get("code"), "12") << served.text;
  EXPECT_EQ(served.get("set-cookie"),
            "session_id=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");
  EXPECT_EQ(grpc(kIsAuthenticated, "", "session_id=" + id).get("reply"), "0801");

  // A wrong login leaves the session it came with alone.
  auto wrong_again = grpc(kLogin, login_request("nope"), "session_id=" + id);
  EXPECT_EQ(wrong_again.get("code"), "16");
  EXPECT_EQ(session_of(wrong_again.get("set-cookie")), id) << wrong_again.text;

  auto out = grpc(kLogout, "", "session_id=" + id);
  EXPECT_EQ(out.get("code"), "0") << out.text;
  EXPECT_NE(out.get("set-cookie").find("session_id=; Path=/; Max-Age=0; Expires="),
            std::string::npos)
      << out.text;
  auto gone = grpc(kProtected, "", "session_id=" + id);
  EXPECT_EQ(gone.get("code"), "16") << gone.text;
  EXPECT_FALSE(gone.has("set-cookie")) << gone.text;  // a stale cookie is left as it is
  auto stale = grpc(kIsAuthenticated, "", "session_id=" + id);
  EXPECT_EQ(stale.get("code"), "0") << stale.text;
  EXPECT_EQ(stale.get("reply"), "") << stale.text;
  auto logout_again = grpc(kLogout, "", "session_id=" + id);
  EXPECT_EQ(logout_again.get("message"), "Missing or invalid session");
}

// A file's request carrying the cookie of a session confirmed moments ago
// vouches for its connection, told without a platform query; the automatic
// login's session, a made-up one and an ended one vouch for nothing.
TEST_F(ApiEndToEnd, AFileRequestVouchesWithALoginsSessionConfirmedMomentsAgo) {
  for (const bool password_set : {true, false}) {
    SCOPED_TRACE(password_set ? "root has a password" : "the automatic login");
    server_.reset();
    start(password_set);
    auto login = grpc(kLogin, login_request(password_set ? "tavlo-secret" : ""));
    const std::string cookie = "theme=dark; session_id=" + session_of(login.get("set-cookie"));
    ASSERT_EQ(grpc(kIsAuthenticated, "", cookie).get("reply"), "0801");
    const std::size_t queries = ubus_methods().size();
    EXPECT_EQ(file_request_vouches(cookie), password_set);
    EXPECT_FALSE(file_request_vouches("session_id=0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(ubus_methods().size(), queries) << "the platform was asked";
    ASSERT_EQ(grpc(kLogout, "", cookie).get("code"), "0");
    EXPECT_FALSE(file_request_vouches(cookie)) << "ended";
  }
}

// While the platform line is full for the client's address, what the
// platform could not be asked is UNAVAILABLE: a session not yet known, the
// answer of IsAuthenticated. A session confirmed moments ago is served
// without asking, and a login with a password waits for its turn apart from
// the anonymous lookups rather than being refused with them.
TEST_F(ApiEndToEnd, ABusyPlatformIsUnavailableNotNoSession) {
  start(true);
  const std::string id = session_of(grpc(kLogin, login_request("tavlo-secret")).get("set-cookie"));
  ASSERT_EQ(id.size(), 32u);
  Runtime crowd_runtime(1);
  auto full = crowd_runtime.block_on(openwrt::testing::fill_line_for("127.0.0.1"), std::chrono::seconds(60));
  struct Case {
    std::string path;
    std::string request;
    std::string cookie;
    std::string code;
  };
  const Case cases[] = {
      {kProtected, "", "session_id=0123456789abcdef0123456789abcdef", "14"},
      {kIsAuthenticated, "", "session_id=0123456789abcdef0123456789abcdef", "14"},
      {kProtected, "", "", "16"},           // no session named: nothing to ask
      {kProtected, "", "session_id=" + id, "12"},  // reached the (stub) service
  };
  std::vector<Answer> answers;
  for (const Case& c : cases) answers.push_back(grpc(c.path, c.request, c.cookie));
  std::optional<Answer> login_while_full;
  std::atomic<bool> answered = false;
  std::thread owner([&] {
    login_while_full = grpc(kLogin, login_request("tavlo-secret"));
    answered = true;
  });
  // The line is freed once the login waits in it (or was answered).
  openwrt::PlatformLine& line = openwrt::PlatformLine::process();
  for (int i = 0; i < 2000 && !answered && line.waiting_for("127.0.0.1") <= openwrt::kPlatformWaitShare; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  crowd_runtime.block_on(openwrt::testing::free_line(full), std::chrono::seconds(60));
  owner.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].get("code"), cases[i].code) << cases[i].path << "\n" << answers[i].text;
    if (cases[i].code == "14") EXPECT_EQ(answers[i].get("message"), "Device is busy, please try again");
  }
  ASSERT_TRUE(login_while_full);
  EXPECT_EQ(login_while_full->get("code"), "0") << login_while_full->text;
}

// A login or a logout given up while it waits for its turn at a busy
// platform (here by its deadline) leaves the line at once, so that callers
// giving up by the thousand do not fill it, and never reaches the session
// service; the next call is served.
TEST_F(ApiEndToEnd, ACallGivenUpWhileItWaitsLeavesTheLine) {
  start(true);
  struct Outcome {
    std::optional<Answer> given_up;
    std::size_t most_waiting = 0;
    std::size_t left_waiting = 0;
    Answer served;
  };
  auto give_up_then_call = [this](const std::string& path, const std::string& request, const std::string& cookie) {
    Outcome o;
    Runtime crowd_runtime(1);
    auto full = crowd_runtime.block_on(openwrt::testing::fill_line_for("192.0.2.66"), std::chrono::seconds(60));
    openwrt::PlatformLine& line = openwrt::PlatformLine::process();
    std::atomic<bool> answered = false;
    std::thread caller([&] {
      o.given_up = grpc(path, request, cookie, 1);
      answered = true;
    });
    while (!answered) {
      o.most_waiting = std::max(o.most_waiting, line.waiting_for("127.0.0.1"));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    caller.join();
    for (int i = 0; i < 1000 && line.waiting_for("127.0.0.1") != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    o.left_waiting = line.waiting_for("127.0.0.1");
    crowd_runtime.block_on(openwrt::testing::free_line(full), std::chrono::seconds(60));
    o.served = grpc(path, request, cookie);
    return o;
  };
  auto expect_left_then_served = [](const Outcome& o) {
    ASSERT_TRUE(o.given_up);
    EXPECT_EQ(o.given_up->get("code"), "4") << o.given_up->text;
    EXPECT_EQ(o.most_waiting, 1u);
    EXPECT_EQ(o.left_waiting, 0u);
    EXPECT_EQ(o.served.get("code"), "0") << o.served.text;
  };

  const Outcome login = give_up_then_call(kLogin, login_request("tavlo-secret"), "");
  expect_left_then_served(login);
  EXPECT_EQ(ubus_methods(), (std::vector<std::string>{"login", "set"}));
  EXPECT_EQ(live_sessions(), 1u);

  // The logout given up left the session alive; the one served ended it.
  const Outcome logout = give_up_then_call(kLogout, "", "session_id=" + session_of(login.served.get("set-cookie")));
  expect_left_then_served(logout);
  const auto methods = ubus_methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "destroy"), 1) << fmt::format("{}", fmt::join(methods, " "));
  EXPECT_EQ(live_sessions(), 0u);
}

TEST_F(ApiEndToEnd, GrpcWebWithCurl) {
  start(true);
  auto [refused_head, refused_body] = grpc_web(kProtected, "");
  EXPECT_NE(refused_head.find("grpc-status: 16"), std::string::npos) << refused_head;
  EXPECT_EQ(refused_head.find("set-cookie"), std::string::npos) << refused_head;

  auto [login_head, login_body] = grpc_web(kLogin, login_request("tavlo-secret"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(login_head, m,
                                std::regex("set-cookie: session_id=([0-9a-f]{32}); HttpOnly; "
                                           "SameSite=Strict; Path=/; Max-Age=3600\r\n")))
      << login_head;
  const std::string id = m[1];
  const std::string reply = "\x0a\x20" + id + "\x10\x90\x1c";
  EXPECT_EQ(login_body.substr(0, 5 + reply.size()),
            std::string("\0\0\0\0", 4) + static_cast<char>(reply.size()) + reply);
  EXPECT_NE(login_body.find("grpc-status:0"), std::string::npos);

  auto [served_head, served_body] = grpc_web(kProtected, "", "session_id=" + id);
  EXPECT_NE(served_head.find("grpc-status: 12"), std::string::npos) << served_head;
  EXPECT_NE(served_head.find("set-cookie: session_id=" + id + ";"), std::string::npos)
      << served_head;

  auto [out_head, out_body] = grpc_web(kLogout, "", "session_id=" + id);
  EXPECT_NE(out_head.find("set-cookie: session_id=; Path=/; Max-Age=0; Expires="),
            std::string::npos)
      << out_head;
  EXPECT_NE(grpc_web(kProtected, "", "session_id=" + id).first.find("grpc-status: 16"),
            std::string::npos);
}

TEST_F(ApiEndToEnd, PreviewStreamsUntilTheClientLeaves) {
  start(false);
  const std::string id = session_of(grpc(kIsAuthenticated).get("set-cookie"));
  g_previews_ended = 0;
  auto out = client(
      fmt::format("stream /orvane.dalk.web.SceneManagementService/PreviewScene {} session_id={} 3",
                  hex("\x0a\x02s1"), id));
  EXPECT_NE(out.text.find("item=\nitem=\nitem=\nreceived=3"), std::string::npos) << out.text;
  for (int i = 0; i < 100 && g_previews_ended.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_previews_ended.load(), 1);
}

}  // namespace
}  // namespace dalk::api
