// Renders the main window in a given state to a PNG. The state is set
// through the display controller, exactly as the daemon sets it, from
// command-line options and/or a JSON script (an array of steps such as
// {"method": "set_device_address", "address": "192.168.1.100"}).
//
// A step {"method": "tap", "x": 1270, "y": 470} taps the screen there once
// everything before it is shown (to open the offline help, for instance);
// {"method": "drag", "x": 900, "y": 240, "dx": -300} leaves a finger down
// after moving it, for a swipe in progress ("dy" moves it down, "release":
// true lifts it at the end).
//
//   dalk-display-render --out shot.png [--script steps.json]
//       [--address 192.168.1.100] [--connection access_info]
//       [--time 2025-03-05T19:05:09] [--zone Europe/Prague] [--12h]

#include "dalk/display/display_controller.hpp"
#include "dalk/display/ui/frame_renderer.hpp"
#include "dalk/display/ui/frame_sink.hpp"
#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui_platform.hpp"
#include "scene_steps.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

using nlohmann::json;
using namespace dalk::display;

// Printed after an option error. The state names repeat the keys of kConnection and kSetup and
// have to be kept in step with them.
constexpr const char* kUsage =
    "usage: dalk-display-render --out FILE.png [--script FILE.json] [--address IP]\n"
    "         [--connection access_info|connecting|connection_problem|hidden]\n"
    "         [--setup join_wifi|connecting|connected|connection_problem|restarting|access_info|ready|hidden]\n"
    "         [--time YYYY-MM-DDTHH:MM:SS] [--zone IANA-NAME] [--12h]\n";

// An error to show to the user. It does not derive from std::exception, so main needs its own
// catch clause for it; both places that catch it there return 2.
struct Failure {
  std::string message;
};

// Turns a script or option word into its enum value, and throws Failure for a word the table lacks
// rather than falling back to some state.
template <typename E>
E enum_by_name(const std::map<std::string, E>& names, const std::string& name) {
  auto it = names.find(name);
  if (it == names.end()) throw Failure{"unknown state \"" + name + "\""};
  return it->second;
}

const std::map<std::string, ConnectionState> kConnection{{"access_info", ConnectionState::AccessInfo},
                                                         {"connecting", ConnectionState::Connecting},
                                                         {"connection_problem", ConnectionState::ConnectionProblem},
                                                         {"hidden", ConnectionState::Hidden}};
const std::map<std::string, SetupState> kSetup{
    {"join_wifi", SetupState::JoinWifi},       {"connecting", SetupState::Connecting},
    {"connected", SetupState::Connected},      {"connection_problem", SetupState::ConnectionProblem},
    {"restarting", SetupState::Restarting},    {"access_info", SetupState::AccessInfo},
    {"ready", SetupState::Ready},              {"hidden", SetupState::Hidden}};
// Reached through script steps alone; unlike the two tables above, no command-line option feeds
// it.
const std::map<std::string, UpgradeState> kUpgrade{{"downloading", UpgradeState::Downloading},
                                                   {"installing", UpgradeState::Installing},
                                                   {"failed", UpgradeState::Failed},
                                                   {"finished", UpgradeState::Finished},
                                                   {"hidden", UpgradeState::Hidden}};

// Turns SceneStepError into Failure, the type main catches, so a bad time or zone ends with a
// message and exit code 2.
dalk::time::LocalDateTime local_time(const std::string& text, const std::string& zone_name) {
  try {
    return parse_local_time(text, zone_name);
  } catch (const SceneStepError& e) {
    throw Failure{e.what()};
  }
}

