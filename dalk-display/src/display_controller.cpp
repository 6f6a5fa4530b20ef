/*
 * Carries state from the application to the window and button clicks back. The setters pack their
 * arguments into a closure that owns them and hand it to post_guarded, which supplies the
 * MainWindow the closure works on. The event methods open a channel, post the installation of
 * click handlers holding the sending end, and return the receiving end. Scene and widget edits
 * also keep the picture store in step with the rows, since pictures are filed under the same ids.
 */
#include "dalk/display/display_controller.hpp"

#include "bridge.hpp"
#include "rows.hpp"

#include <QImage>

namespace dalk::display {

namespace {

using detail::post_guarded;
using detail::qs;
using detail::scenes_of;
using detail::with_widgets;
using ui::MainWindow;

// One button: log the click, send without waiting; a closed channel only
// discards the message.
template <typename Event>
auto click_handler(const mpsc::UnboundedSender<Event>& sender, Event event, std::string_view message) {
  // The handler owns copies of the sender and the event, but `message` is only a view. Its text
  // must outlive the handler, which string literals do.
  return [sender, event, message] {
    dalk::log::debug(detail::kCallbackTarget, message);
    sender.send(event);
  };
}

// Fills the QR area when there is no address, or when no QR picture could be made.
QImage black_square(int side) {
  QImage image(side, side, QImage::Format_RGB888);
  image.fill(Qt::black);
  return image;
}

// The grey QR picture as an RGB image: each grey byte b becomes b, b, b.
QImage rgb_from_grey(const GreyImage& grey) {
  // Expects grey.pixels to hold size * size bytes, row after row without gaps.
  QImage image(grey.size, grey.size, QImage::Format_RGB888);
  for (int y = 0; y < grey.size; ++y) {
    const std::uint8_t* src = grey.pixels.data() + static_cast<std::size_t>(y) * grey.size;
    // QImage pads each row to a multiple of four bytes, so rows must be found with scanLine: at 86
    // pixels a row has 258 bytes of colour but takes 260.
    uchar* dst = image.scanLine(y);
    for (int x = 0; x < grey.size; ++x) {
      dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
    }
  }
  return image;
}

}  // namespace

// --- on-screen commands -------------------------------------------------

mpsc::Receiver<AlarmUiEvent> DisplayController::alarm_events() const {
  // Each call opens a fresh channel, and both buttons feed it, so the receiver sees stop and
  // snooze in the order they were clicked.
  auto [tx, rx] = mpsc::unbounded_channel<AlarmUiEvent>();
  post_guarded(ui_, [tx = std::move(tx)](MainWindow& w) {
    auto* alarm = w.globals().alarm_screen_state;
    alarm->on_stop_alarm(click_handler(tx, AlarmUiEvent::Stop, "Stop alarm clicked!"));
    alarm->on_snooze_alarm(click_handler(tx, AlarmUiEvent::Snooze, "Snooze alarm clicked!"));
  });
  // `rx` is a structured binding, not an ordinary local variable, so the move has to be written
  // out.
  return std::move(rx);
}

mpsc::Receiver<AdjustEvent> DisplayController::brightness_events() const {
  auto [tx, rx] = mpsc::unbounded_channel<AdjustEvent>();
  // The closure owns `tx`, and click_handler copies it for each button, so the handlers keep
  // working after the closure is gone.
  post_guarded(ui_, [tx = std::move(tx)](MainWindow& w) {
    auto* brightness = w.globals().brightness_control;
    brightness->on_brightness_increase(click_handler(tx, AdjustEvent::Increase, "Brightness increase clicked!"));
    brightness->on_brightness_decrease(click_handler(tx, AdjustEvent::Decrease, "Brightness decrease clicked!"));
  });
  return std::move(rx);
}

mpsc::Receiver<AdjustEvent> DisplayController::sound_volume_events() const {
  auto [tx, rx] = mpsc::unbounded_channel<AdjustEvent>();
  // Shares AdjustEvent with the brightness buttons; only the channel tells a receiver which
  // control was used.
  post_guarded(ui_, [tx = std::move(tx)](MainWindow& w) {
    auto* volume = w.globals().volume_control;
    volume->on_volume_increase(click_handler(tx, AdjustEvent::Increase, "Sound volume increase clicked!"));
    volume->on_volume_decrease(click_handler(tx, AdjustEvent::Decrease, "Sound volume decrease clicked!"));
  });
  return std::move(rx);
}

mpsc::Receiver<EmptyMessage> DisplayController::restart_events() const {
  auto [tx, rx] = mpsc::unbounded_channel<EmptyMessage>();
  post_guarded(ui_, [tx = std::move(tx)](MainWindow& w) {
    // This handler is set on the window itself, not on one of its globals. The event has no
    // content: its arrival is the whole message.
    w.on_restart(click_handler(tx, EmptyMessage{}, "Restart clicked!"));
  });
  return std::move(rx);
}

mpsc::Receiver<EmptyMessage> DisplayController::night_mode_toggle_events() const {
  auto [tx, rx] = mpsc::unbounded_channel<EmptyMessage>();
  post_guarded(ui_, [tx = std::move(tx)](MainWindow& w) {
    w.globals().night_mode_control->on_night_mode_toggle(
        click_handler(tx, EmptyMessage{}, "Night mode toggle clicked!"));
  });
  return std::move(rx);
}

// --- scene and widget rows ----------------------------------------------

void DisplayController::set_scenes(std::vector<SceneRecord> scenes) const {
  // Builds a complete new model and swaps it in, so rows missing from `scenes` disappear. No scene
  // index is set here; reset_scene_index does that as a separate step.
  post_guarded(ui_, [scenes = std::move(scenes)](MainWindow& w) {
    std::vector<ui::SceneModel::Entry> rows;
    rows.reserve(scenes.size());
    for (const SceneRecord& scene : scenes) rows.emplace_back(ui::SceneId{qs(scene.id)}, scene_row(scene));
    w.set_scene_models(std::make_shared<ui::SceneModel>(std::move(rows)));
  });
}

void DisplayController::reset_scene_index() const {
  post_guarded(ui_, [](MainWindow& w) { w.set_current_scene_index(0); });
}

void DisplayController::set_preview_scene(std::optional<std::string> scene_id) const {
  post_guarded(ui_, [scene_id = std::move(scene_id)](MainWindow& w) {
    // No id ends the preview by setting the index to -1. An id that is not in the model changes
    // nothing, so an earlier preview stays.
    if (!scene_id) {
      w.set_preview_scene_index(-1);
      return;
    }
    if (ui::SceneModel* scenes = scenes_of(w)) {
      // The id is turned into a position at the time the closure runs, so it reflects the edits
      // applied before it.
      if (auto index = scenes->index_of(ui::SceneId{qs(*scene_id)})) w.set_preview_scene_index(*index);
    }
  });
}

void DisplayController::add_scene(SceneRecord scene) const {
  post_guarded(ui_, [scene = std::move(scene)](MainWindow& w) {
    // Without a scene model the call does nothing, and the pictures are left alone too.
    if (ui::SceneModel* scenes = scenes_of(w)) {
      // A replaced scene's widgets start without pictures.
      w.pictures().remove_scene(qs(scene.id));
      scenes->insert(ui::SceneId{qs(scene.id)}, scene_row(scene));
    }
  });
}

void DisplayController::insert_scene(std::uint32_t index, SceneRecord scene) const {
  post_guarded(ui_, [index, scene = std::move(scene)](MainWindow& w) {
    if (ui::SceneModel* scenes = scenes_of(w)) {
      // Clamped before the cast, because a larger value would turn negative as an int:
      // 3,000,000,000 becomes 2,147,483,647.
      const int at = static_cast<int>(std::min<std::uint32_t>(index, INT32_MAX));
      w.pictures().remove_scene(qs(scene.id));
      scenes->insert_at(at, ui::SceneId{qs(scene.id)}, scene_row(scene));
    }
  });
}

void DisplayController::move_scene(std::uint32_t from, std::uint32_t to) const {
  post_guarded(ui_, [from, to](MainWindow& w) {
    if (ui::SceneModel* scenes = scenes_of(w)) {
      // Both positions are clamped as in insert_scene. Pictures need no change, as they are filed
      // by scene id and not by position.
      scenes->move_index(static_cast<int>(std::min<std::uint32_t>(from, INT32_MAX)),
                         static_cast<int>(std::min<std::uint32_t>(to, INT32_MAX)));
    }
  });
}

void DisplayController::remove_scene(std::string scene_id) const {
  post_guarded(ui_, [scene_id = std::move(scene_id)](MainWindow& w) {
    if (ui::SceneModel* scenes = scenes_of(w)) {
      // The pictures go together with the row; otherwise a later scene with the same id could find
      // the old ones.
      scenes->remove(ui::SceneId{qs(scene_id)});
      w.pictures().remove_scene(qs(scene_id));
    }
  });
}

void DisplayController::add_widget(std::string scene_id, WidgetRecord widget) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget = std::move(widget)](MainWindow& w) {
    // The row and its pictures are changed inside one with_widgets callback, so neither is touched
    // unless the callback runs.
    with_widgets(w, scene_id, [&](ui::WidgetModel& widgets) {
      // A replaced row starts without pictures.
      w.pictures().remove_widget(qs(scene_id), qs(widget.id));
      widgets.insert(ui::WidgetId{qs(widget.id)}, widget_row(widget));
    });
  });
}

