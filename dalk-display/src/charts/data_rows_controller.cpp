// The display controller's methods for the widgets that show fetched
// figures: ticker, network statistics, blockchain data, remote content and
// the pool account. Each posts one closure; the closure formats, draws and
// writes the row (or the global) on the UI thread.
#include "dalk/display/display_controller.hpp"

#include "../bridge.hpp"
#include "dalk/display/stats_texts.hpp"
#include "dalk/display/ui/charts.hpp"
#include "dalk/display/ui/picture_names.hpp"

#include <QImage>
#include <QStringList>

#include <algorithm>

namespace dalk::display {

namespace {

using detail::edit_picture_widget;
using detail::edit_widget;
using detail::post_guarded;
using detail::qs;
using ui::MainWindow;
namespace picture_name = ui::picture_name;

// Called inside the posted closures, so texts that depend on the time count from the moment the
// row is written, not from the moment the update was sent.
UtcTime utc_now() { return std::chrono::system_clock::now(); }

// Keeps the y values in their order and drops the rest of each point, because the chart renderers
// take bare numbers. An empty series gives an empty vector, which still goes on to the renderer,
// unlike an absent one.
template <typename Point>
std::vector<double> values_of(const std::vector<Point>& points) {
  std::vector<double> values;
  values.reserve(points.size());
  for (const Point& p : points) values.push_back(p.y);
  return values;
}

// A blockchain data chart at the size the row's widget size gives it;
// empty for an absent series.
template <typename Point>
QImage blockchain_chart(const std::optional<std::vector<Point>>& series, int widget_size, MainWindow& window) {
  if (!series) return {};
  // The size comes from the row and not from the caller, so the picture fits the widget as it is
  // when the closure runs.
  const QSize size = ui::BlockchainChartSize::chart_size_for(widget_size);
  // The colours end up in the pixels, so a changed palette shows only once the chart is drawn
  // again.
  return ui::render_series_chart(values_of(*series), static_cast<std::uint32_t>(size.width()),
                                 static_cast<std::uint32_t>(size.height()),
                                 ui::chart_colors(*window.globals().color_palette));
}

// Returns a reference to avoid copying the series, so data has to outlive the result. The static
// empty optional stands in when the reply has no hashrate part. Both arms of the choice are const
// lvalues of one type, so no temporary is made and the reference does not dangle.
const std::optional<std::vector<HashratePoint>>& hashrate_series(const DiffHashrateData& data) {
  static const std::optional<std::vector<HashratePoint>> absent;
  return data.hashrate ? data.hashrate->global : absent;
}

// The picture shares the task's buffer; the image releases it when the
// last copy of the image goes. A buffer shorter than the declared size
// gives the empty image instead of a read past its end.
QImage wrap_picture(const RemotePicture& picture) {
  const bool rgb = picture.layout == PixelLayout::Rgb8;
  const std::size_t pixel_bytes = rgb ? 3 : 4;
  // Rows are packed without padding: an RGB picture 101 pixels wide has lines of 303 bytes, and 50
  // such lines need 15150 bytes. QImage would otherwise assume lines aligned to four bytes, so
  // this length is passed to it explicitly.
  const std::size_t line = pixel_bytes * picture.width;
  // The side limits come before the size comparison, so the product is formed only for small
  // sides, and the casts to int below keep their values. The same limit of 32767 holds for the
  // drawn charts in render_svg_to_image.
  if (!picture.pixels || picture.width == 0 || picture.height == 0 || picture.width > 32767 ||
      picture.height > 32767 || picture.pixels->size() < line * picture.height) {
    return {};
  }
  // Any layout other than Rgb8 and Rgba8 is read as premultiplied RGBA. A new layout would need
  // its own arm here and its own pixel_bytes above.
  const QImage::Format format = rgb                                         ? QImage::Format_RGB888
                                : picture.layout == PixelLayout::Rgba8 ? QImage::Format_RGBA8888
                                                                        : QImage::Format_RGBA8888_Premultiplied;
  // QImage's cleanup function receives only a void pointer, so the owning shared_ptr is put on the
  // heap, where its address stays fixed. Deleting it there drops this picture's share of the
  // buffer.
  auto* keep = new std::shared_ptr<const std::vector<std::uint8_t>>(picture.pixels);
  // The data pointer is const, which selects QImage's read-only form: a write through the image
  // copies the pixels first, so the shared buffer is not altered.
  return QImage(
      (*keep)->data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
      static_cast<qsizetype>(line), format,
      [](void* held) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(held); }, keep);
}

// Other states keep the last picture, shown dimmed under their panel.
void apply_remote_content(ui::RemoteContentData& row, const ui::WidgetPictures& pictures, QLatin1String name,
                          RemoteContentState& content) {
  // The number is the position of the alternative in RemoteContentState, so reordering the
  // variant's types changes what the row's state means to its views.
  row.state = static_cast<int>(content.index());
  if (std::holds_alternative<RemoteEmpty>(content)) {
    pictures.set(name, QImage());
  } else if (auto* picture = std::get_if<RemotePicture>(&content)) {
    pictures.set(name, wrap_picture(*picture));
  }
  // Read back after the branches above, so the flag describes whatever picture is stored now,
  // including one kept from an earlier state.
  const QImage shown = pictures.get(name);
  row.has_image = shown.width() > 0 && shown.height() > 0;
}

// Which pool chart a row draws: its box by style and size, the picture
// fields of that variant, and whether the grid has thirds.
struct PoolVariant {
  // The whole box, label band included; the pool renderers take the band off the height
  // themselves.
  QSize box;
  bool three_divisions;
  QLatin1String hashrate;
  QLatin1String workers;  // empty: no worker picture
};

// Maps size and style to the pictures a pool row draws. Any non-zero pool_style counts as big.
// Without a result the row has no pool chart at that size, as with style 0 at Small or Medium, and
// the callers then write labels only. The picture names must differ by variant, because the
// workers chart later reads the hashrate picture back by this name.
std::optional<PoolVariant> pool_variant(const ui::Widget& row) {
  namespace P = picture_name;
  const bool big = row.pool.pool_style != 0;
  const QSize box = ui::PoolChartSize::chart_size_for(row.size, big);
  switch (static_cast<WidgetSize>(row.size)) {
    case WidgetSize::Small:
      if (big) return PoolVariant{box, false, P::kHashrateChartBigSmall, QLatin1String()};
      return std::nullopt;
    case WidgetSize::Medium:
      if (big) return PoolVariant{box, true, P::kHashrateChartBigMedium, P::kWorkersChartBigMedium};
      return std::nullopt;
    case WidgetSize::Large:
      if (big) return PoolVariant{box, true, P::kHashrateChartBigLarge, P::kWorkersChartBigLarge};
      return PoolVariant{box, false, P::kHashrateChartOverviewLarge, QLatin1String()};
    case WidgetSize::Full:
      if (big) return PoolVariant{box, true, P::kHashrateChartBigFull, P::kWorkersChartBigFull};
      return PoolVariant{box, true, P::kHashrateChartOverviewFull, P::kWorkersChartOverviewFull};
  }
  // Reached only when row.size holds a number outside the four sizes, which the cast does not
  // check.
  return std::nullopt;
}

// Two overloads because the hashrate and worker scales have a fixed number of labels, while the
// number of time labels follows the length of the history.
template <std::size_t N>
QStringList string_list(const std::array<std::string, N>& texts) {
  QStringList list;
  for (const std::string& t : texts) list.push_back(qs(t));
  return list;
}

QStringList string_list(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& t : texts) list.push_back(qs(t));
  return list;
}

}  // namespace

