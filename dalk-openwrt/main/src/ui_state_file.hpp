#pragma once
// The headless display's companion to frame.png: <dir>/ui-state.json, the
// window's globals and widget rows (dalk/display/ui/state_snapshot.hpp),
// looked at once a second and replaced in one step when it changed. It
// shows every scene's rows, not only the scene on screen.

#include <QByteArray>
#include <QTimer>

#include "dalk/display/ui/state_snapshot.hpp"

#include <filesystem>

namespace dalk::openwrt {

class UiStateFile {
 public:
  // UI thread; `window` must outlive this object.
  UiStateFile(std::filesystem::path dir, const display::ui::MainWindow& window);

 private:
  void write();

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  const display::ui::MainWindow& window_;
  display::ui::StateSnapshot snapshot_;
  QByteArray last_;
  QTimer timer_;
};

}  // namespace dalk::openwrt
