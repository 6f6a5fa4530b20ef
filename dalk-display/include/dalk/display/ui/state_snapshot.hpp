#pragma once
// A JSON picture of what the window holds: every global's properties and
// every scene's widget rows, in model order, each row with its pictures
// ("pictures": {name: ...}). Pictures are summarised as
// {"width", "height", "blank"} (blank: empty, or a single colour), never
// their pixels. Host runs and tests read it beside the frame, to see which
// texts and charts the widgets have without decoding the frame.

#include <QHash>
#include <QJsonObject>

namespace dalk::display::ui {

class MainWindow;

// UI thread. {"globals": {"BtcPriceInfo": {...}, ...}, "scenes": [{..., "widgets": [...]}]}
QJsonObject state_snapshot(const MainWindow& window);

// Snapshots taken again and again (once a second): a picture is scanned for
// its blank flag only when it is new or has changed since the last one.
class StateSnapshot {
 public:
  QJsonObject take(const MainWindow& window);

  // Blank flags by picture (QImage::cacheKey): those of the last snapshot,
  // and those of the one being taken.
  struct BlankCache {
    QHash<qint64, bool> previous;
    QHash<qint64, bool> current;
  };

 private:
  BlankCache blank_;
};

}  // namespace dalk::display::ui
