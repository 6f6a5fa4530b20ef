// The HTTP side against the real server with real clients (curl, nghttp).

#include "test_support.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/testing/time_scale.hpp"
#include "../src/http_side.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <regex>
#include <thread>

namespace dalk::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kIndex = "<!doctype html><html><body>application page</body></html>\n";
const std::string kConnect = "<!doctype html><html><body>connect page</body></html>\n";
const std::string kAppJs = "console.log('the application script, long enough to compress');\n";
const std::string kSecret = "top secret outside the web root\n";

// Status line, lower-cased header names and the body of a `curl -si` answer.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

Answer parse(const std::string& raw) {
  Answer answer;
  auto head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  answer.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  auto space = line.find(' ');
  if (space != std::string::npos) answer.status = std::atoi(line.c_str() + space + 1);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = line.substr(colon + 2);
  }
  return answer;
}

class WebHttpSide : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    root_ = dir_->path() / "www";
    write_file(root_ / "index.html", kIndex);
    write_file(root_ / "index-connect.html", kConnect);
    write_file(root_ / "README", "no extension\n");
    write_file(root_ / "data.xyz", "unknown extension\n");
    write_file(root_ / "assets/app.js", kAppJs);
    write_file(root_ / "assets/js/app.js", kAppJs);
    write_file(root_ / "assets/logo.png", std::string(200, 'P'));
    write_file(root_ / "assets/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect/></svg>\n");
    write_file(root_ / "var/state.json", "{\"state\": \"a json file of the var directory\"}\n");
    write_file(dir_->path() / "secret.txt", kSecret);
    stage_file_ = dir_->path() / "stage";
    set_stage("operational");
    server_ = new TestServer(root_, {"--stage-file", stage_file_.string(), "--portal-address", "192.0.2.1"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { set_stage("operational"); }

  static void set_stage(const std::string& stage) { write_file(stage_file_, stage + "\n"); }
  static Answer get(const std::string& path, const std::string& options = "", TestServer* server = nullptr) {
    return parse(curl("-si " + options, (server != nullptr ? server : server_)->url(path)));
  }

  static TempDir* dir_;
  static fs::path root_;
  static fs::path stage_file_;
  static TestServer* server_;
};

TempDir* WebHttpSide::dir_ = nullptr;
fs::path WebHttpSide::root_;
fs::path WebHttpSide::stage_file_;
TestServer* WebHttpSide::server_ = nullptr;

TEST_F(WebHttpSide, IndexCarriesTheFileHeadersOverHttp1AndHttp2) {
  for (const std::string options : {"", "--http2-prior-knowledge"}) {
    SCOPED_TRACE(options);
    Answer a = get("/", options);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kIndex);
    EXPECT_EQ(a.header("content-type"), "text/html");
    EXPECT_EQ(a.header("content-disposition"), "inline; filename=\"index.html\"");
    EXPECT_EQ(a.header("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_TRUE(std::regex_match(a.header("last-modified"),
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
        << a.header("last-modified");
    EXPECT_TRUE(std::regex_match(a.header("etag"), std::regex("[0-9a-f]+:[0-9a-f]+:[0-9a-f]+:[0-9a-f]+")))
        << a.header("etag");
    EXPECT_EQ(a.header("content-length"), std::to_string(kIndex.size()));
  }
  // The etag's second number is the size.
  Answer a = get("/");
  auto etag = a.header("etag");
  auto first = etag.find(':');
  auto second = etag.find(':', first + 1);
  EXPECT_EQ(std::stoul(etag.substr(first + 1, second - first - 1), nullptr, 16), kIndex.size());

  std::string verbose = run("nghttp -v -t 10 " + server_->url("/") + " 2>&1");
  EXPECT_THAT(verbose, HasSubstr(":status: 200"));
  EXPECT_THAT(verbose, HasSubstr("cache-control: no-cache, no-store, must-revalidate"));
  EXPECT_THAT(verbose, HasSubstr("application page"));
}

TEST_F(WebHttpSide, FilesByRoute) {
  struct Case {
    std::string path;
    int status;
    std::string content_type;  // empty: not checked
    std::string disposition;   // empty: not checked
    std::string body;          // empty: not checked
  };
  const std::vector<Case> cases = {
      {"/assets/missing.js", 404, "", "", ""},
      {"/var/missing.json", 404, "", "", ""},
      {"/settings/display", 200, "text/html", "inline; filename=\"index.html\"", kIndex},
      {"/assets/app.js", 200, "text/javascript", "inline; filename=\"app.js\"", kAppJs},
      {"/assets/js/app.js", 200, "text/javascript", "inline; filename=\"js/app.js\"", kAppJs},
      {"/var/state.json", 200, "application/json", "", ""},
      {"/README", 200, "application/octet-stream", "", "no extension\n"},
      {"/data.xyz", 200, "application/octet-stream", "", ""},
      {"/assets/icon.svg", 200, "image/svg+xml", "", ""},
      {"//index.html", 200, "text/html", "inline; filename=\"index.html\"", kIndex},
      {"/assets/", 200, "text/html", "", kIndex},  // a directory is no file: the page
      {"/assets/app%2Ejs", 200, "text/javascript", "", kAppJs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Answer a = get(c.path);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(a.body, "");
      EXPECT_FALSE(a.has("content-type"));
      EXPECT_FALSE(a.has("etag"));
    }
    if (!c.content_type.empty()) EXPECT_EQ(a.header("content-type"), c.content_type);
    if (!c.disposition.empty()) EXPECT_EQ(a.header("content-disposition"), c.disposition);
    if (!c.body.empty()) EXPECT_EQ(a.body, c.body);
  }
  // The client-side route fallback carries the page's cache header; a file does not.
  EXPECT_EQ(get("/settings/display").header("cache-control"), "no-cache, no-store, must-revalidate");
  EXPECT_FALSE(get("/assets/app.js").has("cache-control"));
}

TEST_F(WebHttpSide, PathsLeavingTheRootAreMissingFiles) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"/assets/../../secret.txt", 404},
      {"/assets/%2e%2e/%2e%2e/secret.txt", 404},
      {"/var/..%2f..%2fsecret.txt", 404},
      {"/assets/%2fetc%2fpasswd", 404},
      {"/assets/app.js%00.png", 404},
      {"/..%2fsecret.txt", 200},       // the web-root route answers with the page
      {"/%2e%2e/secret.txt", 200},
      {"/%2Fetc%2Fpasswd", 200},
      {"/index.html%00", 200},
  };
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    Answer a = get(path, "--path-as-is");
    EXPECT_EQ(a.status, status);
    EXPECT_THAT(a.body, Not(HasSubstr("top secret")));
    EXPECT_THAT(a.body, Not(HasSubstr("root:")));
    if (status == 200) EXPECT_EQ(a.body, kIndex);
  }
  // Not valid text after decoding: 400 with a reason.
  // Overlong forms ("/" as %c0%af) and surrogates are not valid text either.
  for (const char* path : {"/assets/%ff%fe", "/assets/..%c0%af..%c0%afetc%c0%afpasswd", "/assets/%ed%a0%80"}) {
    SCOPED_TRACE(path);
    Answer bad = get(path);
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(bad.body.empty());
  }
}