void DisplayController::update_widget(std::string scene_id, WidgetRecord widget) const {
  // An update is a full replacement: the row is rebuilt from the record and the widget's pictures
  // are dropped, so they must be supplied again afterwards.
  add_widget(std::move(scene_id), std::move(widget));
}

void DisplayController::remove_widget(std::string scene_id, std::string widget_id) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id)](MainWindow& w) {
    with_widgets(w, scene_id, [&](ui::WidgetModel& widgets) {
      widgets.remove(ui::WidgetId{qs(widget_id)});
      // Pictures are addressed by scene and widget id together, so a widget with the same id in
      // another scene keeps its own.
      w.pictures().remove_widget(qs(scene_id), qs(widget_id));
    });
  });
}

// --- time ------------------------------------------------------------------

void DisplayController::set_current_time(time::LocalDateTime time, std::string time_zone, bool is_24_hour) const {
  post_guarded(ui_, [time, time_zone = std::move(time_zone), is_24_hour](MainWindow& w) {
    // The zone and the 12 or 24 hour choice stored here are read again by set_next_alarm.
    w.set_current_time(ui::DateTimeInfo::from_local_time(time, qs(time_zone), is_24_hour));
  });
}

void DisplayController::update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime time,
                                            std::string time_zone, bool is_24_hour) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), time,
                     time_zone = std::move(time_zone), is_24_hour](MainWindow& w) {
    // Sets the time of one clock only, which lets it show another zone than the window's current
    // time.
    w.set_clock_time(qs(scene_id), qs(widget_id), ui::DateTimeInfo::from_local_time(time, qs(time_zone), is_24_hour));
  });
}

