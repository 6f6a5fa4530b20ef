#pragma once
// Private: configured records to UI rows (UI thread: a scene row owns a new
// widget model).

#include "dalk/display/records.hpp"
#include "dalk/display/ui/rows.hpp"

namespace dalk::display {

ui::Widget widget_row(const WidgetRecord& record);
ui::Scene scene_row(const SceneRecord& record);

}  // namespace dalk::display