TEST_F(WebHttpSide, OnlyGetAndHeadAreAnswered) {
  // (Over HTTP/2 without a body: curl 7.88 takes an answer that comes before
  // its upload has ended for a failed stream.)
  for (const std::string options : {"-d x", "--http2-prior-knowledge"}) {
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
      SCOPED_TRACE(options + " " + method);
      Answer a = get("/assets/app.js", options + " -X " + method);
      EXPECT_EQ(a.status, 405);
      EXPECT_EQ(a.header("allow"), "GET,HEAD");
      EXPECT_EQ(a.body, "");
    }
  }
  // A gRPC-looking content type in the wrong case is an HTTP request.
  Answer a = get("/orvane.dalk.web.MetadataService/GetMetadata",
                 "-X POST -H 'content-type: Application/grpc-web+proto' -d x");
  EXPECT_EQ(a.status, 405);

  // HEAD: the GET headers, no body.
  for (const std::string options : {"", "--http2-prior-knowledge"}) {
    SCOPED_TRACE(options);
    Answer head = get("/assets/app.js", options + " -I");
    Answer full = get("/assets/app.js", options);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("etag"), full.header("etag"));
    EXPECT_EQ(head.header("content-type"), full.header("content-type"));
    EXPECT_EQ(head.body, "");
  }
}

