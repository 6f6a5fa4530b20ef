/*
 * Links the display controller to the QML scene through plain QObjects. When QML first uses one of
 * the class names, the engine calls that class's create(), which asks for the instance belonging
 * to this engine's window, so QML and C++ work on the same object and the set has to exist by
 * then. Values travel down through the property setters into QML bindings, and user actions travel
 * back through callbacks to handlers installed from C++. Widget and chart sizes are function calls
 * rather than properties, so they announce no change.
 */
#pragma once
// The UI's global singletons: one instance of each per MainWindow, read by
// every QML component by name (AlarmScreenState.ringing_label), written only
// by the display controller through the typed setters, on the UI thread.
// Callbacks have no handler until the display core installs one; invoking
// one without a handler does nothing and returns 0.

#include "dalk/display/screen_state.hpp"
#include "dalk/display/ui/date_time_info.hpp"
#include "dalk/display/ui/property.hpp"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

class QQmlEngine;
class QJSEngine;

namespace dalk::display::ui {

namespace detail {
// The global of this type that belongs to the MainWindow of `engine`.
QObject* global_for_engine(QQmlEngine* engine, const QMetaObject& type);
}  // namespace detail

// QML registration as a per-window singleton, and the constructor that only
// the window's globals holder calls.
#define DALK_UI_GLOBAL(Class)                                                              \
  QML_ELEMENT                                                                              \
  QML_SINGLETON                                                                            \
 public:                                                                                   \
  explicit Class(QObject* parent) : QObject(parent) {}                                     \
  static Class* create(QQmlEngine* engine, QJSEngine*) {                                   \
    return static_cast<Class*>(detail::global_for_engine(engine, Class::staticMetaObject)); \
  }                                                                                        \
                                                                                           \
 private:

// next_alarm starts as a default DateTimeInfo, with day and month 0 and empty texts, which is no
// real date. has_next_alarm is what tells a view whether there is an alarm to show.
class AlarmScreenState : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(AlarmScreenState)
  DALK_UI_PROPERTY(QString, ringing_label)
  DALK_UI_PROPERTY(bool, has_next_alarm, false)
  DALK_UI_PROPERTY(dalk::display::ui::DateTimeInfo, next_alarm)
  DALK_UI_PROPERTY(bool, snooze_available, false)
  DALK_UI_CALLBACK(snooze_alarm)
  DALK_UI_CALLBACK(stop_alarm)
};

// Answers size questions from QML by forwarding them to handlers. These lookups have no notify
// signal, so a binding evaluated before a handler is installed keeps its 0 until something else it
// depends on changes; install both handlers before the scene is loaded.
class WidgetGeometry : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(WidgetGeometry)
 public:
  using SizeHandler = std::function<int(int)>;
  // Replaces any earlier handler. The signature fits widget_width_for_size, which gives 317 for
  // size 0 (Small).
  void on_widget_width(SizeHandler handler) { width_handler_ = std::move(handler); }
  void on_widget_height(SizeHandler handler) { height_handler_ = std::move(handler); }
  // The check matters because calling an empty std::function throws std::bad_function_call;
  // without a handler the width is 0 instead.
  int invoke_widget_width(int size) const { return width_handler_ ? width_handler_(size) : 0; }
  int invoke_widget_height(int size) const { return height_handler_ ? height_handler_(size) : 0; }
  Q_INVOKABLE int widget_width(int size) const { return invoke_widget_width(size); }
  Q_INVOKABLE int widget_height(int size) const { return invoke_widget_height(size); }

 private:
  // Whatever a handler captures by reference or pointer has to outlive this object, or be replaced
  // first.
  SizeHandler width_handler_;
  SizeHandler height_handler_;
};

// change_positive is not derived from change_text, so a writer has to set both or the sign shown
// and the flag can disagree.
class BtcPriceInfo : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(BtcPriceInfo)
  DALK_UI_PROPERTY(QString, price_text, QStringLiteral("--"))
  DALK_UI_PROPERTY(QString, change_text, QStringLiteral("--"))
  DALK_UI_PROPERTY(bool, change_positive, false)
};

class BlockHeightInfo : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(BlockHeightInfo)
  DALK_UI_PROPERTY(QString, height_text, QStringLiteral("--"))
  DALK_UI_PROPERTY(QString, timestamp_text, QStringLiteral("--"))
};

// Chart picture size of a blockchain data widget: large 605 x 70, full
// 375 x 95, other sizes 0 x 0.
class BlockchainChartSize : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(BlockchainChartSize)
 public:
  // Static because the answer depends on the size alone; the two members below forward here, so
  // C++ that draws a chart and QML that places it agree on its pixels. A 0 x 0 answer passed on to
  // the chart functions gives the empty image.
  static QSize chart_size_for(int size);
  QSize invoke_chart_size(int size) const { return chart_size_for(size); }
  Q_INVOKABLE QSize chart_size(int size) const { return chart_size_for(size); }
};

