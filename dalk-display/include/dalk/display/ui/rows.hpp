#pragma once
// The UI's row records: one Scene row per configured scene, and inside it a
// list of Widget rows. Rows are values: copies share their strings, images
// and the nested widget model, so copying a row is cheap.

#include "dalk/display/ui/date_time_info.hpp"
#include "dalk/display/ui/index_map_model.hpp"

#include <QImage>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace dalk::display::ui {

struct SceneId {
  QString value;
  friend bool operator==(const SceneId&, const SceneId&) = default;
};
struct WidgetId {
  QString value;
  friend bool operator==(const WidgetId&, const WidgetId&) = default;
};
inline size_t qHash(const SceneId& id, size_t seed = 0) { return ::qHash(id.value, seed); }
inline size_t qHash(const WidgetId& id, size_t seed = 0) { return ::qHash(id.value, seed); }

// Clock kind: hand pictures of the two analog faces, the latest time and
// the configured clock settings.
class ClockWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(clockWidgetData)
  Q_PROPERTY(QImage hour_hand_rect MEMBER hour_hand_rect)
  Q_PROPERTY(QImage hour_hand_round MEMBER hour_hand_round)
  Q_PROPERTY(QImage minute_hand_rect MEMBER minute_hand_rect)
  Q_PROPERTY(QImage minute_hand_round MEMBER minute_hand_round)
  Q_PROPERTY(QImage second_hand_rect MEMBER second_hand_rect)
  Q_PROPERTY(QImage second_hand_round MEMBER second_hand_round)
  Q_PROPERTY(dalk::display::ui::DateTimeInfo time MEMBER time)
  Q_PROPERTY(bool show_date MEMBER show_date)
  Q_PROPERTY(bool show_seconds MEMBER show_seconds)
  Q_PROPERTY(bool show_timezone MEMBER show_timezone)
  Q_PROPERTY(int clock_style MEMBER clock_style)
  Q_PROPERTY(int numbers_font_style MEMBER numbers_font_style)

 public:
  QImage hour_hand_rect;
  QImage hour_hand_round;
  QImage minute_hand_rect;
  QImage minute_hand_round;
  QImage second_hand_rect;
  QImage second_hand_round;
  DateTimeInfo time;
  bool show_date = false;
  bool show_seconds = false;
  bool show_timezone = false;
  int clock_style = 0;  // 0 analog_round, 1 analog_rect, 2 digital
  int numbers_font_style = 0;  // 0 light, 1 medium, 2 bold

  friend bool operator==(const ClockWidgetData& a, const ClockWidgetData& b) {
    auto same = [](const QImage& x, const QImage& y) { return x.cacheKey() == y.cacheKey(); };
    return same(a.hour_hand_rect, b.hour_hand_rect) && same(a.hour_hand_round, b.hour_hand_round) &&
           same(a.minute_hand_rect, b.minute_hand_rect) && same(a.minute_hand_round, b.minute_hand_round) &&
           same(a.second_hand_rect, b.second_hand_rect) && same(a.second_hand_round, b.second_hand_round) &&
           a.time == b.time && a.show_date == b.show_date && a.show_seconds == b.show_seconds &&
           a.show_timezone == b.show_timezone && a.clock_style == b.clock_style &&
           a.numbers_font_style == b.numbers_font_style;
  }
};

class TickerWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(tickerWidgetData)
  Q_PROPERTY(QImage price_chart MEMBER price_chart)
  Q_PROPERTY(int time_frame MEMBER time_frame)
 public:
  QImage price_chart;
  int time_frame = 0;
  friend bool operator==(const TickerWidgetData& a, const TickerWidgetData& b) {
    return a.price_chart.cacheKey() == b.price_chart.cacheKey() && a.time_frame == b.time_frame;
  }
};

class BlockHeightWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(blockHeightWidgetData)
  Q_PROPERTY(bool show_timestamp MEMBER show_timestamp)
  Q_PROPERTY(int numbers_font_style MEMBER numbers_font_style)
 public:
  bool show_timestamp = false;
  int numbers_font_style = 0;
  friend bool operator==(const BlockHeightWidgetData&, const BlockHeightWidgetData&) = default;
};

// The configured part of the pool record; the live figures join it with the
// pool widget's data feed.
class PoolWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(poolWidgetData)
  Q_PROPERTY(int pool_style MEMBER pool_style)
  Q_PROPERTY(int chart_frame MEMBER chart_frame)
 public:
  int pool_style = 0;  // not 0 = big-chart style
  int chart_frame = 0;
  friend bool operator==(const PoolWidgetData&, const PoolWidgetData&) = default;
};

// Fetched picture and loading state shared by the remote image and remote
// widget kinds.
class RemoteContentData {
  Q_GADGET
  QML_VALUE_TYPE(remoteContentData)
  Q_PROPERTY(QImage image MEMBER image)
  Q_PROPERTY(int state MEMBER state)
 public:
  QImage image;
  int state = 0;
  friend bool operator==(const RemoteContentData& a, const RemoteContentData& b) {
    return a.image.cacheKey() == b.image.cacheKey() && a.state == b.state;
  }
};

class BlockchainWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(blockchainWidgetData)
 public:
  friend bool operator==(const BlockchainWidgetData&, const BlockchainWidgetData&) = default;
};

class Widget {
  Q_GADGET
  QML_VALUE_TYPE(widgetRow)
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(int kind MEMBER kind)
  Q_PROPERTY(int row MEMBER row)
  Q_PROPERTY(int col MEMBER col)
  Q_PROPERTY(int size MEMBER size)
  Q_PROPERTY(dalk::display::ui::ClockWidgetData clock MEMBER clock)
  Q_PROPERTY(dalk::display::ui::TickerWidgetData ticker_btc MEMBER ticker_btc)
  Q_PROPERTY(dalk::display::ui::BlockHeightWidgetData block_height MEMBER block_height)
  Q_PROPERTY(dalk::display::ui::PoolWidgetData pool MEMBER pool)
  Q_PROPERTY(dalk::display::ui::RemoteContentData remote_image MEMBER remote_image)
  Q_PROPERTY(dalk::display::ui::BlockchainWidgetData blockchain_data MEMBER blockchain_data)
  Q_PROPERTY(dalk::display::ui::RemoteContentData remote_widget MEMBER remote_widget)

 public:
  QString id;
  int kind = 0;  // clock, ticker_btc, block_height, orvane_pool, remote_image, blockchain_data, remote_widget
  int row = 0;
  int col = 0;
  int size = 0;  // small, medium, large, full
  ClockWidgetData clock;
  TickerWidgetData ticker_btc;
  BlockHeightWidgetData block_height;
  PoolWidgetData pool;
  RemoteContentData remote_image;
  BlockchainWidgetData blockchain_data;
  RemoteContentData remote_widget;

  friend bool operator==(const Widget&, const Widget&) = default;
};

using WidgetModel = IndexMapModel<WidgetId, Widget>;

class Scene {
  Q_GADGET
  QML_VALUE_TYPE(sceneRow)
  Q_PROPERTY(qint64 cycle_duration MEMBER cycle_duration)
  Q_PROPERTY(bool enabled MEMBER enabled)
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QAbstractItemModel* widgets READ widgets_model)

 public:
  qint64 cycle_duration = -1;  // milliseconds; -1 when the scene has no own duration
  bool enabled = false;
  QString id;
  std::shared_ptr<WidgetModel> widgets;

  QAbstractItemModel* widgets_model() const { return widgets.get(); }

  friend bool operator==(const Scene&, const Scene&) = default;
};

using SceneModel = IndexMapModel<SceneId, Scene>;

}  // namespace dalk::display::ui
