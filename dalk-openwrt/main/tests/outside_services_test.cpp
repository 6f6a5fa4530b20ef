// The daemon in the device sandbox against the sample outside services
// (sandbox/sample-services): outside_services_probe.py starts it, lets it
// fetch and reports the UI's globals and widget rows (ui-state.json), the
// requests the services saw and the log.
#include "dalk/testing/paths.hpp"
#include "sandbox_fixture.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>

namespace dalk::openwrt {
namespace {

using nlohmann::json;
using testing::field;

const std::map<std::string, std::pair<int, int>> kPixels = {
    {"small", {317, 238}}, {"medium", {638, 238}}, {"large", {638, 480}}, {"full", {1280, 480}}};

// Widget rows of every scene by widget id.
std::map<std::string, json> rows_by_id(const json& ui_state) {
  std::map<std::string, json> out;
  for (const json& scene : ui_state.value("scenes", json::array())) {
    for (const json& widget : scene.value("widgets", json::array())) out[widget.value("id", "")] = widget;
  }
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool shows_picture(const json& picture) {
  return picture.is_object() && picture.value("width", 0) > 0 && !picture.value("blank", true);
}

// The paths the sample services were asked for.
std::vector<std::string> requested(const json& report, const std::string& method = "GET") {
  std::vector<std::string> out;
  for (const json& r : report.value("requests", json::array())) {
    if (r.value("method", "") == method) out.push_back(r.value("path", ""));
  }
  return out;
}

std::size_t count(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
}

// Whether one line of `log` holds every one of `parts`.
bool has_line(const std::string& log, const std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = std::min(log.find('\n', start), log.size());
    const std::string_view line(log.data() + start, end - start);
    if (std::all_of(parts.begin(), parts.end(), [line](const std::string& p) { return line.find(p) != line.npos; }))
      return true;
    start = end + 1;
  }
  return false;
}

TEST_F(SandboxTest, EveryWidgetKindAtEverySizeCarriesDataAfterTheFirstFetch) {
  const json r = probe("outside_services_probe.py", {}, {"rows"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_TRUE(r.value("alive", false)) << log;
  ASSERT_TRUE(r.contains("ui_state") && r["ui_state"].is_object()) << "no ui-state.json\n" << log;

  // The network statistics of the display tasks.
  const json& g = field(r["ui_state"], "globals");
  for (const auto& [global, text] : std::vector<std::pair<std::string, std::string>>{
           {"BtcPriceInfo", "price_text"}, {"BtcPriceInfo", "change_text"},
           {"BlockHeightInfo", "height_text"}, {"BlockHeightInfo", "timestamp_text"},
           {"DifficultyInfo", "difficulty_text"}, {"DifficultyInfo", "block_epoch_text"},
           {"HashrateInfo", "hashrate_text"}, {"HashrateInfo", "revenue_text"}}) {
    const std::string value = field(g, global).value(text, "");
    EXPECT_TRUE(!value.empty() && value != "--") << global << "." << text << " = " << value;
  }

  const auto rows = rows_by_id(r["ui_state"]);
  for (const auto& [size, pixels] : kPixels) {
    SCOPED_TRACE(size);
    auto row = [&](const std::string& kind) {
      auto it = rows.find("w-" + kind + "-" + size);
      return it == rows.end() ? json::object() : it->second;
    };
    EXPECT_TRUE(shows_picture(field(field(row("ticker_btc"), "pictures"), "chart"))) << row("ticker_btc").dump();

    const json image = row("remote_image");
    EXPECT_EQ(field(image, "remote_image").value("state", -1), 3) << image.dump();  // Image
    EXPECT_EQ(field(field(image, "pictures"), "remote_image").value("width", 0), pixels.first);
    EXPECT_EQ(field(field(image, "pictures"), "remote_image").value("height", 0), pixels.second);
    EXPECT_FALSE(field(field(image, "pictures"), "remote_image").value("blank", true));

    const json chain = row("blockchain_data");
    if (size == "large" || size == "full") {
      for (const char* chart : {"difficulty_chart", "hashrate_chart"}) {
        EXPECT_TRUE(shows_picture(field(field(chain, "pictures"), chart))) << chart << " " << chain.dump();
      }
    }
    if (size == "full") {
      EXPECT_TRUE(shows_picture(field(field(chain, "pictures"), "price_chart"))) << chain.dump();
      EXPECT_NE(field(chain, "blockchain_data").value("blocks_24h_text", ""), "") << chain.dump();
    }
  }

  // Every endpoint was asked, the pool's with the account's key.
  const auto gets = requested(r);
  for (const char* path : {"/v1/price-stats", "/v2/blocks", "/v2/hashrate-stats", "/v1/difficulty-stats",
                           "/v1/price-history", "/v1/hashrate-and-difficulty-history", "/picture-small.png",
                           "/picture-full.png"}) {
    EXPECT_GE(count(gets, path), 1U) << path;
  }
  EXPECT_EQ(r["exit_status"], 0);
}

// Waits for the widget task dispatcher to start the pool and remote widget
// tasks (the daemon does not start them yet).
TEST_F(SandboxTest, PoolAndRemoteWidgetsCarryDataAndSurviveBadPeers) {
  const json r = probe("outside_services_probe.py", {}, {"rows"});
  ASSERT_TRUE(r.contains("ui_state") && r["ui_state"].is_object()) << r.value("log", "");
  const auto rows = rows_by_id(r["ui_state"]);
  for (const auto& [size, pixels] : kPixels) {
    SCOPED_TRACE(size);
    const json widget = rows.count("w-remote_widget-" + size) ? rows.at("w-remote_widget-" + size) : json::object();
    EXPECT_EQ(field(widget, "remote_widget").value("state", -1), 3) << widget.dump();
    EXPECT_TRUE(shows_picture(field(field(widget, "pictures"), "remote_widget_image")));
    const json pool = rows.count("w-orvane_pool-" + size) ? rows.at("w-orvane_pool-" + size) : json::object();
    EXPECT_EQ(field(pool, "pool").value("account_name", ""), "Sample farm") << pool.dump();
    EXPECT_FALSE(field(pool, "pool").value("current_hashrate_text", "").empty());
  }
  EXPECT_GE(count(requested(r, "POST"), "/bands/invoke"), 1U);
  for (const json& req : r["requests"]) {
    if (req.value("path", "").find("/user/") != std::string::npos) EXPECT_TRUE(req.value("api_key", false));
  }

  const json bad = probe("outside_services_probe.py", {}, {"bad-peers"});
  const std::string log = bad.value("log", "");
  for (const char* text : {"Failed to initialize image decoder", "Failed to parse user current hashrate JSON response"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
  // Cursors handed out again end the paging instead of looping on it: at
  // most three pages a widget (first, second, the cursor seen again).
  const auto gets = requested(bad);
  EXPECT_GE(count(gets, "/pool/v2/user/hashrate/history"), 1U);
  EXPECT_LE(count(gets, "/pool/v2/user/hashrate/history"), 8U * 3U);
  EXPECT_LE(count(gets, "/pool/v2/user/workers/history"), 8U * 2U);
  EXPECT_TRUE(bad.value("alive", false)) << log;
}

// The big-chart pool face at full size: the fetched history window gives
// five time labels, the sample pool's payouts in it give markers, and the
// frame shows the labels under the chart.
TEST_F(SandboxTest, BigChartPoolWidgetShowsItsTimeAxisAndPayouts) {
  const json r = probe("outside_services_probe.py", {}, {"pool-chart"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("alive", false)) << log;
  const json& pool = r["pool"];
  EXPECT_EQ(pool.value("time_axis_labels", json::array()).size(), 5U) << pool.dump();
  EXPECT_EQ(pool.value("hashrate_axis_labels", json::array()).size(), 3U) << pool.dump();
  const json markers = pool.value("payout_markers", json::array());
  // A payout every six hours over the last day.
  EXPECT_GE(markers.size(), 3U) << pool.dump();
  for (const json& marker : markers) {
    EXPECT_GE(marker.value("position", -1.0), 0.0) << marker.dump();
    EXPECT_LE(marker.value("position", 101.0), 100.0) << marker.dump();
  }
  EXPECT_GT(r.value("time_row_light", 0), 0) << "no time labels under the chart in the frame";
}

// Picture services that answer what would take far more memory to show
// than the widget's pixels: a 5700 x 5700 PNG of a few hundred KB, and
// vector pictures that claim exactly the slot's size (30 MiB of tiny
// squares, or 20 KB gzipped). Both remote kinds refuse each before drawing
// it, and the daemon's peak memory stays near where the sample pictures
// leave it: it grew by half a gigabyte when the PNG was decoded whole, and
// by 800 MB (plain) and 165 MB (gzipped) when the vector pictures were
// drawn, and by some 95 MB a widget while the plain one's 30 MiB body was
// read whole before it was refused: it is dropped at its first bytes now.
// Then pictures of exactly the slot's size whose metadata costs
// the decoder far more than their pixels: a PNG with ten text chunks that
// inflate to 7.9 MB each (shown at a peak of 850 MB when it was read whole)
// and an animated WebP of 640,000 one-pixel frames (310 MB while the
// decoder indexed them), and a JPEG behind 31.5 MB of comments with one
// zero byte after its first segment, which the decoder skips and reads on
// (shown at a peak of 370 MB while the check stopped at the byte). All are
// refused, and the widgets fetch again
// after their back-off: once the service serves a plain picture there,
// both show it.
TEST_F(SandboxTest, RemotePicturesTooCostlyToShowAreRefusedWithoutTakingTheirMemory) {
  const json normal = probe("outside_services_probe.py", {}, {"pictures", "picture"});
  ASSERT_TRUE(normal.value("alive", false)) << normal.value("log", "");
  ASSERT_TRUE(normal["peak_resident_kb"].is_number()) << normal.dump();
  const auto rows = [](const json& r) { return r.value("rows", json::object()); };
  const int shown = 3, failed = 4;
  EXPECT_EQ(rows(normal)["w-image"]["remote_image"].value("state", -1), shown);
  EXPECT_EQ(rows(normal)["w-widget"]["remote_widget"].value("state", -1), shown);
  RecordProperty("peak_resident_kb_sample_pictures", std::to_string(normal["peak_resident_kb"].get<long>()));

  struct Case {
    std::string path;
    std::string logged;
    long allowed_growth_kb;
    bool then_plain = false;  // then a plain picture there, which both widgets show
  };
  const std::vector<Case> cases = {
      {"huge", "err=Unexpected image dimensions: a 5700x5700 picture", 20 * 1024},
      {"svgz", "err=Failed to initialize image decoder", 20 * 1024},
      {"svg", "err=Failed to initialize image decoder", 20 * 1024},
      {"text-chunks", "err=Failed to initialize image decoder: the picture carries more than", 20 * 1024, true},
      {"frames", "err=Failed to initialize image decoder: the animation has more than", 100 * 1024, true},
      {"stray-byte", "err=Failed to decode image: byte 65539 is no marker", 20 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args{"pictures", c.path};
    if (c.then_plain) args.push_back("then-plain");
    const json r = probe("outside_services_probe.py", {}, args);
    ASSERT_TRUE(r.value("alive", false)) << r.value("log", "");
    if (c.then_plain) EXPECT_TRUE(r.value("shown_after", false)) << r.value("log", "");
    ASSERT_TRUE(r["peak_resident_kb"].is_number()) << r.dump();
    EXPECT_EQ(rows(r)["w-image"]["remote_image"].value("state", -1), failed);
    EXPECT_EQ(rows(r)["w-widget"]["remote_widget"].value("state", -1), failed);
    EXPECT_NE(r.value("log", "").find(c.logged), std::string::npos) << r.value("log", "");
    const long grown_kb = r["peak_resident_kb"].get<long>() - normal["peak_resident_kb"].get<long>();
    RecordProperty("peak_resident_kb_" + c.path, std::to_string(r["peak_resident_kb"].get<long>()));
    // For the record, beside the plain pictures' figure.
    std::printf("pictures report: %s peak %ld kB (plain pictures %ld kB)\n", c.path.c_str(),
                r["peak_resident_kb"].get<long>(), normal["peak_resident_kb"].get<long>());
    EXPECT_LT(grown_kb, c.allowed_growth_kb) << "peak resident size grew by " << grown_kb << " kB";
  }
}

// Two remote images whose picture (a valid JPEG of a hundred thousand
// empty scans, 1.4 MB, within what a body for its slot may hold) would
// cost many seconds of CPU to decode, on a daemon held to two
// CPUs as on the device: both fail as "Failed to decode image" (refused by
// their scans, now while the body arrives, or given up by their decode's
// budget), and meanwhile the API answers every call, the clock on screen
// keeps the time and SIGTERM ends the daemon within its grace. When the decodes ran whole on the workers,
// the API did not answer within 10 s, the clock stood still for as long as
// they ran (20 s and more) and SIGTERM waited for them.
TEST_F(SandboxTest, CostlyPicturesNeitherStallTheApiNorTheClockNorTheStop) {
  const json r = probe("outside_services_probe.py", {}, {"costly"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_TRUE(r.value("arrived", false)) << "the pictures never arrived\n" << log;
  for (const std::string widget : {"w-costly-0", "w-costly-1"}) {
    EXPECT_TRUE(has_line(log, {"widget_id=\"" + widget + "\"", "err=Failed to decode image"}))
        << widget << " never gave its decode up\n" << log;
  }
  const json calls = r.value("calls", json::array());
  // A call every half second or so while the decodes run.
  EXPECT_GE(calls.size(), 10U) << calls.dump();
  for (const json& call : calls) EXPECT_TRUE(call.value("answered", false)) << calls.dump();
  const json lags = r.value("clock_lags", json::array());
  ASSERT_FALSE(lags.empty());
  for (const json& lag : lags) {
    // The screen's state is written once a second: a few seconds behind is
    // a busy machine, ten a clock that stood still.
    if (lag.is_number()) EXPECT_LT(lag.get<int>(), 10 * dalk::testing::time_scale()) << lags.dump();
  }
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
  EXPECT_LT(r.value("stop_seconds", 999.0), 15.0 * dalk::testing::time_scale()) << r.value("stop_seconds", 999.0);
  RecordProperty("cpu_seconds", std::to_string(r.value("cpu_seconds", -1.0)));
  std::printf("costly report: calls %s clock lags %s stop %.1f s cpu %.1f s\n", calls.dump().c_str(), lags.dump().c_str(),
              r.value("stop_seconds", -1.0), r.value("cpu_seconds", -1.0));
}

// Two large remote images whose picture is a real 638 x 480 progressive
// JPEG, sent without its length, against the same two showing plain
// pictures:
// - behind 480 comment segments of 64 KiB (31.5 MB), which the decoder
//   would keep: refused;
// - the same with one zero byte after its first segment, which the decoder
//   skips with a warning and reads on: refused like it, where the check
//   stopped at the byte and the picture was shown at a peak of 430 MB;
// - the picture without its end marker: the check can follow it only to
//   its last byte, so it is refused once it has come whole.
// Neither widget shows a picture, and the peak stays near the plain
// pictures' (it grew by 56 MB when the comments were read whole before
// they were refused).
TEST_F(SandboxTest, JpegsTheCheckCannotFollowToTheirEndAreRefusedHoldingEachBodyOnce) {
  const json plain = probe("outside_services_probe.py", {}, {"two-images", "picture"});
  ASSERT_TRUE(plain.value("alive", false)) << plain.value("log", "");
  ASSERT_TRUE(plain["peak_resident_kb"].is_number()) << plain.dump();
  const auto picture_of = [](const json& r, const std::string& widget) {
    return field(field(field(field(r, "rows"), widget), "pictures"), "remote_image");
  };
  for (const std::string widget : {"w-image-0", "w-image-2"}) {
    EXPECT_TRUE(shows_picture(picture_of(plain, widget))) << widget << " " << plain.value("log", "");
  }
  struct Case {
    std::string stem;
    std::string logged;
    long allowed_growth_kb;
  };
  const std::vector<Case> cases = {
      {"comments", "err=Failed to initialize image decoder: the picture carries more than 256 KiB", 20 * 1024},
      {"stray-byte", "err=Failed to decode image: byte 65539 is no marker", 20 * 1024},
      {"cut-short", "err=Failed to decode image: the picture ends before its container does", 20 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const json r = probe("outside_services_probe.py", {}, {"two-images", c.stem});
    const std::string log = r.value("log", "");
    ASSERT_TRUE(r.value("alive", false)) << log;
    ASSERT_TRUE(r["peak_resident_kb"].is_number()) << r.dump();
    for (const std::string widget : {"w-image-0", "w-image-2"}) {
      const json row = field(field(field(r, "rows"), widget), "remote_image");
      EXPECT_EQ(row.value("state", -1), 4) << widget << " " << row.dump();
      EXPECT_FALSE(shows_picture(picture_of(r, widget))) << widget << " " << picture_of(r, widget).dump();
      EXPECT_TRUE(has_line(log, {"widget_id=\"" + widget + "\"", c.logged})) << widget << "\n" << log;
    }
    const long peak_kb = r["peak_resident_kb"].get<long>();
    const long grown_kb = peak_kb - plain["peak_resident_kb"].get<long>();
    RecordProperty("peak_resident_kb_" + c.stem, std::to_string(peak_kb));
    std::printf("two images report: %s peak %ld kB (plain pictures %ld kB)\n", c.stem.c_str(), peak_kb,
                plain["peak_resident_kb"].get<long>());
    EXPECT_LT(grown_kb, c.allowed_growth_kb) << "peak resident size grew by " << grown_kb << " kB";
  }
}

// Sixteen large remote images and four large remote widgets fetching at
// once at 1 MB/s, beside two real pictures. Their pictures: the real
// 638 x 480 JPEG behind 31 MB of APP3 segments (which the decoder skips)
// or followed by 31 MB after its end, its length announced or not, and
// for half the widgets a camera's photo. Each such body passed every check
// and all were shown, the daemon's peak growing by about 500 MB: each
// body may now hold what a picture for its slot needs and no more, every
// kind of metadata counts against the walk's bound, and the bodies in
// flight together stay within one budget. The padded ones fail as failed
// fetches, the real ones are shown, and the peak stays within that budget
// of what the same widgets take showing real photos.
TEST_F(SandboxTest, ManyLargePicturesFetchingAtOnceHoldNoMoreThanTheirSlotsAndOneBudget) {
  const auto picture_field = [](const std::string& widget) {
    return widget.starts_with("w-many-widget-") ? std::string("remote_widget") : std::string("remote_image");
  };
  const auto picture_name = [](const std::string& widget) {
    return widget.starts_with("w-many-widget-") ? std::string("remote_widget_image") : std::string("remote_image");
  };
  const auto shows = [&](const json& r, const std::string& widget) {
    const json row = field(field(r, "rows"), widget);
    return field(row, picture_field(widget)).value("state", -1) == 3 &&
           shows_picture(field(field(row, "pictures"), picture_name(widget)));
  };
  const json plain = run_probe("outside_services_probe.py", {}, {"many-pictures", "plain"}, std::chrono::seconds(240));
  ASSERT_TRUE(plain.value("alive", false)) << plain.value("log", "");
  ASSERT_TRUE(plain.value("settled", false)) << plain.value("log", "");
  const json plain_shows = plain.value("shows", json::object());
  for (const auto& [widget, real] : plain_shows.items()) {
    EXPECT_TRUE(shows(plain, widget)) << widget << " " << field(field(plain, "rows"), widget).dump();
  }

  const json padded = run_probe("outside_services_probe.py", {}, {"many-pictures", "padded"}, std::chrono::seconds(240));
  const std::string log = padded.value("log", "");
  ASSERT_TRUE(padded.value("alive", false)) << log;
  ASSERT_TRUE(padded.value("settled", false)) << log;
  int refused = 0;
  const json shown = padded.value("shows", json::object());
  ASSERT_EQ(shown.size(), 22U) << padded.dump();
  for (const auto& [widget, real] : shown.items()) {
    if (real.get<bool>()) {
      EXPECT_TRUE(shows(padded, widget)) << widget << " " << field(field(padded, "rows"), widget).dump();
      continue;
    }
    ++refused;
    const json row = field(field(padded, "rows"), widget);
    EXPECT_EQ(field(row, picture_field(widget)).value("state", -1), 4) << widget << " " << row.dump();
    EXPECT_FALSE(shows_picture(field(field(row, "pictures"), picture_name(widget)))) << widget;
    // Refused by its size as it arrives (at once where its length is
    // announced), by the metadata its first bytes show, or as the body that
    // needs more than the pictures being fetched leave free.
    const std::string id = "widget_id=\"" + widget + "\"";
    EXPECT_TRUE(has_line(log, {id, "err=Failed to get", "Response body exceeds"}) ||
                has_line(log, {id, "err=Failed to initialize image decoder: the picture carries more than 256 KiB"}) ||
                has_line(log, {id, "err=Failed to get", "among the pictures being fetched"}))
        << widget << "\n" << log;
  }
  EXPECT_EQ(refused, 18);

  // Servers that send large bodies slowly, or all but stall, hold about
  // what they have sent of the budget, not the most their slots allow: the
  // real pictures from a healthy server beside them are all shown while
  // they go on, not kept waiting behind them.
  const json trickle = run_probe("outside_services_probe.py", {}, {"many-pictures", "trickle"}, std::chrono::seconds(240));
  const std::string trickle_log = trickle.value("log", "");
  ASSERT_TRUE(trickle.value("alive", false)) << trickle_log;
  EXPECT_TRUE(trickle.value("settled", false)) << trickle_log;
  const json trickled = trickle.value("shows", json::object());
  ASSERT_EQ(trickled.size(), 32U) << trickle.dump();
  for (const auto& [widget, real] : trickled.items()) {
    const json row = field(field(trickle, "rows"), widget);
    if (real.get<bool>()) {
      EXPECT_TRUE(shows(trickle, widget)) << widget << " " << row.dump();
    } else {
      EXPECT_FALSE(shows_picture(field(field(row, "pictures"), picture_name(widget)))) << widget;
    }
  }

  const long plain_kb = plain["peak_resident_kb"].get<long>();
  const long padded_kb = padded["peak_resident_kb"].get<long>();
  const long trickle_kb = trickle["peak_resident_kb"].get<long>();
  RecordProperty("peak_resident_kb_real_photos", std::to_string(plain_kb));
  RecordProperty("peak_resident_kb_padded", std::to_string(padded_kb));
  RecordProperty("peak_resident_kb_trickle", std::to_string(trickle_kb));
  std::printf("many pictures report: padded peak %ld kB (real photos %ld kB), settled in %.1f s; beside slow servers "
              "peak %ld kB, every real picture shown in %.1f s\n",
              padded_kb, plain_kb, padded.value("settled_seconds", -1.0), trickle_kb,
              trickle.value("settled_seconds", -1.0));
  // The bodies' budget (32 MiB) and as much again for what decoding and
  // the transfers take beside it.
  EXPECT_LT(padded_kb - plain_kb, 64 * 1024) << "peak resident size grew by " << padded_kb - plain_kb << " kB";
  EXPECT_LT(trickle_kb - plain_kb, 64 * 1024) << "peak resident size grew by " << trickle_kb - plain_kb << " kB";
}

// Ten large images whose server sends a real picture and junk after it,
// 3.3 MB at full speed (within the slot's bound), then 2 bytes a second,
// held the bodies' budget for their whole request: real pictures from a
// home server at 500 kB/s beside them found no room, time after time. The
// share of the body that gives least is now taken back when another waits,
// never that of a real picture arriving at a useful pace: each real one
// shows within the probe's bound, the crawling ones fail as failed fetches.
TEST_F(SandboxTest, BodiesThatCrawlGiveTheirRoomToRealPicturesFromASlowServer) {
  const auto picture_field = [](const std::string& widget) {
    return widget.starts_with("w-many-widget-") ? std::string("remote_widget") : std::string("remote_image");
  };
  const auto picture_name = [](const std::string& widget) {
    return widget.starts_with("w-many-widget-") ? std::string("remote_widget_image") : std::string("remote_image");
  };
  const json r = run_probe("outside_services_probe.py", {}, {"many-pictures", "pace"}, std::chrono::seconds(150));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("alive", false)) << log;
  EXPECT_TRUE(r.value("settled", false)) << r.value("first_shown_seconds", json::object()).dump() << "\n" << log;
  const json expected = r.value("shows", json::object());
  ASSERT_EQ(expected.size(), 20U) << r.dump();
  for (const auto& [widget, real] : expected.items()) {
    const json row = field(field(r, "rows"), widget);
    const bool shown = field(row, picture_field(widget)).value("state", -1) == 3 &&
                       shows_picture(field(field(row, "pictures"), picture_name(widget)));
    EXPECT_EQ(shown, real.get<bool>()) << widget << " " << row.dump();
  }
  RecordProperty("peak_resident_kb_crawling", std::to_string(r.value("peak_resident_kb", -1L)));
  std::printf("crawling bodies report: every real picture shown in %.1f s (peak %ld kB), first shown at %s\n",
              r.value("settled_seconds", -1.0), r.value("peak_resident_kb", -1L),
              r.value("first_shown_seconds", json::object()).dump().c_str());
}

// Beside the crawling bodies above, two large images of camera photos
// whose server answers only after 7 s: a body was given its grace from
// before its request and counted as giving nothing until its first byte,
// so these were the first taken back while others waited, ahead of the
// crawlers. A body is now judged from its first byte on: both show at
// their first cycle, with no failed one before.
TEST_F(SandboxTest, APictureWhoseServerIsSlowToAnswerIsShownBesideBodiesThatCrawl) {
  const json r = run_probe("outside_services_probe.py", {}, {"many-pictures", "slow-answer"}, std::chrono::seconds(150));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("alive", false)) << log;
  EXPECT_TRUE(r.value("settled", false)) << r.value("first_shown_seconds", json::object()).dump() << "\n" << log;
  const json expected = r.value("shows", json::object());
  ASSERT_EQ(expected.size(), 22U) << r.dump();
  for (const std::string widget : {"w-many-image-late-0", "w-many-image-late-1"}) {
    ASSERT_TRUE(expected.contains(widget)) << r.dump();
    const json row = field(field(r, "rows"), widget);
    EXPECT_EQ(field(row, "remote_image").value("state", -1), 3) << widget << " " << row.dump();
    EXPECT_TRUE(shows_picture(field(field(row, "pictures"), "remote_image"))) << widget << " " << row.dump();
    EXPECT_FALSE(has_line(log, {"widget_id=\"" + widget + "\"", "err="})) << widget << "\n" << log;
  }
  std::printf("slow-to-answer pictures report: first shown at %s, every real picture shown in %.1f s\n",
              r.value("first_shown_seconds", json::object()).dump().c_str(), r.value("settled_seconds", -1.0));
}

// Animated GIFs and PNGs of 100 frames panning over a photo at exactly
// their slot's size, as browsers show them, in small and large remote
// images (their length announced) and remote widgets (sent in chunks):
// whole, each is several times what a picture of its slot may take (31 MB
// against 3.5 MB for a large image), and each was refused as "Response
// body exceeds" that; only the first frame is shown, so what it takes is
// read, and all are shown. A small image's GIF whose one frame alone is
// larger than its slot allows is still refused so.
TEST_F(SandboxTest, AnimationsOfTheirSlotsSizeShowTheirFirstFrame) {
  const json r = probe("outside_services_probe.py", {}, {"animations"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("alive", false)) << log;
  const json widgets = r.value("widgets", json::object());
  ASSERT_FALSE(widgets.empty()) << r.dump();
  for (const auto& [id, widget] : widgets.items()) {
    SCOPED_TRACE(id);
    if (id == "w-large-frame") {
      EXPECT_EQ(widget.value("state", -1), 4) << widget.dump();
      EXPECT_TRUE(has_line(log, {id, "err=Failed to get image", "Response body exceeds"})) << log;
      continue;
    }
    EXPECT_EQ(widget.value("state", -1), 3) << widget.dump() << "\n" << log;
    EXPECT_TRUE(shows_picture(widget.value("picture", json()))) << widget.dump();
  }
  std::printf("animations report: peak %ld kB\n", r.value("peak_resident_kb", 0L));
}

// A remote image served as an icon (its one entry a PNG of the widget's
// size, the directory listing 256 a side) is shown like a PNG.
TEST_F(SandboxTest, ARemoteImageServedAsAnIconIsShown) {
  const json r = probe("outside_services_probe.py", {}, {"pictures", "icon.ico"});
  ASSERT_TRUE(r.value("alive", false)) << r.value("log", "");
  const json rows = r.value("rows", json::object());
  EXPECT_EQ(rows["w-image"]["remote_image"].value("state", -1), 3) << r.value("log", "");
  EXPECT_EQ(r.value("log", "").find("Failed to initialize image decoder"), std::string::npos)
      << r.value("log", "");
}

// Every pool request fails (no answer, a 503, a page that is no JSON): both
// pool widgets show no data, "--" like the other widgets' failed figures,
// and no chart, never zeros a person would read as dead miners; a minute
// after the service answers again they show its figures.
TEST_F(SandboxTest, APoolOutageShowsNoDataAndTheWidgetsRecover) {
  const json r = run_probe("outside_services_probe.py", {}, {"pool-outage"}, std::chrono::seconds(240));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("alive", false)) << log;
  EXPECT_TRUE(r.value("outage_seen", false)) << field(r, "outage").dump();
  const json& overview = field(field(field(r, "outage"), "w-overview"), "pool");
  const json& chart = field(field(field(r, "outage"), "w-chart"), "pool");
  for (const json* pool : {&overview, &chart}) {
    EXPECT_EQ(pool->value("current_hashrate_text", ""), "--") << pool->dump();
    EXPECT_TRUE(pool->value("hashrate_axis_labels", json::array({"?"})).empty()) << pool->dump();
  }
  EXPECT_EQ(overview.value("reward_btc_text", ""), "--");
  EXPECT_EQ(overview.value("reward_usd_text", ""), "--");
  EXPECT_EQ(overview.value("next_payout_text", ""), " --");
  EXPECT_EQ(overview.value("last_payout_text", ""), "--");
  EXPECT_EQ(overview.value("payout_progress", -1.0), 0.0);
  EXPECT_EQ(field(chart, "worker_texts"), (json{{"active", "--"}, {"low", "--"}, {"offline", "--"}, {"total", "--"}}));
  EXPECT_TRUE(chart.value("worker_axis_labels", json::array({"?"})).empty()) << chart.dump();
  for (const char* id : {"w-overview", "w-chart"}) {
    for (const auto& [name, picture] : field(field(field(r, "outage"), id), "pictures").items()) {
      EXPECT_FALSE(shows_picture(picture)) << id << " " << name;
    }
  }
  // The frame: no chart line where the charts stand.
  ASSERT_FALSE(field(r, "outage_frame").empty()) << "no frame";
  EXPECT_EQ(field(r, "outage_frame").value("w-overview", -1), 0);
  EXPECT_EQ(field(r, "outage_frame").value("w-chart", -1), 0);

  ASSERT_TRUE(r.value("recovered", false)) << field(r, "after").dump();
  const json& back = field(field(field(r, "after"), "w-overview"), "pool");
  EXPECT_NE(back.value("current_hashrate_text", "--"), "--");
  EXPECT_EQ(back.value("hashrate_axis_labels", json::array()).size(), 3U);
  EXPECT_NE(back.value("next_payout_text", " --"), " --");
  ASSERT_FALSE(field(r, "after_frame").empty()) << "no frame";
  EXPECT_GT(field(r, "after_frame").value("w-overview", 0), 100);
  EXPECT_GT(field(r, "after_frame").value("w-chart", 0), 100);
}

TEST_F(SandboxTest, BadPeersAreLoggedAndTheDaemonKeepsServing) {
  const json r = probe("outside_services_probe.py", {}, {"bad-peers"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  for (const json& rule : r["rules"]) EXPECT_TRUE(rule.contains("rules")) << rule.dump();

  for (const char* text : {
           // http-error: an HTML page in place of the JSON.
           "Failed to parse Bitcoin price JSON response",
           // truncated body.
           "Failed to parse block height JSON response",
           // wrong content type.
           "Failed to parse hashrate JSON response",
           // connection dropped before an answer.
           "Failed to fetch difficulty data from API",
           // oversized body.
           "Bitcoin history",
           // slow body: the 10 s timeout runs out while it is read.
           "Failed to parse difficulty and hashrate history JSON response",
           // remote pictures: an error status, an HTML page, a body cut short.
           "Server returned an error",
           "Failed to initialize image decoder",
           "Failed to read bytes from the response",
       }) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }

  // Still serving, and it stops cleanly.
  EXPECT_TRUE(r.value("alive", false)) << log;
  EXPECT_EQ(r["http"]["status"], 0) << r["http"].dump();
  EXPECT_TRUE(r["http"]["out"].get<std::string>().ends_with("200 1.1")) << r["http"].dump();
  EXPECT_EQ(r["exit_status"], 0) << log;
}

TEST_F(SandboxTest, TheRunCommandsConfigurationShowsDataWithinAMinute) {
  const json r = probe("outside_services_probe.py",
                       {"--config", dalk::testing::source_dir() + "/sandbox/sample-services/demo-config.json"}, {"demo"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_TRUE(r.contains("ui_state") && r["ui_state"].is_object()) << log;
  auto rows = rows_by_id(r["ui_state"]);
  EXPECT_TRUE(shows_picture(rows["sample-ticker"]["pictures"]["chart"]));
  EXPECT_NE(r["ui_state"]["globals"]["BlockHeightInfo"].value("height_text", "--"), "--");
  EXPECT_NE(r["ui_state"]["globals"]["DifficultyInfo"].value("difficulty_text", "--"), "--");
  EXPECT_EQ(rows["sample-image"]["remote_image"].value("state", -1), 3);
  // No grid cell of the ticker, block height, blockchain data and remote
  // image widgets is a single colour. (The pool widget's cells, 1,2 and
  // 1,3, wait for its view and its task.)
  ASSERT_TRUE(r["cells"].is_object()) << "no frame";
  for (const char* cell : {"0,0", "0,1", "0,2", "0,3", "1,0", "1,1"}) {
    EXPECT_GT(r["cells"].value(cell, 0), 1) << cell;
  }
}

TEST_F(SandboxTest, TheUpdateIndexOffersANewerReleaseWhoseImageMatchesItsDigest) {
  const json r = probe("outside_services_probe.py", {}, {"firmware"});
  ASSERT_EQ(r.value("index_status", -1), 0) << r.dump();
  const json& releases = r["index"]["releases"];
  ASSERT_EQ(releases.size(), 2U);
  EXPECT_EQ(releases[0]["metadata"]["dalk_version"], r["running_version"]);
  const json& newest = releases[1]["metadata"];
  EXPECT_TRUE(newest["is_major"].get<bool>());
  const json& integrity = newest["assets"]["sysupgrade_emmc_stm32mp157c_uvo3_dalk1"]["integrity"];
  EXPECT_EQ(r["image_status"], 0);
  EXPECT_EQ(integrity["checksum"], r["image_sha256"]);
  EXPECT_EQ(integrity["size_bytes"], r["image_size"]);
  EXPECT_GT(r["image_size"].get<int>(), 1 << 20);
}

TEST_F(SandboxTest, AFirmwareUpdateRunsFromCheckToInstaller) {
  // The probe's own waits (start, scenes, check, download, install) add up
  // to more than the usual limit on a busy machine.
  const json r = run_probe("outside_services_probe.py", {}, {"upgrade"}, std::chrono::seconds(300));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  const json& u = r["upgrade"];
  ASSERT_EQ(u["check"]["code"], "OK") << u.dump() << "\n" << log;
  const std::string digest = u["check"].value("hash", "");
  EXPECT_EQ(digest.size(), 64U);

  // The download streams its progress up to the whole image, then the digest.
  ASSERT_EQ(u["download"]["code"], "OK") << u["download"].dump();
  const json& progress = u["download"]["progress"];
  // Progress is reported at most every so often: a local server may deliver
  // the whole image before the first report.
  if (!progress.empty()) {
    const json& last = progress.back();
    EXPECT_GT(last[1].get<double>(), 1.0);
    EXPECT_LE(last[0].get<float>(), last[1].get<float>());
  }
  // The download names the digest it computed in upper case; the index's
  // text is lower case. The upgrade compares them ignoring case.
  EXPECT_EQ(lower(u["download"].value("finished", "")), digest);
  EXPECT_EQ(lower(r.value("firmware_file_sha256", digest)), digest);

  // The digest checked, the installer is called with the downloaded image.
  EXPECT_EQ(u["upgrade"]["code"], "OK") << u["upgrade"].dump() << "\n" << log;
  bool installed = false;
  for (const json& call : r["calls"]) installed = installed || call[0] == "sysupgrade";
  EXPECT_TRUE(installed) << r["calls"].dump();

  // On the screen: the download's full bar, back to the scenes while the
  // phone waited, then the install.
  const json& screens = testing::field(r, "screens");
  EXPECT_TRUE(testing::seen_in_order(screens, {"scenes", "upgrade 1 Downloading firmware 100%...", "scenes", "upgrade 2"}))
      << screens.dump();
}

}  // namespace
}  // namespace dalk::openwrt
