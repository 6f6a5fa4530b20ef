/*
 * Shows one picture from the window's store, chosen by scene id, widget id and name. The setters
 * and the store's change signal all lead to reload(), which does nothing until the item is
 * complete. componentComplete() then finds the store, connects to it and makes the first load.
 */
#include "dalk/display/ui/widget_picture.hpp"

#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui/picture_store.hpp"

#include <QQmlEngine>

namespace dalk::display::ui {

WidgetPicture::WidgetPicture(QQuickItem* parent) : ImageItem(parent) {}

void WidgetPicture::componentComplete() {
  ImageItem::componentComplete();
  if (MainWindow* window = MainWindow::of_engine(qmlEngine(this))) {
    store_ = &window->pictures();
    connect(store_, &PictureStore::picture_changed, this, &WidgetPicture::on_picture_changed);
  }
  reload();
}

void WidgetPicture::set_scene_id(const QString& id) {
  if (id == scene_id_) return;
  scene_id_ = id;
  reload();
  Q_EMIT key_changed();
}

void WidgetPicture::set_widget_id(const QString& id) {
  if (id == widget_id_) return;
  widget_id_ = id;
  reload();
  Q_EMIT key_changed();
}

void WidgetPicture::set_name(const QString& name) {
  if (name == name_) return;
  name_ = name;
  reload();
  Q_EMIT key_changed();
}

void WidgetPicture::on_picture_changed(const QString& scene_id, const QString& widget_id, const QString& name) {
  if (name == name_ && widget_id == widget_id_ && scene_id == scene_id_) reload();
}

void WidgetPicture::reload() {
  if (!isComponentComplete()) return;
  // Without a store or a name the image is cleared, so the picture of an earlier key doesn't stay
  // on show.
  set_image(store_ && !name_.isEmpty() ? store_->picture(scene_id_, widget_id_, name_) : QImage());
}

}  // namespace dalk::display::ui