// --- ticker ---------------------------------------------------------------

void DisplayController::update_ticker_widget(std::string scene_id, std::string widget_id,
                                             BtcHistoryData history) const {
  // The closure owns the ids and the history, moved into it, because it can run after this call
  // has returned. On the UI thread the order is size, picture, row: the chart is drawn or cleared
  // first, and the row is updated last, when its picture is already in place.
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     history = std::move(history)](MainWindow& w) {
    const QString scene = qs(scene_id);
    const ui::WidgetId key{qs(widget_id)};
    w.with_scene_widgets(scene, [&](ui::WidgetModel& widgets) {
      // Only the size is copied out, so no reference into the model is held while the chart is
      // drawn. A widget that is not in the scene gives no value, and nothing is drawn or
      // announced.
      const std::optional<int> size = widgets.with_value(key, [](const ui::Widget& row) { return int{row.size}; });
      if (!size) return;
      const ui::WidgetPictures pictures = w.widget_pictures(scene, key.value);
      // A missing and an empty price series are treated alike: the picture is cleared and the row
      // updated each time, without the comparison that the other branch makes.
      if (!history.price || history.price->empty()) {
        pictures.set(picture_name::kTickerChart, QImage());
      } else {
        const ui::WidgetGeometry& geometry = *w.globals().widget_geometry;
        // A negative size would wrap to about four billion as an unsigned number, so it is raised
        // to 0 first. The renderer refuses a side of 0, which leaves the chart blank.
        const auto width = static_cast<std::uint32_t>(std::max(0, geometry.invoke_widget_width(*size)));
        const auto height = static_cast<std::uint32_t>(std::max(0, geometry.invoke_widget_height(*size)));
        // The history is fetched every minute and mostly holds the series
        // already drawn: only a changed document is drawn again, and only
        // while the ticker's scene is in view. An unchanged one leaves the
        // row and its picture as they were, so there is nothing to announce
        // (the row's views would only evaluate their bindings again).
        const bool changed = ui::draw_chart_picture(
            pictures, picture_name::kTickerChart,
            charts::build_ticker_chart_svg(values_of(*history.price), width, height,
                                           ui::chart_colors(*w.globals().color_palette)),
            width, height, w.scene_in_view(scene));
        if (!changed) return;
      }
      // The edit changes no field; it is there to announce the row, because the picture that did
      // change is stored outside the row's own fields.
      widgets.update(key, [](ui::Widget&) {});
    });
  });
}

