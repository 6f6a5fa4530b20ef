#pragma once
// The UI's row records: one Scene row per configured scene, and inside it a
// list of Widget rows. Rows are values: copies share their strings, images
// and the nested widget model, so copying a row is cheap.

#include "dalk/display/ui/date_time_info.hpp"
#include "dalk/display/ui/index_map_model.hpp"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantList>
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
  Q_PROPERTY(QImage chart MEMBER chart)
  Q_PROPERTY(int time_frame MEMBER time_frame)
 public:
  QImage chart;  // the price chart at the widget's pixel size; empty without prices
  int time_frame = 0;
  friend bool operator==(const TickerWidgetData& a, const TickerWidgetData& b) {
    return a.chart.cacheKey() == b.chart.cacheKey() && a.time_frame == b.time_frame;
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

// The pool widget's worker counts as texts.
class PoolWorkerTexts {
  Q_GADGET
  QML_VALUE_TYPE(poolWorkerTexts)
  Q_PROPERTY(QString active MEMBER active)
  Q_PROPERTY(QString low MEMBER low)
  Q_PROPERTY(QString offline MEMBER offline)
  Q_PROPERTY(QString total MEMBER total)
 public:
  QString active;
  QString low;
  QString offline;
  QString total;
  friend bool operator==(const PoolWorkerTexts&, const PoolWorkerTexts&) = default;
};

// A completed payout along the payouts' time span.
class PayoutMarker {
  Q_GADGET
  QML_VALUE_TYPE(payoutMarker)
  Q_PROPERTY(float position MEMBER position)
  Q_PROPERTY(int payout_type MEMBER payout_type)
 public:
  float position = 0;  // percent of the span; above 100 after its end
  int payout_type = 0;  // 0 on-chain, 1 lightning
  friend bool operator==(const PayoutMarker&, const PayoutMarker&) = default;
};

// The pool account's figures. Lists are replaced whole; an empty list
// stands for "no list". Chart pictures exist per style and size; only the
// row's own variant is drawn.
class PoolWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(poolWidgetData)
  Q_PROPERTY(QString account_name MEMBER account_name)
  Q_PROPERTY(QImage workers_chart_big_full MEMBER workers_chart_big_full)
  Q_PROPERTY(QImage hashrate_chart_big_full MEMBER hashrate_chart_big_full)
  Q_PROPERTY(QImage workers_chart_big_large MEMBER workers_chart_big_large)
  Q_PROPERTY(QImage hashrate_chart_big_large MEMBER hashrate_chart_big_large)
  Q_PROPERTY(QImage workers_chart_big_medium MEMBER workers_chart_big_medium)
  Q_PROPERTY(QImage hashrate_chart_big_medium MEMBER hashrate_chart_big_medium)
  Q_PROPERTY(QImage hashrate_chart_big_small MEMBER hashrate_chart_big_small)
  Q_PROPERTY(QImage workers_chart_overview_full MEMBER workers_chart_overview_full)
  Q_PROPERTY(QImage hashrate_chart_overview_full MEMBER hashrate_chart_overview_full)
  Q_PROPERTY(QImage hashrate_chart_overview_large MEMBER hashrate_chart_overview_large)
  Q_PROPERTY(QString current_hashrate_text MEMBER current_hashrate_text)
  Q_PROPERTY(QString current_hashrate_unit MEMBER current_hashrate_unit)
  Q_PROPERTY(QImage extra_chart_1 MEMBER extra_chart_1)
  Q_PROPERTY(QString hashrate_history_unit MEMBER hashrate_history_unit)
  Q_PROPERTY(QStringList hashrate_axis_labels MEMBER hashrate_axis_labels)
  Q_PROPERTY(QString last_payout_text MEMBER last_payout_text)
  Q_PROPERTY(QString next_payout_text MEMBER next_payout_text)
  Q_PROPERTY(QVariantList payout_markers MEMBER payout_markers)
  Q_PROPERTY(QString reward_btc_text MEMBER reward_btc_text)
  Q_PROPERTY(QString reward_usd_text MEMBER reward_usd_text)
  Q_PROPERTY(QStringList time_axis_labels MEMBER time_axis_labels)
  Q_PROPERTY(dalk::display::ui::PoolWorkerTexts worker_texts MEMBER worker_texts)
  Q_PROPERTY(QImage extra_chart_2 MEMBER extra_chart_2)
  Q_PROPERTY(QStringList worker_axis_labels MEMBER worker_axis_labels)
  Q_PROPERTY(float payout_progress MEMBER payout_progress)
  Q_PROPERTY(int pool_style MEMBER pool_style)
  Q_PROPERTY(int chart_frame MEMBER chart_frame)
 public:
  QString account_name;
  QImage workers_chart_big_full;
  QImage hashrate_chart_big_full;
  QImage workers_chart_big_large;
  QImage hashrate_chart_big_large;
  QImage workers_chart_big_medium;
  QImage hashrate_chart_big_medium;
  QImage hashrate_chart_big_small;
  QImage workers_chart_overview_full;
  QImage hashrate_chart_overview_full;
  QImage hashrate_chart_overview_large;
  QString current_hashrate_text;
  QString current_hashrate_unit;
  QImage extra_chart_1;
  QString hashrate_history_unit;
  QStringList hashrate_axis_labels;  // three, top first
  QString last_payout_text;
  QString next_payout_text;
  QVariantList payout_markers;  // of PayoutMarker
  QString reward_btc_text;
  QString reward_usd_text;
  QStringList time_axis_labels;  // earliest first
  PoolWorkerTexts worker_texts;
  QImage extra_chart_2;
  QStringList worker_axis_labels;  // four, top first
  float payout_progress = 0;  // percent, may exceed 100
  int pool_style = 0;  // not 0 = big-chart style
  int chart_frame = 0;  // hours4, hours12, hours24, days7

  friend bool operator==(const PoolWidgetData& a, const PoolWidgetData& b) {
    auto same = [](const QImage& x, const QImage& y) { return x.cacheKey() == y.cacheKey(); };
    return a.account_name == b.account_name && same(a.workers_chart_big_full, b.workers_chart_big_full) &&
           same(a.hashrate_chart_big_full, b.hashrate_chart_big_full) &&
           same(a.workers_chart_big_large, b.workers_chart_big_large) &&
           same(a.hashrate_chart_big_large, b.hashrate_chart_big_large) &&
           same(a.workers_chart_big_medium, b.workers_chart_big_medium) &&
           same(a.hashrate_chart_big_medium, b.hashrate_chart_big_medium) &&
           same(a.hashrate_chart_big_small, b.hashrate_chart_big_small) &&
           same(a.workers_chart_overview_full, b.workers_chart_overview_full) &&
           same(a.hashrate_chart_overview_full, b.hashrate_chart_overview_full) &&
           same(a.hashrate_chart_overview_large, b.hashrate_chart_overview_large) &&
           a.current_hashrate_text == b.current_hashrate_text && a.current_hashrate_unit == b.current_hashrate_unit &&
           same(a.extra_chart_1, b.extra_chart_1) && a.hashrate_history_unit == b.hashrate_history_unit &&
           a.hashrate_axis_labels == b.hashrate_axis_labels && a.last_payout_text == b.last_payout_text &&
           a.next_payout_text == b.next_payout_text && a.payout_markers == b.payout_markers &&
           a.reward_btc_text == b.reward_btc_text && a.reward_usd_text == b.reward_usd_text &&
           a.time_axis_labels == b.time_axis_labels && a.worker_texts == b.worker_texts &&
           same(a.extra_chart_2, b.extra_chart_2) && a.worker_axis_labels == b.worker_axis_labels &&
           a.payout_progress == b.payout_progress && a.pool_style == b.pool_style && a.chart_frame == b.chart_frame;
  }
};

