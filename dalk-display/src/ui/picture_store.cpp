/*
 * Keeps the pictures of widgets by scene, widget and name, and signals each change so that the
 * items can read the new state. An entry is either a plain picture or a redrawable one, whose
 * image may be dropped while its scene is out of view and made again by its stored function.
 * follow_view moves redrawable entries between these two states. Signals go out after the store
 * has been changed, because listeners read it while handling them.
 */
#include "dalk/display/ui/picture_store.hpp"

#include <vector>

namespace dalk::display::ui {

// The pointer leads into the containers, so it must not be kept across a change to the store.
// Looking up a missing key returns null and creates no entry.
const PictureStore::Held* PictureStore::held(const QString& scene_id, const QString& widget_id,
                                             const QString& name) const {
  const auto scene = scenes_.constFind(scene_id);
  if (scene == scenes_.cend()) return nullptr;
  const auto widget = scene->constFind(widget_id);
  if (widget == scene->cend()) return nullptr;
  const auto picture = widget->constFind(name);
  return picture == widget->cend() ? nullptr : &*picture;
}

QImage PictureStore::picture(const QString& scene_id, const QString& widget_id, const QString& name) const {
  const Held* h = held(scene_id, widget_id, name);
  return h ? h->image : QImage();
}

// An empty source never matches, so a picture stored without one is not taken for up to date.
bool PictureStore::made_from(const QString& scene_id, const QString& widget_id, const QString& name,
                             const QByteArray& source) const {
  const Held* h = held(scene_id, widget_id, name);
  return h && !source.isEmpty() && h->source == source;
}

// Includes entries whose image is currently dropped; has_picture reports false for those.
QStringList PictureStore::names(const QString& scene_id, const QString& widget_id) const {
  const auto scene = scenes_.constFind(scene_id);
  if (scene == scenes_.cend()) return {};
  const auto widget = scene->constFind(widget_id);
  if (widget == scene->cend()) return {};
  QStringList out = widget->keys();
  out.sort();
  return out;
}

bool PictureStore::has_picture(const QString& scene_id, const QString& widget_id, const QString& name) const {
  return !picture(scene_id, widget_id, name).isNull();
}

// A null image removes the entry. Any other image replaces it and makes it a plain picture,
// clearing an earlier redraw function and size.
void PictureStore::set_picture(const QString& scene_id, const QString& widget_id, const QString& name,
                               const QImage& image, const QByteArray& source) {
  if (image.isNull()) {
    auto scene = scenes_.find(scene_id);
    if (scene == scenes_.end()) return;
    auto widget = scene->find(widget_id);
    if (widget == scene->end() || widget->remove(name) == 0) return;
    // Emptied levels are removed as well, so no widget or scene without pictures stays behind.
    if (widget->isEmpty()) scene->erase(widget);
    if (scene->isEmpty()) scenes_.erase(scene);
  } else {
    Held& held = scenes_[scene_id][widget_id][name];
    held.source = source;
    held.redraw = {};
    held.size = QSize();
    // The same image again updates the source but sends no signal, as nothing visible has changed.
    if (held.image.cacheKey() == image.cacheKey()) return;
    held.image = image;
  }
  Q_EMIT picture_changed(scene_id, widget_id, name);
}

// The image may be null for a scene out of view: a new entry then keeps only its source, size and
// function, and no signal is sent until follow_view draws it.
void PictureStore::set_redrawable(const QString& scene_id, const QString& widget_id, const QString& name,
                                  const QImage& image, const QByteArray& source, QSize size, Redraw redraw) {
  Held& held = scenes_[scene_id][widget_id][name];
  held.source = source;
  held.redraw = std::move(redraw);
  held.size = size;
  if (held.image.cacheKey() == image.cacheKey()) return;
  held.image = image;
  Q_EMIT picture_changed(scene_id, widget_id, name);
}

void PictureStore::follow_view(const std::function<bool(const QString& scene_id)>& in_view) {
  struct Key {
    QString scene, widget, name;
  };
  std::vector<Key> changed;
  for (auto scene = scenes_.begin(); scene != scenes_.end(); ++scene) {
    const bool shown = in_view(scene.key());
    for (auto widget = scene->begin(); widget != scene->end(); ++widget) {
      for (auto name = widget->begin(); name != widget->end(); ++name) {
        Held& held = *name;
        // Skips plain pictures and entries already in the right state, which are those shown with
        // an image or hidden without one. What remains is either drawn now or dropped. The redraw
        // function runs during the walk, so it must not change the store.
        if (!held.redraw || shown == !held.image.isNull()) continue;
        held.image = shown ? held.redraw() : QImage();
        changed.push_back({scene.key(), widget.key(), name.key()});
      }
    }
  }
  // Announced after the walk: the items read the store on the signal.
  for (const Key& k : changed) Q_EMIT picture_changed(k.scene, k.widget, k.name);
}

bool PictureStore::has_redrawable() const {
  for (const ByWidget& widgets : scenes_) {
    for (const ByName& names : widgets) {
      for (const Held& held : names) {
        if (held.redraw) return true;
      }
    }
  }
  return false;
}

// Gives a valid size only for a redrawable entry without an image; otherwise the returned size is
// invalid.
QSize PictureStore::held_back_size(const QString& scene_id, const QString& widget_id, const QString& name) const {
  const Held* h = held(scene_id, widget_id, name);
  return h && h->redraw && h->image.isNull() ? h->size : QSize();
}

void PictureStore::announce_removed(const QString& scene_id, const ByWidget& widgets) {
  for (auto widget = widgets.cbegin(); widget != widgets.cend(); ++widget) {
    for (auto name = widget->cbegin(); name != widget->cend(); ++name) {
      Q_EMIT picture_changed(scene_id, widget.key(), name.key());
    }
  }
}

void PictureStore::remove_widget(const QString& scene_id, const QString& widget_id) {
  auto scene = scenes_.find(scene_id);
  if (scene == scenes_.end()) return;
  ByWidget removed;
  if (auto widget = scene->find(widget_id); widget != scene->end()) {
    // Moved out before the signals, so that listeners no longer find the pictures in the store.
    removed.insert(widget_id, std::move(*widget));
    scene->erase(widget);
  }
  if (scene->isEmpty()) scenes_.erase(scene);
  announce_removed(scene_id, removed);
}

void PictureStore::remove_scene(const QString& scene_id) {
  ByWidget removed = scenes_.take(scene_id);
  announce_removed(scene_id, removed);
}

void PictureStore::clear() {
  // The store is emptied in one step, then each removed picture is announced from the local copy.
  auto removed = std::exchange(scenes_, {});
  for (auto scene = removed.cbegin(); scene != removed.cend(); ++scene) announce_removed(scene.key(), *scene);
}

qsizetype PictureStore::count() const {
  qsizetype n = 0;
  for (const ByWidget& widgets : scenes_) {
    for (const ByName& names : widgets) n += names.size();
  }
  return n;
}

}  // namespace dalk::display::ui
