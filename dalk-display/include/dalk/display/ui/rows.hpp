#pragma once
// The UI's row records: one Scene row per configured scene, and inside it a
// list of Widget rows. Rows are values: copies share their strings and the
// nested widget model, so copying a row is cheap. Pictures are never part of
// a row (script copies of a row live until collected): they live in the
// window's PictureStore under the names in `picture_name`.

#include "dalk/display/ui/date_time_info.hpp"
#include "dalk/display/ui/index_map_model.hpp"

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

// Clock kind: the latest time and the configured clock settings. The hand
// pictures of the two analog faces are "hour_hand_round",
// "minute_hand_round", "second_hand_round" and the same with "_rect".
class ClockWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(clockWidgetData)
  Q_PROPERTY(dalk::display::ui::DateTimeInfo time MEMBER time)
  Q_PROPERTY(bool show_date MEMBER show_date)
  Q_PROPERTY(bool show_seconds MEMBER show_seconds)
  Q_PROPERTY(bool show_timezone MEMBER show_timezone)
  Q_PROPERTY(int clock_style MEMBER clock_style)
  Q_PROPERTY(int numbers_font_style MEMBER numbers_font_style)

 public:
  DateTimeInfo time;
  bool show_date = false;
  bool show_seconds = false;
  bool show_timezone = false;
  int clock_style = 0;  // 0 analog_round, 1 analog_rect, 2 digital
  int numbers_font_style = 0;  // 0 light, 1 medium, 2 bold

  friend bool operator==(const ClockWidgetData&, const ClockWidgetData&) = default;
};

// Ticker kind; its price chart at the widget's pixel size is the picture
// "chart" (none without prices).
class TickerWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(tickerWidgetData)
  Q_PROPERTY(int time_frame MEMBER time_frame)
 public:
  int time_frame = 0;
  friend bool operator==(const TickerWidgetData&, const TickerWidgetData&) = default;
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
// row's own variant is drawn: "hashrate_chart_big_full",
// "workers_chart_big_full", "hashrate_chart_big_large",
// "workers_chart_big_large", "hashrate_chart_big_medium",
// "workers_chart_big_medium", "hashrate_chart_big_small",
// "hashrate_chart_overview_full", "workers_chart_overview_full" and
// "hashrate_chart_overview_large".
class PoolWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(poolWidgetData)
  Q_PROPERTY(QString account_name MEMBER account_name)
  Q_PROPERTY(QString current_hashrate_text MEMBER current_hashrate_text)
  Q_PROPERTY(QString current_hashrate_unit MEMBER current_hashrate_unit)
  Q_PROPERTY(QString hashrate_history_unit MEMBER hashrate_history_unit)
  Q_PROPERTY(QStringList hashrate_axis_labels MEMBER hashrate_axis_labels)
  Q_PROPERTY(QString last_payout_text MEMBER last_payout_text)
  Q_PROPERTY(QString next_payout_text MEMBER next_payout_text)
  Q_PROPERTY(QVariantList payout_markers MEMBER payout_markers)
  Q_PROPERTY(QString reward_btc_text MEMBER reward_btc_text)
  Q_PROPERTY(QString reward_usd_text MEMBER reward_usd_text)
  Q_PROPERTY(QStringList time_axis_labels MEMBER time_axis_labels)
  Q_PROPERTY(dalk::display::ui::PoolWorkerTexts worker_texts MEMBER worker_texts)
  Q_PROPERTY(QStringList worker_axis_labels MEMBER worker_axis_labels)
  Q_PROPERTY(float payout_progress MEMBER payout_progress)
  Q_PROPERTY(int pool_style MEMBER pool_style)
  Q_PROPERTY(int chart_frame MEMBER chart_frame)
 public:
  QString account_name;
  QString current_hashrate_text;
  QString current_hashrate_unit;
  QString hashrate_history_unit;
  QStringList hashrate_axis_labels;  // three, top first
  QString last_payout_text;
  QString next_payout_text;
  QVariantList payout_markers;  // of PayoutMarker
  QString reward_btc_text;
  QString reward_usd_text;
  QStringList time_axis_labels;  // earliest first
  PoolWorkerTexts worker_texts;
  QStringList worker_axis_labels;  // four, top first
  float payout_progress = 0;  // percent, may exceed 100
  int pool_style = 0;  // not 0 = big-chart style
  int chart_frame = 0;  // hours4, hours12, hours24, days7

  friend bool operator==(const PoolWidgetData&, const PoolWidgetData&) = default;
};

// Loading state shared by the remote image and remote widget kinds: state 3
// shows the fetched picture ("image"), the others a status panel; a picture
// shown earlier stays under a later status.
class RemoteContentData {
  Q_GADGET
  QML_VALUE_TYPE(remoteContentData)
  Q_PROPERTY(int state MEMBER state)
  // Whether the picture "image" has an area (QML cannot read its size).
  Q_PROPERTY(bool has_image MEMBER has_image)
 public:
  int state = 0;  // empty, invalid configuration, loading, image, failed to load, unexpected error
  bool has_image = false;
  friend bool operator==(const RemoteContentData&, const RemoteContentData&) = default;
};

// The hashrate's change and the recent block count; the three charts are
// the pictures "price_chart", "difficulty_chart" and "hashrate_chart".
class BlockchainWidgetData {
  Q_GADGET
  QML_VALUE_TYPE(blockchainWidgetData)
  Q_PROPERTY(QString blocks_24h_text MEMBER blocks_24h_text)
  Q_PROPERTY(QString hashrate_change_text MEMBER hashrate_change_text)
  Q_PROPERTY(bool hashrate_up MEMBER hashrate_up)
 public:
  QString blocks_24h_text;  // "N/144"
  QString hashrate_change_text;
  bool hashrate_up = false;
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
