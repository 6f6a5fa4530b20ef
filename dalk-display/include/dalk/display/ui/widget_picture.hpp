#pragma once
// Shows one picture of a widget row from the window's picture store:
//   WidgetPicture { scene_id: ...; widget_id: ...; name: "hour_hand_round" }
// It follows the store (a new picture shows on its change, a removed one
// clears the item) and holds no picture of its own beyond the one shown.
// An empty name shows nothing.

#include "dalk/display/ui/image_item.hpp"

#include <QPointer>

namespace dalk::display::ui {

class PictureStore;

class WidgetPicture : public ImageItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString scene_id READ scene_id WRITE set_scene_id NOTIFY key_changed)
  Q_PROPERTY(QString widget_id READ widget_id WRITE set_widget_id NOTIFY key_changed)
  Q_PROPERTY(QString name READ name WRITE set_name NOTIFY key_changed)
  // QML cannot read a QImage's size: views test this instead.
  Q_PROPERTY(bool has_picture READ has_picture NOTIFY image_changed)

 public:
  explicit WidgetPicture(QQuickItem* parent = nullptr);

  const QString& scene_id() const { return scene_id_; }
  void set_scene_id(const QString& id);
  const QString& widget_id() const { return widget_id_; }
  void set_widget_id(const QString& id);
  const QString& name() const { return name_; }
  void set_name(const QString& name);
  bool has_picture() const { return !image().isNull(); }

 Q_SIGNALS:
  void key_changed();

 protected:
  void componentComplete() override;

 private:
  void on_picture_changed(const QString& scene_id, const QString& widget_id, const QString& name);
  void reload();

  QPointer<PictureStore> store_;
  QString scene_id_;
  QString widget_id_;
  QString name_;
};

}  // namespace dalk::display::ui