// --- network statistics -------------------------------------------------

void DisplayController::set_difficulty_stats(DifficultyData data, Separators number_format) const {
  // Writes a global instead of a widget's row, so there is no scene or widget to look up. All the
  // texts come from one call with one clock reading, so the figures and dates shown together agree
  // with each other.
  post_guarded(ui_, [data = std::move(data), number_format](MainWindow& w) {
    const DifficultyTexts t = difficulty_texts(data, number_format, utc_now());
    ui::DifficultyInfo& info = *w.globals().difficulty_info;
    info.set_difficulty_text(qs(t.difficulty_text));
    info.set_block_epoch_text(qs(t.block_epoch_text));
    info.set_epoch_block_time_text(qs(t.epoch_block_time_text));
    info.set_adjustment_b_up(t.adjustment_b_up);
    info.set_adjustment_b_text(qs(t.adjustment_b_text));
    info.set_adjustment_eta_text(qs(t.adjustment_eta_text));
    info.set_adjustment_a_up(t.adjustment_a_up);
    info.set_adjustment_a_text(qs(t.adjustment_a_text));
    info.set_adjustment_date_text(qs(t.adjustment_date_text));
  });
}

// Works like set_difficulty_stats on another global, but reads no clock: the texts depend only on
// the data and the separators.
void DisplayController::set_hashrate_stats(HashrateData data, Separators number_format) const {
  post_guarded(ui_, [data = std::move(data), number_format](MainWindow& w) {
    const HashrateTexts t = hashrate_texts(data, number_format);
    ui::HashrateInfo& info = *w.globals().hashrate_info;
    info.set_avg_fees_text(qs(t.avg_fees_text));
    info.set_fees_percent_text(qs(t.fees_percent_text));
    info.set_hashrate_text(qs(t.hashrate_text));
    info.set_hash_price_text(qs(t.hash_price_text));
    info.set_revenue_text(qs(t.revenue_text));
  });
}

