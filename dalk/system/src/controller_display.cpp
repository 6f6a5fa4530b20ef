// The display controller behind the system manager's screen interface.
#include "dalk/display/display_controller.hpp"
#include "dalk/system/system_manager.hpp"

namespace dalk::system {

namespace {

// Passes each call on to a controller held by value. The overrides are const, so they can call
// only const methods of it.
class ControllerDisplay final : public SystemDisplay {
 public:
  explicit ControllerDisplay(display::DisplayController controller) : controller_(std::move(controller)) {}
  void set_brightness(std::uint8_t pct) const override { controller_.set_brightness(pct); }
  void set_sound_volume(std::uint8_t pct) const override { controller_.set_sound_volume(pct); }
  void reset_scene_index() const override { controller_.reset_scene_index(); }
  void set_night_mode(bool active) const override { controller_.set_night_mode(active); }

 private:
  display::DisplayController controller_;
};

}  // namespace

// The controller is copied into the new object, so the caller's reference need not outlive this
// call.
std::shared_ptr<const SystemDisplay> controller_display(const display::DisplayController& controller) {
  return std::make_shared<ControllerDisplay>(controller);
}

}  // namespace dalk::system
