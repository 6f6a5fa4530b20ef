#pragma once
// What the widget tasks post to the screen, one method per update. The
// daemon's implementation forwards to the display controller; tests record
// the calls.

#include <memory>
#include <string>
#include <vector>

#include "dalk/config/settings.hpp"
#include "dalk/display/data.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::display {
class DisplayController;
}

namespace dalk::widget_tasks {

class WidgetDisplay {
 public:
  virtual ~WidgetDisplay() = default;

  virtual void update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime time,
                                   std::string time_zone, bool is_24_hour) const = 0;
  virtual void update_ticker_widget(std::string scene_id, std::string widget_id,
                                    display::BtcHistoryData history) const = 0;
  virtual void update_blockchain_price_history(std::string scene_id, std::string widget_id,
                                               display::BtcHistoryData history) const = 0;
  virtual void update_blockchain_difficulty(std::string scene_id, std::string widget_id,
                                            display::DiffHashrateData history,
                                            config::NumberFormat number_format) const = 0;
  virtual void update_blockchain_hashrate(std::string scene_id, std::string widget_id,
                                          display::DiffHashrateData history) const = 0;
  virtual void update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                        std::vector<display::BlockheightData> blocks) const = 0;

  // The controller behind this display, for tasks that post other updates;
  // none in tests that only record.
  virtual const display::DisplayController* controller() const { return nullptr; }
};

// Forwards every update to `controller`.
std::shared_ptr<const WidgetDisplay> widget_display(display::DisplayController controller);

}  // namespace dalk::widget_tasks