// --- blockchain data ------------------------------------------------------

void DisplayController::update_blockchain_price_history(std::string scene_id, std::string widget_id,
                                                        BtcHistoryData history) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     history = std::move(history)](MainWindow& w) {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      // The picture is replaced in either case. An absent price series makes blockchain_chart
      // return a null image, so a failed fetch blanks the chart and does not leave an old one
      // standing.
      pictures.set(picture_name::kPriceChart, blockchain_chart(history.price, row.size, w));
    });
  });
}

// Draws the global hashrate series and writes its change figures. The difficulty series in the
// same history is not touched here; update_blockchain_hashrate draws that one, so a row with both
// charts needs both calls.
void DisplayController::update_blockchain_difficulty(std::string scene_id, std::string widget_id,
                                                     DiffHashrateData history, Separators number_format) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), history = std::move(history),
                     number_format](MainWindow& w) {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      // Refers into the closure's own history, or to the static empty optional, and both outlive
      // the edit.
      const auto& series = hashrate_series(history);
      pictures.set(picture_name::kHashrateChart, blockchain_chart(series, row.size, w));
      // Without a series the default change is written, so the row does not keep the direction and
      // text of an earlier reply beside a blank chart.
      const SeriesChange change =
          series ? series_change(*series, number_format) : SeriesChange{};
      row.blockchain_data.hashrate_up = change.up;
      row.blockchain_data.hashrate_change_text = qs(change.text);
    });
  });
}

// Draws the difficulty series of the history and nothing else. It writes no change text, so the
// hashrate figures set by update_blockchain_difficulty stay as they are, whichever of the two runs
// first.
void DisplayController::update_blockchain_hashrate(std::string scene_id, std::string widget_id,
                                                   DiffHashrateData history) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     history = std::move(history)](MainWindow& w) {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      pictures.set(picture_name::kDifficultyChart, blockchain_chart(history.difficulty, row.size, w));
    });
  });
}

// Changes one text and no picture, so the plain edit_widget is enough. The clock is read once on
// the UI thread, so the whole list is measured against the same moment.
void DisplayController::update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                                 std::vector<BlockheightData> blocks) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     blocks = std::move(blocks)](MainWindow& w) {
    const UtcTime now = utc_now();
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) {
      row.blockchain_data.blocks_24h_text = qs(blocks_24h_text(blocks, now));
    });
  });
}

// --- remote content -------------------------------------------------------

void DisplayController::update_remote_image_widget(std::string scene_id, std::string widget_id,
                                                   RemoteContentState content) const {
  // The closure is mutable because apply_remote_content takes the captured content by non-const
  // reference. The pixels sit behind a shared_ptr, so moving the content into the closure does not
  // copy them.
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     content = std::move(content)](MainWindow& w) mutable {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      apply_remote_content(row.remote_image, pictures, picture_name::kRemoteImage, content);
    });
  });
}

// Takes the same steps as update_remote_image_widget, but with its own row field and picture name,
// so neither overwrites the state or the picture of the other.
void DisplayController::update_remote_widget(std::string scene_id, std::string widget_id,
                                             RemoteContentState content) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     content = std::move(content)](MainWindow& w) mutable {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      apply_remote_content(row.remote_widget, pictures, picture_name::kRemoteWidgetImage, content);
    });
  });
}

// --- pool -----------------------------------------------------------------

void DisplayController::update_pool_widget_settings(std::string scene_id, std::string widget_id,
                                                    std::string account_name) const {
  // Writes the account name alone. The figures and charts of the row arrive through the methods
  // below, each in its own closure, so a row can show a new name beside older figures for a while.
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     account_name = std::move(account_name)](MainWindow& w) {
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) { row.pool.account_name = qs(account_name); });
  });
}

