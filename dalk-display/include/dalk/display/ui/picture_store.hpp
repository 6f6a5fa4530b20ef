#pragma once
// Pictures drawn at run time for widget rows (clock hands, charts, fetched
// pictures), kept outside the rows: a row is copied into script values on
// every change and a copy lives until the script engine collects it, so a
// picture in a row would stay alive long after it was replaced. Here each
// picture has one home, keyed by scene id, widget id and picture name; a
// replaced or removed picture is released at once (a `WidgetPicture` item
// showing it drops its copy on the change). UI thread only.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace dalk::display::ui {

class PictureStore : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The empty image when there is no such picture.
  QImage picture(const QString& scene_id, const QString& widget_id, const QString& name) const;
  bool has_picture(const QString& scene_id, const QString& widget_id, const QString& name) const;
  // The names of one widget's pictures, sorted.
  QStringList names(const QString& scene_id, const QString& widget_id) const;

  // Replaces the picture; an empty image removes it. `source` is what the
  // picture was drawn from (a chart's document), kept with it so that an
  // unchanged drawing is not made again.
  void set_picture(const QString& scene_id, const QString& widget_id, const QString& name, const QImage& image,
                   const QByteArray& source = {});
  // Whether a picture is held that was drawn from this (non-empty) source.
  bool made_from(const QString& scene_id, const QString& widget_id, const QString& name,
                 const QByteArray& source) const;

  // A picture that `redraw` makes again at will (a chart from its
  // document): while its scene is out of view only the source is held, and
  // `follow_view` draws it when the scene comes into view. `image` is the
  // empty image when the scene is out of view now; `size` is the picture's.
  using Redraw = std::function<QImage()>;
  void set_redrawable(const QString& scene_id, const QString& widget_id, const QString& name, const QImage& image,
                      const QByteArray& source, QSize size, Redraw redraw);
  // Drops the redrawable pictures of the scenes out of view and draws those
  // of the scenes in view that are held back.
  void follow_view(const std::function<bool(const QString& scene_id)>& in_view);
  bool has_redrawable() const;
  // The size of a picture held back while its scene is out of view; an
  // invalid size for any other.
  QSize held_back_size(const QString& scene_id, const QString& widget_id, const QString& name) const;

  // Drops one widget's pictures, one scene's, or all of them.
  void remove_widget(const QString& scene_id, const QString& widget_id);
  void remove_scene(const QString& scene_id);
  void clear();

  // How many pictures are held.
  qsizetype count() const;

 Q_SIGNALS:
  void picture_changed(const QString& scene_id, const QString& widget_id, const QString& name);

 private:
  struct Held {
    QImage image;
    QByteArray source;
    Redraw redraw;  // empty: the picture cannot be made again here
    QSize size;
  };
  using ByName = QHash<QString, Held>;
  const Held* held(const QString& scene_id, const QString& widget_id, const QString& name) const;
  using ByWidget = QHash<QString, ByName>;
  void announce_removed(const QString& scene_id, const ByWidget& widgets);

  QHash<QString, ByWidget> scenes_;
};

// One widget's pictures: what the display controller draws into.
class WidgetPictures {
 public:
  WidgetPictures(PictureStore& store, QString scene_id, QString widget_id)
      : store_(&store), scene_id_(std::move(scene_id)), widget_id_(std::move(widget_id)) {}

  QImage get(const QString& name) const { return store_->picture(scene_id_, widget_id_, name); }
  bool has(const QString& name) const { return store_->has_picture(scene_id_, widget_id_, name); }
  void set(const QString& name, const QImage& image, const QByteArray& source = {}) const {
    store_->set_picture(scene_id_, widget_id_, name, image, source);
  }
  void set_redrawable(const QString& name, const QImage& image, const QByteArray& source, QSize size,
                      PictureStore::Redraw redraw) const {
    store_->set_redrawable(scene_id_, widget_id_, name, image, source, size, std::move(redraw));
  }
  bool made_from(const QString& name, const QByteArray& source) const {
    return store_->made_from(scene_id_, widget_id_, name, source);
  }

 private:
  PictureStore* store_;
  QString scene_id_;
  QString widget_id_;
};

}  // namespace dalk::display::ui