// --- screens and status -----------------------------------------------------

void DisplayController::set_night_mode(bool active) const {
  // Switches the window itself. The state shown on the night mode control is separate and is set
  // by set_night_mode_status.
  post_guarded(ui_, [active](MainWindow& w) { w.set_night_mode(active); });
}

void DisplayController::set_btc_price(BitcoinData data, Separators number_format) const {
  post_guarded(ui_, [data, number_format](MainWindow& w) {
    auto* price = w.globals().btc_price_info;
    // A missing price gives dashes; a present one is shown without decimals.
    price->set_price_text(data.price ? qs(format_number(*data.price, number_format, 0)) : QStringLiteral("--"));
    price->set_change_text(qs(price_change_text(data.percent_change_24h, number_format)));
    // A NaN change compares false: not positive.
    price->set_change_positive(data.percent_change_24h && *data.percent_change_24h >= 0.0f);
  });
}

void DisplayController::set_block_height(BlockheightData data, time::Timezone zone, bool is_24_hour,
                                         std::string date_pattern, Separators number_format) const {
  // The text is made when the closure runs, from the zone, pattern and separators captured with
  // this call. A later change of those settings needs another call to show.
  post_guarded(ui_, [data = std::move(data), zone, is_24_hour, date_pattern = std::move(date_pattern),
                     number_format](MainWindow& w) {
    auto* block = w.globals().block_height_info;
    block->set_height_text(qs(block_height_text(data.height, number_format)));
    block->set_timestamp_text(qs(block_timestamp_text(data.timestamp, zone, is_24_hour, date_pattern)));
  });
}

void DisplayController::set_download_progress(float downloaded_mb, float total_mb) const {
  post_guarded(ui_, [downloaded_mb, total_mb](MainWindow& w) {
    // All three properties come from one result, so the bar, the size and the status describe the
    // same moment.
    const DownloadProgressTexts texts = download_progress_texts(downloaded_mb, total_mb);
    auto* progress = w.globals().download_progress_state;
    progress->set_progress(texts.progress);
    progress->set_size_text(qs(texts.size_text));
    progress->set_status_text(qs(texts.status_text));
  });
}

void DisplayController::set_ready(bool ready) const {
  // Readiness, the alarm screen and the setup, connection and upgrade screens are separate
  // properties of screen_state; setting one here leaves the others as they are.
  post_guarded(ui_, [ready](MainWindow& w) { w.globals().screen_state->set_ready(ready); });
}

void DisplayController::set_alarm_screen_visible(bool visible) const {
  post_guarded(ui_, [visible](MainWindow& w) { w.globals().screen_state->set_alarm_visible(visible); });
}