// Number and unit are written in the same edit because pool_hashrate_text changes both at once:
// 1500 TH/s turns into 1.5 with the unit PH/s. An absent hashrate gives the no-data text and keeps
// TH/s.
void DisplayController::update_pool_hashrate(std::string scene_id, std::string widget_id, Separators number_format,
                                             std::optional<CurrentUserHashrate> hashrate) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), number_format,
                     hashrate](MainWindow& w) {
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) {
      const HashrateText t = pool_hashrate_text(hashrate, number_format);
      row.pool.current_hashrate_text = qs(t.text);
      row.pool.current_hashrate_unit = qs(t.unit);
    });
  });
}

// Both amounts come from the same optional, so they show the no-data text together or real figures
// together.
void DisplayController::update_pool_rewards(std::string scene_id, std::string widget_id, Separators number_format,
                                            std::optional<LatestUserRewards> rewards) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), number_format,
                     rewards](MainWindow& w) {
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) {
      row.pool.reward_btc_text = qs(format_reward_btc(rewards, number_format));
      row.pool.reward_usd_text = qs(format_reward_usd(rewards, number_format));
    });
  });
}

// A history that could not be fetched leaves its chart blank and its
// scales without labels, as a failed ticker or blockchain chart does; a
// fetched history with no slots is drawn as the empty chart it is.
void DisplayController::update_pool_hashrate_history(std::string scene_id, std::string widget_id,
                                                     time::Timezone zone, bool is_24_hour, std::uint8_t date_format,
                                                     std::optional<UserHashrateHistory> history,
                                                     Separators number_format) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), zone = std::move(zone),
                     is_24_hour, date_format, history = std::move(history), number_format](MainWindow& w) {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      // Only the big chart at Full size gets a time scale and a separate unit text, so only that
      // combination writes or clears the time labels.
      const bool big_full = row.pool.pool_style != 0 && row.size == static_cast<int>(WidgetSize::Full);
      const auto variant = pool_variant(row);
      if (!history) {
        row.pool.hashrate_axis_labels.clear();
        if (big_full) row.pool.time_axis_labels.clear();
        if (variant) pictures.set(variant->hashrate, QImage());
        return;
      }
      // Written even for a row that draws no chart. A fetched history without slots still gets a
      // scale, labelled 3, 2 and 1.
      row.pool.hashrate_axis_labels = string_list(pool_hashrate_axis_labels(history->slots, number_format));
      if (!variant) return;
      // The picture stored here is the base of the workers picture, which is not redrawn by this
      // method. update_pool_worker_history therefore has to run afterwards, or the workers picture
      // goes on showing the previous hashrate line.
      pictures.set(variant->hashrate, ui::render_pool_hashrate_chart(
                                          history->slots, static_cast<std::uint32_t>(variant->box.width()),
                                          static_cast<std::uint32_t>(variant->box.height()),
                                          variant->three_divisions, ui::chart_colors(*w.globals().color_palette)));
      if (big_full) {
        // Taken from the same slots as the axis labels, so number and unit match: a scale top of
        // 1200 is labelled 1.2 and needs PH/s beside it.
        row.pool.hashrate_history_unit = qs(pool_hashrate_history_unit(history->slots));
        // There are no labels when the history lacks its start or its end. The empty list then
        // replaces the old labels, so the chart does not carry the times of an earlier range.
        auto labels = pool_time_axis_labels(*history, zone, is_24_hour, date_format);
        row.pool.time_axis_labels = labels ? string_list(*labels) : QStringList();
      }
    });
  });
}

// The four texts are replaced as one value, matched by position: active, low, offline, total.
// Absent statistics give four no-data texts, so no old count is left among them.
void DisplayController::update_pool_workers(std::string scene_id, std::string widget_id,
                                            std::optional<CurrentUserWorkerStats> stats,
                                            Separators number_format) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), stats,
                     number_format](MainWindow& w) {
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) {
      const WorkerCounts t = pool_worker_texts(stats, number_format);
      row.pool.worker_texts = ui::PoolWorkerTexts{qs(t.active), qs(t.low), qs(t.offline), qs(t.total)};
    });
  });
}

