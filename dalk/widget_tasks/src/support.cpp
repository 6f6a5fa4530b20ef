// Small shared pieces: the display forwarding, the localization copy and
// the task span's lines.
#include "dalk/display/display_controller.hpp"
#include "dalk/widget_tasks/localization.hpp"
#include "dalk/widget_tasks/task_span.hpp"
#include "dalk/widget_tasks/widget_display.hpp"

namespace dalk::widget_tasks {

namespace {
class ControllerWidgetDisplay final : public WidgetDisplay {
 public:
  explicit ControllerWidgetDisplay(display::DisplayController controller) : controller_(std::move(controller)) {}

  void update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime time,
                           std::string time_zone, bool is_24_hour) const override {
    controller_.update_clock_widget(std::move(scene_id), std::move(widget_id), time, std::move(time_zone),
                                    is_24_hour);
  }
  void update_ticker_widget(std::string scene_id, std::string widget_id,
                            display::BtcHistoryData history) const override {
    controller_.update_ticker_widget(std::move(scene_id), std::move(widget_id), std::move(history));
  }
  void update_blockchain_price_history(std::string scene_id, std::string widget_id,
                                       display::BtcHistoryData history) const override {
    controller_.update_blockchain_price_history(std::move(scene_id), std::move(widget_id), std::move(history));
  }
  void update_blockchain_difficulty(std::string scene_id, std::string widget_id, display::DiffHashrateData history,
                                    config::NumberFormat number_format) const override {
    controller_.update_blockchain_difficulty(std::move(scene_id), std::move(widget_id), std::move(history),
                                             number_format);
  }
  void update_blockchain_hashrate(std::string scene_id, std::string widget_id,
                                  display::DiffHashrateData history) const override {
    controller_.update_blockchain_hashrate(std::move(scene_id), std::move(widget_id), std::move(history));
  }
  void update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                std::vector<display::BlockheightData> blocks) const override {
    controller_.update_blockchain_blocks(std::move(scene_id), std::move(widget_id), std::move(blocks));
  }
  const display::DisplayController* controller() const override { return &controller_; }

 private:
  display::DisplayController controller_;
};
}  // namespace

std::shared_ptr<const WidgetDisplay> widget_display(display::DisplayController controller) {
  return std::make_shared<ControllerWidgetDisplay>(std::move(controller));
}

LocalSettings local_settings(const config::Config& config) {
  LocalSettings out;
  if (config.localization) {
    out.is_24_hour = config.localization->time_system != config::TimeFormat::Hour12;
    out.number_format = config.localization->number_format;
    out.date_format = config.localization->date_format;
  }
  return out;
}

boost::asio::awaitable<LocalSettings> read_local_settings(const SharedConfig& config) {
  auto guard = co_await config->read();
  co_return local_settings(guard->config);
}

void TaskSpan::emit(log::Level level, std::string_view target, std::string_view message) const {
  log::emit(level, target, message,
            {log::disp("span", name), log::str("scene_id", scene_id), log::str("widget_id", widget_id)});
}

void TaskSpan::emit(log::Level level, std::string_view target, std::string_view message, log::Field field) const {
  log::emit(level, target, message,
            {log::disp("span", name), log::str("scene_id", scene_id), log::str("widget_id", widget_id),
             std::move(field)});
}

void TaskSpan::emit(log::Level level, std::string_view target, std::string_view message, log::Field first,
                    log::Field second) const {
  log::emit(level, target, message,
            {log::disp("span", name), log::str("scene_id", scene_id), log::str("widget_id", widget_id),
             std::move(first), std::move(second)});
}

}  // namespace dalk::widget_tasks