// The callbacks only report that a step was asked for. The number on screen moves when the
// controller writes brightness back.
class BrightnessControl : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(BrightnessControl)
  DALK_UI_PROPERTY(int, brightness, 0)
  DALK_UI_CALLBACK(brightness_decrease)
  DALK_UI_CALLBACK(brightness_increase)
};

class DeviceAddress : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(DeviceAddress)
  DALK_UI_PROPERTY(QString, url_text)
  DALK_UI_PROPERTY(QImage, qr_image)
};

// Carries the same fields as DifficultyTexts. The "a" pair is the coming adjustment and goes with
// adjustment_date_text ("in ~ N days"); the "b" pair is the previous one and goes with
// adjustment_eta_text, which despite its name reads "N days ago".
class DifficultyInfo : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(DifficultyInfo)
  DALK_UI_PROPERTY(QString, block_epoch_text)
  DALK_UI_PROPERTY(QString, difficulty_text)
  DALK_UI_PROPERTY(QString, epoch_block_time_text)
  DALK_UI_PROPERTY(QString, adjustment_a_text)
  DALK_UI_PROPERTY(bool, adjustment_a_up, false)
  DALK_UI_PROPERTY(QString, adjustment_date_text)
  DALK_UI_PROPERTY(QString, adjustment_b_text)
  DALK_UI_PROPERTY(bool, adjustment_b_up, false)
  DALK_UI_PROPERTY(QString, adjustment_eta_text)
};

// Same five texts as HashrateTexts but in another order. All are strings, so copying by position
// instead of by name would compile and show the wrong figures.
class HashrateInfo : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(HashrateInfo)
  DALK_UI_PROPERTY(QString, avg_fees_text)
  DALK_UI_PROPERTY(QString, hashrate_text)
  DALK_UI_PROPERTY(QString, fees_percent_text)
  DALK_UI_PROPERTY(QString, hash_price_text)
  DALK_UI_PROPERTY(QString, revenue_text)
};

// The toggle names no target state, so its handler has to work out the new one from the current
// state.
class NightModeControl : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(NightModeControl)
  DALK_UI_PROPERTY(bool, active, false)
  DALK_UI_PROPERTY(QString, until_text)
  DALK_UI_CALLBACK(night_mode_toggle)
};

// The hex values go through QColor's QRgb constructor, which ignores the alpha byte and makes the
// colour opaque: 0x2460ff becomes red 36, green 96, blue 255, alpha 255. QColor::fromRgba would
// read the same number as fully transparent. Bindings follow a changed entry, but chart_colors
// copies the values when called, so a chart already rasterised keeps its old colours until it is
// drawn again.
class ColorPalette : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(ColorPalette)
  DALK_UI_PROPERTY(QColor, black, QColor(0, 0, 0))
  DALK_UI_PROPERTY(QColor, blue_200, QColor(0xa9c7ff))
  DALK_UI_PROPERTY(QColor, blue_500, QColor(0x2460ff))
  DALK_UI_PROPERTY(QColor, blue_700, QColor(0x1043cd))
  DALK_UI_PROPERTY(QColor, grey_950, QColor(0x161616))
  DALK_UI_PROPERTY(QColor, grey_100, QColor(0xe0e0e0))
  DALK_UI_PROPERTY(QColor, grey_200, QColor(0xc6c6c6))
  DALK_UI_PROPERTY(QColor, grey_300, QColor(0xa8a8a8))
  DALK_UI_PROPERTY(QColor, grey_400, QColor(0x8d8d8d))
  DALK_UI_PROPERTY(QColor, grey_500, QColor(0x6f6f6f))
  DALK_UI_PROPERTY(QColor, grey_700, QColor(0x393939))
  DALK_UI_PROPERTY(QColor, grey_800, QColor(0x262626))
  DALK_UI_PROPERTY(QColor, green_950, QColor(0x061912))
  DALK_UI_PROPERTY(QColor, green_300, QColor(0x5adf88))
  DALK_UI_PROPERTY(QColor, green_400, QColor(0x34c06a))
  DALK_UI_PROPERTY(QColor, green_500, QColor(0x13a454))
  DALK_UI_PROPERTY(QColor, green_600, QColor(0x168042))
  DALK_UI_PROPERTY(QColor, green_900, QColor(0x102b19))
  DALK_UI_PROPERTY(QColor, orange_300, QColor(0xffb689))
  DALK_UI_PROPERTY(QColor, orange_500, QColor(0xfe8431))
  DALK_UI_PROPERTY(QColor, orange_700, QColor(0xeb6307))
  DALK_UI_PROPERTY(QColor, purple, QColor(0xa72dea))
  DALK_UI_PROPERTY(QColor, red_950, QColor(0x2b0b0b))
  DALK_UI_PROPERTY(QColor, red_300, QColor(0xff8384))
  DALK_UI_PROPERTY(QColor, red_500, QColor(0xf95355))
  DALK_UI_PROPERTY(QColor, red_700, QColor(0xd9222c))
  DALK_UI_PROPERTY(QColor, cyan, QColor(0x56d8e0))
  DALK_UI_PROPERTY(QColor, violet_300, QColor(0x8b7cff))
  DALK_UI_PROPERTY(QColor, violet_500, QColor(0x6b50ff))
  DALK_UI_PROPERTY(QColor, white, QColor(0xffffff))
};