void DisplayController::set_setup_state(SetupState state) const {
  // The type of `state` picks the to_screen overload, here and in the connection and upgrade
  // setters below.
  post_guarded(ui_, [state](MainWindow& w) { w.globals().screen_state->set_setup_screen(to_screen(state)); });
}

void DisplayController::set_connection_state(ConnectionState state) const {
  post_guarded(ui_, [state](MainWindow& w) { w.globals().screen_state->set_connection_screen(to_screen(state)); });
}

void DisplayController::set_upgrade_state(UpgradeState state) const {
  post_guarded(ui_, [state](MainWindow& w) { w.globals().screen_state->set_upgrade_screen(to_screen(state)); });
}

void DisplayController::set_wifi_ssid(std::string ssid) const {
  post_guarded(ui_, [ssid = std::move(ssid)](MainWindow& w) { w.globals().wifi_info->set_ssid(qs(ssid)); });
}

void DisplayController::set_wifi_signal(std::uint8_t level) const {
  // The level is passed on as given, without a range check.
  post_guarded(ui_, [level](MainWindow& w) { w.globals().wifi_info->set_signal_level(level); });
}

void DisplayController::set_device_address(std::optional<std::string> address) const {
  post_guarded(ui_, [address = std::move(address)](MainWindow& w) {
    auto* device = w.globals().device_address;
    if (!address) {
      // No address to reach: none is shown, rather than one the device no
      // longer has.
      device->set_qr_image(black_square(100));
      device->set_url_text(QString());
      return;
    }
    // The length decides the size of the picture: up to 10 characters give 100 pixels a side, 11
    // or more give 86. The fallback square uses the same side.
    const int side = address->size() <= 10 ? 100 : 86;
    // The code holds the full URL built by device_url, while the text beside it shows the bare
    // address.
    auto grey = make_qr_image(device_url(*address), QrEcc::Low, side);
    device->set_qr_image(grey ? rgb_from_grey(*grey) : black_square(side));
    device->set_url_text(qs(*address));
  });
}

void DisplayController::set_ringing_alarm(std::string label, bool snooze_available) const {
  post_guarded(ui_, [label = std::move(label), snooze_available](MainWindow& w) {
    auto* alarm = w.globals().alarm_screen_state;
    // Label and snooze choice are set in one closure, so the alarm screen does not get one alarm's
    // label with another's snooze setting. Showing the screen is a separate call,
    // set_alarm_screen_visible.
    alarm->set_ringing_label(qs(label));
    alarm->set_snooze_available(snooze_available);
  });
}

void DisplayController::set_brightness(std::uint8_t percent) const {
  // Only updates the value shown on the control. Presses of its buttons come back through
  // brightness_events, and the number changes when this is called again.
  post_guarded(ui_, [percent](MainWindow& w) { w.globals().brightness_control->set_brightness(percent); });
}

void DisplayController::set_sound_volume(std::uint8_t percent) const {
  post_guarded(ui_, [percent](MainWindow& w) { w.globals().volume_control->set_volume(percent); });
}

void DisplayController::set_night_mode_status(bool active, std::string until_text) const {
  post_guarded(ui_, [active, until_text = std::move(until_text)](MainWindow& w) {
    // Both parts of the status are written together, and `until_text` is shown as given, so the
    // caller formats it.
    auto* night = w.globals().night_mode_control;
    night->set_active(active);
    night->set_until_text(qs(until_text));
  });
}

void DisplayController::set_next_alarm(std::optional<time::LocalDateTime> next_alarm) const {
  post_guarded(ui_, [next_alarm](MainWindow& w) {
    auto* alarm = w.globals().alarm_screen_state;
    // The flag decides whether there is an alarm to show. With none, the function stops here and
    // the previous time stays stored behind a false flag.
    alarm->set_has_next_alarm(next_alarm.has_value());
    if (!next_alarm) return;
    // Shown with the clock settings of the current time.
    const ui::DateTimeInfo now = w.get_current_time();
    // The conversion happens once. After set_current_time changes the zone or the hour format,
    // this must be called again for the alarm to follow, and before the first set_current_time it
    // uses whatever the window started with.
    alarm->set_next_alarm(ui::DateTimeInfo::from_local_time(*next_alarm, now.time_zone, now.is_24_hour));
  });
}

void DisplayController::set_offline(bool offline) const {
  post_guarded(ui_, [offline](MainWindow& w) { w.globals().connectivity_state->set_offline(offline); });
}

}  // namespace dalk::display