// Whether the stage is asked for on each request or taken as the platform
// keeps it (as the daemon does), the portal answers alike.
TEST_F(WebHttpSide, CaptivePortalFollowsTheStage) {
  TestServer kept(root_, {"--stage-file", stage_file_.string(), "--portal-address", "192.0.2.1",
                          "--kept-stage", "yes"},
                  dir_->path() / "kept-stage.log");
  struct Case {
    std::string stage;
    std::string path;
    std::string host;  // "" keeps curl's own; "-" sends none
    int status;
    std::string location_or_body;
  };
  const std::string to_connect = "http://192.0.2.1/init_connect";
  const std::string to_setup = "http://192.0.2.1/init_setup";
  const std::vector<Case> cases = {
      {"factory default", "/", "", 302, to_connect},
      {"factory default", "/generate_204", "connectivitycheck.gstatic.com", 302, to_connect},
      {"factory default", "/x", "probe.network", 302, to_connect},
      {"factory default", "/x", "probe.info", 302, to_connect},
      {"factory default", "/x", "probe.us", 302, to_connect},
      {"factory default", "/x", "probe.net", 302, to_connect},
      {"factory default", "/init_setup", "192.0.2.1", 302, to_connect},
      {"factory default", "/init_connect", "192.0.2.1", 200, kConnect},
      {"factory default", "/assets/app.js", "192.0.2.1", 200, kAppJs},
      {"factory default", "/x", "PROBE.COM", 200, kIndex},
      {"factory default", "/x", "probe.com:80", 200, kIndex},
      {"factory default", "/x", "probe.org", 200, kIndex},
      {"factory default", "/x", "-", 200, kIndex},
      {"device setup", "/", "", 302, to_setup},
      {"device setup", "/init_connect", "192.0.2.1", 302, to_setup},
      {"device setup", "/x", "captive.apple.com", 302, to_setup},
      {"device setup", "/init_setup", "192.0.2.1", 200, kIndex},
      {"operational", "/", "probe.com", 200, kIndex},
      {"operational", "/init_connect", "", 307, "/"},
      {"operational", "/init_setup", "", 307, "/"},
  };
  for (TestServer* server : {server_, &kept}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.stage + " " + c.path + " " + c.host + (server == &kept ? " (kept stage)" : ""));
      set_stage(c.stage);
      std::string options;
      if (c.host == "-") options = "-H 'Host:'";
      else if (!c.host.empty()) options = "-H 'Host: " + c.host + "'";
      Answer a = get(c.path, options, server);
      EXPECT_EQ(a.status, c.status);
      if (c.status == 302 || c.status == 307) {
        EXPECT_EQ(a.header("location"), c.location_or_body);
        // Where a redirect goes follows the stage: a browser that kept one
        // would loop after the next factory reset.
        EXPECT_EQ(a.header("cache-control"), "no-store");
        EXPECT_EQ(a.body, "");
      } else {
        EXPECT_EQ(a.body, c.location_or_body);
      }
      // A set-up page shown in its stage is asked for again next time: a
      // kept copy would outlive the stage.
      if (c.status == 200 && c.path.starts_with("/init_")) EXPECT_EQ(a.header("cache-control"), "no-cache");
    }
  }
}

