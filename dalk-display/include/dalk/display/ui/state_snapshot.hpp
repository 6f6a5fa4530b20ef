#pragma once
// A JSON picture of what the window holds: every global's properties and
// every scene's widget rows, in model order, each row with its pictures
// ("pictures": {name: ...}). Pictures are summarised as
// {"width", "height", "blank"} (blank: empty, or a single colour), never
// their pixels. Host runs and tests read it beside the frame, to see which
// texts and charts the widgets have without decoding the frame.

#include <QJsonObject>

namespace dalk::display::ui {

class MainWindow;

// UI thread. {"globals": {"BtcPriceInfo": {...}, ...}, "scenes": [{..., "widgets": [...]}]}
QJsonObject state_snapshot(const MainWindow& window);

}  // namespace dalk::display::ui