// The workers' picture is their series drawn over the hashrate chart; without
// a fetched history it is the hashrate chart alone (blank when that failed
// too).
void DisplayController::update_pool_worker_history(std::string scene_id, std::string widget_id,
                                                   std::optional<UserWorkerHistory> history,
                                                   Separators number_format) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id), history = std::move(history),
                     number_format](MainWindow& w) {
    edit_picture_widget(w, scene_id, widget_id, [&](ui::Widget& row, const ui::WidgetPictures& pictures) {
      // The scale depends on the slots alone, so it is set or cleared before the variant is known,
      // and also for rows that draw no workers chart.
      if (history) {
        row.pool.worker_axis_labels = string_list(pool_worker_axis_labels(history->slots, number_format));
      } else {
        row.pool.worker_axis_labels.clear();
      }
      const auto variant = pool_variant(row);
      // A row can have a hashrate chart without a workers chart: the big style at Small and style
      // 0 at Large.
      if (!variant || variant->workers.isEmpty()) return;
      if (!history) {
        // QImage shares its pixels between copies, so this costs no drawing, and a null hashrate
        // picture is passed on as null.
        pictures.set(variant->workers, pictures.get(variant->hashrate));
        return;
      }
      // The hashrate picture is read back under the name of the same variant, so it was drawn for
      // the same kind of box. The renderer lays the two over each other pixel by pixel and needs
      // equal widths for that.
      pictures.set(variant->workers, ui::render_pool_workers_chart(
                                         history->slots, static_cast<std::uint32_t>(variant->box.width()),
                                         static_cast<std::uint32_t>(variant->box.height()),
                                         pictures.get(variant->hashrate), ui::chart_colors(*w.globals().color_palette)));
    });
  });
}

// Without the financials the next payout reads "--", without the payouts the
// last one; the bar stays empty unless both came.
void DisplayController::update_pool_financials(std::string scene_id, std::string widget_id,
                                               std::optional<UserFinancials> financials,
                                               std::optional<RecentUserPayouts> payouts,
                                               Separators number_format) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     financials = std::move(financials), payouts = std::move(payouts),
                     number_format](MainWindow& w) {
    // One clock reading serves both payout texts and the progress, so they are measured from the
    // same moment.
    const UtcTime now = utc_now();
    const QString no_data = qs(std::string(kPoolNoData));
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) {
      // The value follows the label "Next Payout In ~" after a blank.
      row.pool.next_payout_text =
          financials ? qs(format_next_payout(financials->financial_accounts, now)) : QLatin1Char(' ') + no_data;
      // A reply without a completed payout gives an empty text, so the no-data text stands only
      // for a missing reply.
      row.pool.last_payout_text = payouts ? qs(format_last_payout(payouts->payouts, number_format, now)) : no_data;
      if (!financials || !payouts) {
        row.pool.payout_progress = 0;
      } else if (auto progress = payout_progress(*financials, *payouts, now)) {
        // When both replies came but no progress can be computed, for example without an estimate
        // or a completed payout, nothing is written and the bar keeps its last value.
        row.pool.payout_progress = *progress;
      }
    });
  });
}

// Replaces the whole marker list on each call and does not merge, so markers of payouts that
// dropped out of the reply disappear.
void DisplayController::update_pool_payouts(std::string scene_id, std::string widget_id,
                                            std::optional<RecentUserPayouts> payouts) const {
  post_guarded(ui_, [scene_id = std::move(scene_id), widget_id = std::move(widget_id),
                     payouts = std::move(payouts)](MainWindow& w) {
    edit_widget(w, scene_id, widget_id, [&](ui::Widget& row) {
      QVariantList markers;
      // A missing reply and a reply without its time range end alike: the list stays empty and the
      // old markers are removed.
      if (auto built = payouts ? build_payout_markers(*payouts) : std::nullopt) {
        for (const PayoutMarkerPosition& m : *built) {
          // The type travels as the enum's number, so renumbering the payout types changes what
          // the views receive.
          markers.push_back(QVariant::fromValue(ui::PayoutMarker{m.position, static_cast<int>(m.type)}));
        }
      }
      row.pool.payout_markers = std::move(markers);
    });
  });
}

}  // namespace dalk::display