TEST_F(WebHttpSide, CompressionIsNegotiatedAndDecodable) {
  struct Case {
    std::string accept;
    std::string encoding;  // expected content-encoding, "" for none
  };
  const std::vector<Case> cases = {
      {"gzip", "gzip"},
      {"deflate", "deflate"},
      {"br", "br"},
      {"zstd", "zstd"},
      {"x-gzip", "gzip"},
      {"gzip, deflate, br, zstd", "zstd"},
      {"gzip, deflate, br", "br"},
      {"identity;q=1, gzip;q=0.5", ""},
      {"gzip;q=0", ""},
      {"", ""},
  };
  for (const std::string options : {"", "--http2-prior-knowledge"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(options + " [" + c.accept + "]");
      std::string accept = c.accept.empty() ? "" : " -H 'Accept-Encoding: " + c.accept + "'";
      Answer raw = get("/assets/app.js", options + accept);
      EXPECT_EQ(raw.status, 200);
      EXPECT_EQ(raw.header("content-encoding"), c.encoding);
      if (!c.encoding.empty()) {
        EXPECT_EQ(raw.header("vary"), "accept-encoding");
        EXPECT_EQ(raw.header("content-length"), std::to_string(raw.body.size()));
        EXPECT_NE(raw.body, kAppJs);
        // curl decodes what it asked for.
        Answer decoded = get("/assets/app.js", options + " --compressed" + accept);
        EXPECT_EQ(decoded.body, kAppJs);
      }
    }
  }
  // The fields of one request count together; a single field is chosen
  // from alone again afterwards.
  EXPECT_EQ(get("/assets/app.js", "-H 'Accept-Encoding: gzip;q=0.5' -H 'Accept-Encoding: br;q=0.9'")
                .header("content-encoding"),
            "br");
  EXPECT_EQ(get("/assets/app.js", "-H 'Accept-Encoding: gzip;q=0.5'").header("content-encoding"), "gzip");
  // A large file decodes whole in every encoding.
  std::string big;
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + " of a large script\n";
  write_file(root_ / "assets/big.js", big);
  for (const std::string enc : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(enc);
    std::string decoded = curl("--compressed -H 'Accept-Encoding: " + enc + "'", server_->url("/assets/big.js"));
    EXPECT_EQ(decoded.size(), big.size());
    EXPECT_TRUE(decoded == big);
  }
  // Pictures, fonts and other binary data stay as they are, except SVG;
  // empty answers are not compressed.
  EXPECT_EQ(get("/assets/logo.png", "-H 'Accept-Encoding: gzip'").header("content-encoding"), "");
  write_file(root_ / "assets/font.woff2", std::string(300, 'F'));
  write_file(root_ / "assets/blob.bin", std::string(300, 'B'));
  for (const std::string path : {"/assets/font.woff2", "/assets/blob.bin"}) {
    Answer a = get(path, "-H 'Accept-Encoding: gzip, deflate, br'");
    EXPECT_EQ(a.header("content-encoding"), "") << path;
    EXPECT_EQ(a.header("content-length"), "300") << path;
  }
  EXPECT_EQ(get("/assets/icon.svg", "-H 'Accept-Encoding: gzip'").header("content-encoding"), "gzip");
  EXPECT_EQ(get("/assets/missing.js", "-H 'Accept-Encoding: gzip'").header("content-encoding"), "");
  EXPECT_EQ(get("/x", "-X POST -H 'Accept-Encoding: gzip'").header("content-encoding"), "");
}

TEST_F(WebHttpSide, KeptFilesFollowTheDiskAndLargeFilesStreamWithTheirLength) {
  const std::string before = "the first version of a script, long enough to compress\n";
  const std::string after = "the second version, shorter\n";
  write_file(root_ / "assets/changing.js", before);
  write_file(root_ / "assets/gone.js", before);
  const std::string gzip = "--compressed -H 'Accept-Encoding: gzip'";
  EXPECT_EQ(get("/assets/changing.js").body, before);
  EXPECT_EQ(get("/assets/changing.js", gzip).body, before);
  EXPECT_EQ(get("/assets/gone.js").status, 200);

  write_file(root_ / "assets/changing.js", after);
  fs::remove(root_ / "assets/gone.js");
  // A kept copy is used for up to a second without looking at the disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Answer changed = get("/assets/changing.js");
  EXPECT_EQ(changed.body, after);
  EXPECT_EQ(changed.header("content-length"), std::to_string(after.size()));
  EXPECT_THAT(changed.header("etag"), HasSubstr(fmt::format(":{:x}:", after.size())));
  EXPECT_EQ(get("/assets/changing.js", gzip).body, after);
  EXPECT_EQ(get("/assets/gone.js").status, 404);

  // Too large to keep: read while sent, with its length announced.
  std::string big;
  for (int i = 0; big.size() < 300 * 1024; ++i) big += fmt::format("{:08x}", i * 2654435761u);
  write_file(root_ / "assets/big.dat", big);
  for (const std::string options : {"", "--http2-prior-knowledge"}) {
    SCOPED_TRACE(options);
    Answer a = get("/assets/big.dat", options);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-length"), std::to_string(big.size()));
    EXPECT_TRUE(a.body == big) << a.body.size();
  }
  // Read no faster than small windows let it go (4 KiB for the stream,
  // 16 KiB for the connection): whole and in order; three streams at once
  // share the connection's window (their bytes come interleaved).
  const std::string url = server_->url("/assets/big.dat");
  EXPECT_TRUE(run("nghttp -t 30 -w 12 -W 14 " + url) == big);
  EXPECT_EQ(run("nghttp -t 30 -w 12 -W 14 -m 3 " + url).size(), 3 * big.size());
}