// Runs one step other than tap and drag, which main handles because they need the window. Values
// read with at() are required, and a missing one surfaces as a json exception that main reports as
// a bad step. The flags read through `flag` all default to true, so {"method": "set_offline"}
// alone turns offline on.
void apply(const DisplayController& display, const json& step) {
  const std::string method = step.at("method").get<std::string>();
  auto flag = [&](const char* key, bool fallback) { return step.value(key, fallback); };
  if (method == "set_device_address") {
    // Leaving out the address is meaningful: the display then gets no address, not an empty one.
    display.set_device_address(step.contains("address") ? std::optional(step["address"].get<std::string>())
                                                        : std::nullopt);
  } else if (method == "set_current_time") {
    const std::string zone = step.value("zone", std::string("Etc/GMT"));
    display.set_current_time(local_time(step.at("time").get<std::string>(), zone), zone,
                             flag("is_24_hour", true));
  } else if (method == "set_connection_state") {
    display.set_connection_state(enum_by_name(kConnection, step.at("state").get<std::string>()));
  } else if (method == "set_setup_state") {
    display.set_setup_state(enum_by_name(kSetup, step.at("state").get<std::string>()));
  } else if (method == "set_upgrade_state") {
    display.set_upgrade_state(enum_by_name(kUpgrade, step.at("state").get<std::string>()));
  } else if (method == "set_ready") {
    display.set_ready(flag("ready", true));
  } else if (method == "set_offline") {
    display.set_offline(flag("offline", true));
  } else if (method == "set_night_mode") {
    display.set_night_mode(flag("active", true));
  } else if (method == "set_wifi_ssid") {
    display.set_wifi_ssid(step.at("ssid").get<std::string>());
  } else if (method == "set_wifi_signal") {
    display.set_wifi_signal(step.at("level").get<std::uint8_t>());
  } else if (method == "set_brightness") {
    display.set_brightness(step.at("percent").get<std::uint8_t>());
  } else if (method == "set_sound_volume") {
    display.set_sound_volume(step.at("percent").get<std::uint8_t>());
  } else if (method == "set_download_progress") {
    display.set_download_progress(step.at("downloaded").get<float>(), step.at("total").get<float>());
  } else if (method == "set_alarm_screen_visible") {
    display.set_alarm_screen_visible(flag("visible", true));
  } else if (method == "set_ringing_alarm") {
    display.set_ringing_alarm(step.at("label").get<std::string>(), flag("snooze_available", true));
  } else if (method == "set_night_mode_status") {
    display.set_night_mode_status(flag("active", true), step.value("until_text", std::string()));
  } else if (method == "set_preview_scene") {
    display.set_preview_scene(step.contains("scene") ? std::optional(step["scene"].get<std::string>())
                                                     : std::nullopt);
  } else if (method == "set_btc_price") {
    // The data goes back to text so that it passes through BitcoinData::parse. The script must
    // therefore hold a payload that parser accepts, and its error chain becomes the message.
    auto data = BitcoinData::parse(step.at("data").dump());
    if (!data) throw Failure{data.error().chain()};
    display.set_btc_price(*data, separators_for(step.value("number_format", std::uint8_t{1})));
  } else {
    try {
      // The shared scene steps are tried last, so a name matched above never reaches them. A false
      // result means they did not know the method either, and it falls to the throw below.
      if (apply_scene_step(display, step)) return;
    } catch (const SceneStepError& e) {
      throw Failure{e.what()};
    }
    throw Failure{"unknown method \"" + method + "\""};
  }
}

// Shows what was posted so far (layouts included), then presses and
// releases the left button at one point, as a finger tap arrives.
void tap(ui::MainWindow& window, const json& step) {
  // Steps reach the window as posted closures. Without running them and drawing a frame first, the
  // tap would meet the window as it was before those steps.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  window.renderer().render_now();
  const QPointF at(step.at("x").get<double>(), step.at("y").get<double>());
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Qt reports the buttons still held after the event, so a release carries none while a press
    // carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers at once and leaves ownership here, so an event on the stack is enough.
    // Anything the handlers post waits for the next tap, the next drag or the final frame.
    QCoreApplication::sendEvent(&window.window(), &event);
  }
}

// Presses at one point and moves by dx sideways and dy down in 10 px steps;
// the finger stays down, so the frame shows a swipe in progress, unless
// "release" lifts it at the end.
void drag(ui::MainWindow& window, const json& step) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  window.renderer().render_now();
  const QPointF from(step.at("x").get<double>(), step.at("y").get<double>());
  const QPointF by(step.value("dx", 0.0), step.value("dy", 0.0));
  // The button argument stays LeftButton for moves as well as for press and release; `held` tells
  // them apart.
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&window.window(), &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  // The longer axis sets the count, rounded down and at least 1. A dx of -300 gives 30 moves of
  // -10 each; a dx of 25 gives 2 moves of 12.5; a drag with no distance still sends one move, to
  // its starting point.
  const int steps = std::max(1, static_cast<int>(std::max(std::abs(by.x()), std::abs(by.y())) / 10));
  // Each position is worked out from the start, not from the previous move, so no error builds up
  // and the last one, i == steps, is exactly from + by.
  for (int i = 1; i <= steps; ++i) send(QEvent::MouseMove, from + by * i / steps, Qt::LeftButton);
  if (step.value("release", false)) send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