// Chart picture size of a pool widget by size and style (big chart or
// overview).
class PoolChartSize : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(PoolChartSize)
 public:
  static QSize chart_size_for(int size, bool big_chart);
  QSize invoke_chart_size(int size, bool big_chart) const { return chart_size_for(size, big_chart); }
  Q_INVOKABLE QSize chart_size(int size, bool big_chart) const { return chart_size_for(size, big_chart); }
};

// cycle_duration is 64-bit here but becomes a double in QML, exact only up to 2^53.
class SceneCyclingState : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(SceneCyclingState)
  DALK_UI_PROPERTY(qint64, cycle_duration, 0)
  DALK_UI_PROPERTY(bool, automatic_cycling_enabled, false)
  DALK_UI_PROPERTY(bool, fade_transition, false)
};

// Which full-screen layer shows. The enum members are held as their byte
// values (QML compares numbers); the typed setters are what code calls.
class ScreenState : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(ScreenState)
  DALK_UI_PROPERTY(bool, alarm_visible, false)
  DALK_UI_PROPERTY(int, connection_state, 0)
  DALK_UI_PROPERTY(int, setup_state, 0)
  DALK_UI_PROPERTY(bool, ready, false)
  DALK_UI_PROPERTY(int, upgrade_state, 0)
 public:
  void set_connection_screen(ConnectionScreenState s) { set_connection_state(static_cast<int>(s)); }
  // Takes the UI enum, not the callers' SetupState, whose numbers differ: SetupState::Restarting
  // is 4, which QML would read as ConnectionProblem, while to_screen leads to SetupScreenStep's 6.
  // The raw int setter has no such protection.
  void set_setup_screen(SetupScreenStep s) { set_setup_state(static_cast<int>(s)); }
  void set_upgrade_screen(UpgradeScreenState s) { set_upgrade_state(static_cast<int>(s)); }
};

class VolumeControl : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(VolumeControl)
  DALK_UI_PROPERTY(int, volume, 0)
  DALK_UI_CALLBACK(volume_decrease)
  DALK_UI_CALLBACK(volume_increase)
};

// alarm_set is stored apart from AlarmScreenState's has_next_alarm, and nothing here keeps the two
// in step.
class ConnectivityState : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(ConnectivityState)
  DALK_UI_PROPERTY(bool, alarm_set, false)
  DALK_UI_PROPERTY(bool, offline, false)
};

// The percentage lives both in progress and inside status_text, so writing only one leaves the
// other at its old value.
class DownloadProgressState : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(DownloadProgressState)
  DALK_UI_PROPERTY(QString, size_text, QStringLiteral("0 MB of 0 MB"))
  DALK_UI_PROPERTY(float, progress, 0.0f)
  DALK_UI_PROPERTY(QString, status_text, QStringLiteral("Downloading firmware 0%..."))
};

// signal_level starts at 0, the value of WifiSignalLevel::None. Unlike ScreenState there is no
// typed setter, so the compiler accepts any int.
class WifiInfo : public QObject {
  Q_OBJECT
  DALK_UI_GLOBAL(WifiInfo)
  DALK_UI_PROPERTY(int, signal_level, 0)
  DALK_UI_PROPERTY(QString, ssid)
};

// The eighteen globals of one window, created together and dropped with it.
struct Globals {
  // The members are raw pointers and the struct declares no destructor, so the objects live as
  // long as their QObject parent and must not be used after it is gone.
  explicit Globals(QObject* owner);

  // A new global needs a member here, a place in all() at the same position, and a larger array
  // size there.
  AlarmScreenState* alarm_screen_state;
  WidgetGeometry* widget_geometry;
  BtcPriceInfo* btc_price_info;
  BlockHeightInfo* block_height_info;
  BlockchainChartSize* blockchain_chart_size;
  BrightnessControl* brightness_control;
  DeviceAddress* device_address;
  DifficultyInfo* difficulty_info;
  HashrateInfo* hashrate_info;
  NightModeControl* night_mode_control;
  ColorPalette* color_palette;
  PoolChartSize* pool_chart_size;
  SceneCyclingState* scene_cycling_state;
  ScreenState* screen_state;
  VolumeControl* volume_control;
  ConnectivityState* connectivity_state;
  DownloadProgressState* download_progress_state;
  WifiInfo* wifi_info;

  // The global whose class is `type`, or null.
  QObject* find(const QMetaObject& type) const;
  // Every global, in the order above.
  std::array<QObject*, 18> all() const;
};

}  // namespace dalk::display::ui