// A kept file asked for without a pause is looked at again in the
// background while its copy goes on being served: a change still shows
// within about a second, and once shown it never gives way to the old
// content again.
TEST_F(WebHttpSide, AKeptFileInSteadyUseFollowsTheDisk) {
  const std::string before = "the first version of a busy file\n";
  const std::string after = "the second version of a busy file, a little longer\n";
  write_file(root_ / "assets/busy.js", before);
  std::vector<std::string> bodies;
  const auto start = std::chrono::steady_clock::now();
  bool changed = false;
  const auto until = std::chrono::milliseconds(700 + 2100 * dalk::testing::time_scale());
  while (std::chrono::steady_clock::now() - start < until) {
    if (!changed && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(700)) {
      write_file(root_ / "assets/busy.js.new", after);
      fs::rename(root_ / "assets/busy.js.new", root_ / "assets/busy.js");
      changed = true;
    }
    bodies.push_back(get("/assets/busy.js").body);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies.front(), before);
  EXPECT_EQ(bodies.back(), after);
  const auto first_new = std::find(bodies.begin(), bodies.end(), after);
  for (auto it = bodies.begin(); it != bodies.end(); ++it) {
    EXPECT_EQ(*it, it < first_new ? before : after) << "answer " << (it - bodies.begin());
  }
}