// What the command line boils down to: the output path and one list of steps, whether they came
// from a script or from options. With no steps the window is drawn in its initial state.
struct Options {
  std::string out;
  json steps = json::array();
};

// Turns options into the same JSON steps a script would hold, so main has a single path for both.
// Steps keep command-line order: with --address before --script, the script runs second and can
// override the address. State names are not checked here but later, in apply.
Options parse(int argc, char** argv) {
  Options options;
  std::string time;
  std::string zone = "Etc/GMT";
  bool is_24_hour = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value, so the loop does not read it as an option. The next argument is
    // taken as it is, even if it starts with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Failure{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "--out") {
      options.out = value();
    } else if (arg == "--script") {
      const std::string path = value();
      std::ifstream in(path);
      if (!in) throw Failure{"cannot read " + path};
      // Parsing with exceptions off yields a discarded value for broken JSON. That is not an array
      // either, so the next check covers both cases.
      json script = json::parse(in, nullptr, false);
      if (!script.is_array()) throw Failure{path + " is not a JSON array of steps"};
      for (auto& step : script) options.steps.push_back(std::move(step));
    } else if (arg == "--address") {
      // A braced list of pairs whose first items are strings becomes a JSON object, here
      // {"method": ..., "address": ...}.
      options.steps.push_back({{"method", "set_device_address"}, {"address", value()}});
    } else if (arg == "--connection") {
      options.steps.push_back({{"method", "set_connection_state"}, {"state", value()}});
    } else if (arg == "--setup") {
      options.steps.push_back({{"method", "set_setup_state"}, {"state", value()}});
    } else if (arg == "--time") {
      time = value();
    } else if (arg == "--zone") {
      zone = value();
    } else if (arg == "--12h") {
      is_24_hour = false;
    } else {
      throw Failure{"unknown option " + arg};
    }
  }
  if (options.out.empty()) throw Failure{"--out is required"};
  // Added after the loop because --zone and --12h may follow --time. The time step thus comes last
  // and overrides one set by a script. Without --time, those two options have no effect.
  if (!time.empty()) {
    options.steps.push_back(
        {{"method", "set_current_time"}, {"time", time}, {"zone", zone}, {"is_24_hour", is_24_hour}});
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    // Done before the UI is set up, so a wrong option costs nothing more than the usage text.
    options = parse(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "dalk-display-render: %s\n%s", f.message.c_str(), kUsage);
    return 2;
  }

  UiPlatform platform(argc, argv);
  // Declared before the window that draws into it, so it is destroyed after the window.
  ui::HeadlessSink sink;
  auto created = create_main_window(1280, 480, sink);
  if (!created) {
    std::fprintf(stderr, "dalk-display-render: %s\n", created.error().chain().c_str());
    return 1;
  }
  const DisplayController display(created->handle);
  try {
    // Steps run strictly in order, and the first bad one ends the run before a PNG is written.
    for (const json& step : options.steps) {
      // A step that is not an object or has no method throws a json exception here. One whose
      // method is not a string compares unequal to both names and throws inside apply.
      if (step.at("method") == "tap") {
        tap(*created->window, step);
      } else if (step.at("method") == "drag") {
        drag(*created->window, step);
      } else {
        apply(display, step);
      }
    }
  } catch (const Failure& f) {
    std::fprintf(stderr, "dalk-display-render: %s\n", f.message.c_str());
    return 2;
  } catch (const json::exception& e) {
    std::fprintf(stderr, "dalk-display-render: bad step: %s\n", e.what());
    return 2;
  }
  // Run the posted closures, then draw one frame.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // Needed even after a tap or drag, since those draw before their input is sent; this frame shows
  // its effect.
  created->window->renderer().render_now();
  if (!sink.save_png(QString::fromStdString(options.out))) {
    std::fprintf(stderr, "dalk-display-render: cannot write %s\n", options.out.c_str());
    return 1;
  }
  return 0;
}
