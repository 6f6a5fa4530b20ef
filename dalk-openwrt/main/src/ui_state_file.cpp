/*
 * Each timer tick turns the window's state into JSON text and, when that differs from the text
 * last written, puts it on disk through a temporary file.
 */
#include "ui_state_file.hpp"

#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui/state_snapshot.hpp"
#include "dalk/shared/log.hpp"

#include <QFile>
#include <QJsonDocument>

#include <cstdio>

namespace dalk::openwrt {

namespace {
constexpr int kIntervalMs = 1000;
}  // namespace

UiStateFile::UiStateFile(std::filesystem::path dir, const display::ui::MainWindow& window)
    : path_(dir / "ui-state.json"), temporary_(dir / ".ui-state.json.tmp"), window_(window) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { write(); });
  timer_.start(kIntervalMs);
}

void UiStateFile::write() {
  QByteArray text = QJsonDocument(snapshot_.take(window_)).toJson(QJsonDocument::Indented);
  if (text == last_) return;
  QFile file(QString::fromStdString(temporary_.string()));
  // The comma expression closes the file before the rename, so the final path gets a new text only
  // once it is complete.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
      !file.flush() || (file.close(), std::rename(temporary_.c_str(), path_.c_str()) != 0)) {
    log::debug("dalk_openwrt", "Cannot write the UI state", {log::disp("path", path_.string())});
    return;
  }
  // Set only after the rename succeeded, so a failed write is tried again at the next tick.
  last_ = std::move(text);
}

}  // namespace dalk::openwrt