// Files are opened and read on the blocking pool: a file whose open waits
// (a FIFO without a writer: slow storage in the small) holds only its own
// request, while the server's one connection thread goes on serving.
TEST_F(WebHttpSide, AFileThatWaitsHoldsOnlyItsOwnRequest) {
  const fs::path fifo = root_ / "assets/slow.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string slow_body;
  std::thread slow([&slow_body] { slow_body = get("/assets/slow.fifo").body; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the slow request is in
  Answer other = get("/assets/missing.js");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(get("/").body, kIndex);
  std::ofstream(fifo) << "late bytes";  // lets the waiting open through
  slow.join();
  EXPECT_EQ(slow_body, "late bytes");
  fs::remove(fifo);
}

// Kept files go out from the cache as they are: on one keep-alive
// connection a HEAD sends no body bytes and the answers that follow stay
// intact, plain and encoded, and nothing of one request or answer (its
// Accept-Encoding, the page's cache header) reaches the next.
TEST_F(WebHttpSide, KeptFilesKeepTheConnectionInStep) {
  EXPECT_EQ(get("/assets/app.js").body, kAppJs);  // now kept
  const std::string raw = curl("-si -I '" + server_->url("/assets/app.js") + "' --next -si '" +
                                   server_->url("/index.html") + "' --next -si -H 'Accept-Encoding: gzip' '" +
                                   server_->url("/assets/app.js") + "' --next -si '" + server_->url("/") +
                                   "' --next -si",
                               server_->url("/assets/app.js"));
  std::vector<std::string> answers;
  for (std::size_t at = raw.find("HTTP/1.1 "); at != std::string::npos;) {
    const std::size_t next = raw.find("HTTP/1.1 ", at + 1);
    answers.push_back(raw.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(answers.size(), 5u) << raw;
  const Answer head = parse(answers[0]);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(kAppJs.size()));
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(parse(answers[1]).body, kIndex);
  const Answer encoded = parse(answers[2]);
  EXPECT_EQ(encoded.header("content-encoding"), "gzip");
  EXPECT_EQ(encoded.header("content-length"), std::to_string(encoded.body.size()));
  EXPECT_NE(encoded.body, kAppJs);
  EXPECT_EQ(parse(answers[3]).header("cache-control"), "no-cache, no-store, must-revalidate");
  const Answer plain = parse(answers[4]);
  EXPECT_EQ(plain.body, kAppJs);
  EXPECT_EQ(plain.header("content-encoding"), "");
  EXPECT_EQ(plain.header("cache-control"), "");
  EXPECT_FALSE(plain.has("vary"));

  // All three came over one connection: one peer port in their log lines.
  const std::regex line(R"(127\.0\.0\.1:(\d+) (HEAD|GET) /(assets/app\.js|index\.html) HTTP/1\.1 200)");
  server_->process().wait_output([](const std::string& out) {
    const auto head = out.rfind("HEAD /assets/app.js");
    const auto page = out.find("GET /index.html", head == std::string::npos ? out.size() : head);
    return page != std::string::npos && out.find("GET /assets/app.js", page) != std::string::npos;
  });
  const std::string log = server_->log();
  std::vector<std::string> ports;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    ports.push_back((*it)[1]);
  }
  ASSERT_GE(ports.size(), 3u);
  EXPECT_EQ(ports[ports.size() - 1], ports[ports.size() - 3]);
  EXPECT_EQ(ports[ports.size() - 2], ports[ports.size() - 3]);
}

TEST_F(WebHttpSide, AccessLogLines) {
  get("/assets/missing.js?v=2");
  get("/assets/app.js", "-I");
  set_stage("factory default");
  get("/");
  set_stage("operational");
  get("/x", "-X POST");
  get("/", "--http2-prior-knowledge");
  std::string port = std::to_string(server_->port());
  const std::string app_js_length = std::to_string(kAppJs.size());
  const std::string index_length = std::to_string(kIndex.size());
  const std::vector<std::string> patterns = {
      R"(127\.0\.0\.1:\d+ GET /assets/missing\.js\?v=2 HTTP/1\.1 404 0 - \d+\.\d{6})",
      R"(127\.0\.0\.1:\d+ HEAD /assets/app\.js HTTP/1\.1 200 )" + app_js_length + R"( - \d+\.\d{6})",
      R"(127\.0\.0\.1:\d+ GET / HTTP/1\.1 302 0 - \d+\.\d{6})",
      R"(127\.0\.0\.1:\d+ POST /x HTTP/1\.1 405 0 - \d+\.\d{6})",
      R"(127\.0\.0\.1:\d+ GET http://127\.0\.0\.1:)" + port + R"(/ HTTP/2\.0 200 )" + index_length +
          R"( - \d+\.\d{6})",
  };
  // The logger writes its lines in batches: wait for the last one.
  server_->process().wait_output([&](const std::string& out) {
    return std::regex_search(out, std::regex(patterns.back()));
  });
  std::string log = server_->log();
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(std::regex_search(log, std::regex("dalk::web::http_server: " + pattern + "\n"))) << log;
  }
}

TEST_F(WebHttpSide, ApiRequestsGetTheFallback) {
  // Native gRPC over HTTP/2, with curl and nghttp.
  Answer a = get("/orvane.dalk.web.Unknown/Call",
                 "--http2-prior-knowledge -X POST -H 'content-type: application/grpc' -H 'te: trailers'");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("grpc-status"), "12");
  EXPECT_EQ(a.header("content-type"), "application/grpc");
  EXPECT_FALSE(a.has("grpc-message"));
  EXPECT_EQ(a.body, "");

  std::string verbose = run("nghttp -v -t 10 -H 'content-type: application/grpc' -d /dev/null " +
                            server_->url("/grpc.health.v1.Health/Check") + " 2>&1");
  EXPECT_THAT(verbose, HasSubstr("grpc-status: 12"));
  EXPECT_THAT(verbose, HasSubstr(":status: 200"));

  // gRPC-Web types pass the content-type test too, over HTTP/1.1.
  for (const std::string type : {"application/grpc-web", "application/grpc-web-text+proto", "application/grpc+proto"}) {
    SCOPED_TRACE(type);
    Answer web = get("/a.B/C", "-X POST -H 'content-type: " + type + "' -d x");
    EXPECT_EQ(web.status, 200);
    EXPECT_EQ(web.header("grpc-status"), "12");
  }
  // The API side keeps out of the access log.
  EXPECT_THAT(server_->log(), Not(HasSubstr("/a.B/C")));
  EXPECT_THAT(server_->log(), Not(HasSubstr("Health/Check")));
  // Too short to be gRPC: the HTTP side.
  EXPECT_EQ(get("/a.B/C", "-X POST -H 'content-type: application/grp' -d x").status, 405);
}