// Fetched picture and loading state shared by the remote image and remote
// widget kinds: state 3 shows the picture, the others a status panel.
class RemoteContentData {
  Q_GADGET
  QML_VALUE_TYPE(remoteContentData)
  Q_PROPERTY(QImage image MEMBER image)
  Q_PROPERTY(int state MEMBER state)
  // QML cannot read a QImage's size: views test this instead.
  Q_PROPERTY(bool has_image READ has_image)
 public:
  QImage image;
  int state = 0;  // empty, invalid configuration, loading, image, failed to load, unexpected error
  bool has_image() const { return image.width() > 0 && image.height() > 0; }
  friend bool operator==(const RemoteContentData& a, const RemoteContentData& b) {
    return a.image.cacheKey() == b.image.cacheKey() && a.state == b.state;
  }
};

// Three small charts, the hashrate's change and the recent block count.
class BlockchainWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(blockchainWidgetData)
  Q_PROPERTY(QImage price_chart MEMBER price_chart)
  Q_PROPERTY(QImage difficulty_chart MEMBER difficulty_chart)
  Q_PROPERTY(QImage hashrate_chart MEMBER hashrate_chart)
  Q_PROPERTY(QString blocks_24h_text MEMBER blocks_24h_text)
  Q_PROPERTY(QString hashrate_change_text MEMBER hashrate_change_text)
  Q_PROPERTY(bool hashrate_up MEMBER hashrate_up)
 public:
  QImage price_chart;
  QImage difficulty_chart;
  QImage hashrate_chart;
  QString blocks_24h_text;  // "N/144"
  QString hashrate_change_text;
  bool hashrate_up = false;
  friend bool operator==(const BlockchainWidgetData& a, const BlockchainWidgetData& b) {
    auto same = [](const QImage& x, const QImage& y) { return x.cacheKey() == y.cacheKey(); };
    return same(a.price_chart, b.price_chart) && same(a.difficulty_chart, b.difficulty_chart) &&
           same(a.hashrate_chart, b.hashrate_chart) && a.blocks_24h_text == b.blocks_24h_text &&
           a.hashrate_change_text == b.hashrate_change_text && a.hashrate_up == b.hashrate_up;
  }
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