// A request of the HTTP side (a file) carrying the cookie of a session the
// daemon confirmed vouches for its connection before it is answered; one
// without cookies is not asked about, and one whose session is not
// confirmed vouches for nothing.
TEST(WebHttpSideVouch, ARequestWithAConfirmedSessionVouchesForItsConnection) {
  struct Silent final : ResponseSink {
    boost::asio::awaitable<void> send_head(int, Headers&, bool) override { co_return; }
    boost::asio::awaitable<void> send_data(std::string) override { co_return; }
    boost::asio::awaitable<void> send_end(Headers) override { co_return; }
  };
  int asked = 0;
  bool vouched_when_answered = false;
  auto confirmed = [&asked](const Request& request) -> boost::asio::awaitable<bool> {
    ++asked;
    co_return *request.headers.find("cookie") == "session_id=confirmed";
  };
  std::shared_ptr<std::atomic<bool>> flag;
  Handler answer = [&](Request&, Response&) -> boost::asio::awaitable<void> {
    vouched_when_answered = flag->load();
    co_return;
  };
  const Handler layer = detail::session_vouch_layer(confirmed, answer);
  struct Case {
    const char* cookie;
    bool vouches;
    int asked;
  };
  for (const Case& c : {Case{nullptr, false, 0}, Case{"session_id=unknown", false, 1},
                        Case{"session_id=confirmed", true, 1}}) {
    SCOPED_TRACE(c.cookie == nullptr ? "no cookie" : c.cookie);
    asked = 0;
    flag = std::make_shared<std::atomic<bool>>(false);
    Request request;
    request.set_vouch_flag(flag);
    if (c.cookie != nullptr) request.headers.add("cookie", c.cookie);
    Silent sink;
    Response response(sink);
    Runtime runtime(1);
    runtime.block_on(layer(request, response), std::chrono::seconds(10));
    EXPECT_EQ(vouched_when_answered, c.vouches);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(WebHttpSideIpv6, PeerAddressInBrackets) {
  TempDir dir;
  write_file(dir.path() / "www/index.html", kIndex);
  TestServer server(dir.path() / "www", {"--address", "::1"});
  std::string body = curl("-g", "http://[::1]:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(body, kIndex);
  EXPECT_TRUE(server.process().wait_output([](const std::string& out) {
    return std::regex_search(out, std::regex(R"(dalk::web::http_server: \[::1\]:\d+ GET / HTTP/1\.1 200 )" +
                                             std::to_string(kIndex.size()) + " - "));
  })) << server.log();
}

TEST(WebHttpSideNoPortalAddress, RedirectTakesTheRequestAuthority) {
  TempDir dir;
  write_file(dir.path() / "www/index.html", kIndex);
  write_file(dir.path() / "stage", "factory default\n");
  TestServer server(dir.path() / "www", {"--stage-file", (dir.path() / "stage").string()});
  Answer h2 = parse(curl("-si --http2-prior-knowledge", server.url("/")));
  EXPECT_EQ(h2.status, 302);
  EXPECT_EQ(h2.header("location"), "http://127.0.0.1/init_connect");
  Answer h1 = parse(curl("-si", server.url("/")));
  EXPECT_EQ(h1.header("location"), "http:///init_connect");
}

}  // namespace
}  // namespace dalk::web::testing

namespace dalk::web::testing {
namespace {

TEST(WebHttpSideEmptyRoot, MissingPageIsA404WithTheCacheHeader) {
  TempDir dir;
  fs::create_directories(dir.path() / "www");
  TestServer server(dir.path() / "www");
  for (const std::string path : {"/", "/settings/display"}) {
    SCOPED_TRACE(path);
    Answer a = parse(curl("-si", server.url(path)));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.header("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(a.body, "");
  }
}

}  // namespace
}  // namespace dalk::web::testing
