#include "dalk/display/ui/state_snapshot.hpp"

#include "dalk/display/ui/canvas_part.hpp"
#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui/rows.hpp"

#include <QAbstractItemModel>
#include <QJsonArray>
#include <QMetaProperty>
#include <QStringList>

#include <cstring>
#include <utility>

namespace dalk::display::ui {

namespace {

using BlankCache = StateSnapshot::BlankCache;

QJsonValue to_json(const QVariant& value, BlankCache& cache);

// Stops at the first pixel that differs from the first one. Pixels are
// compared as stored, without a converted copy of the picture.
bool is_blank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
  if (image.depth() % 8 != 0) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return is_blank(argb);
  }
  const auto pixel_bytes = static_cast<std::size_t>(image.depth() / 8);
  const uchar* first = image.constScanLine(0);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      if (std::memcmp(line + static_cast<std::size_t>(x) * pixel_bytes, first, pixel_bytes) != 0) return false;
    }
  }
  return true;
}

// A picture's flag is worked out once, when it is first seen: a changed
// picture is a new image with a new cache key.
QJsonObject picture(const QImage& image, BlankCache& cache) {
  const qint64 key = image.cacheKey();
  auto known = cache.previous.constFind(key);
  const bool blank = known != cache.previous.cend() ? *known : is_blank(image);
  cache.current.insert(key, blank);
  // A canvas part (a clock hand) is shown as its whole canvas.
  const QSize size = canvas_size(image);
  return {{"width", size.width()}, {"height", size.height()}, {"blank", blank}};
}

QJsonObject gadget(const QMetaObject& meta, const void* value, BlankCache& cache) {
  QJsonObject out;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    out.insert(QString::fromLatin1(p.name()), to_json(p.readOnGadget(value), cache));
  }
  return out;
}

// The rows of a list model, read through its role "row".
QJsonArray rows(const QAbstractItemModel& model, BlankCache& cache) {
  const int role = model.roleNames().key("row", -1);
  QJsonArray out;
  for (int r = 0; r < model.rowCount(); ++r) out.append(to_json(model.data(model.index(r, 0), role), cache));
  return out;
}

QJsonValue to_json(const QVariant& value, BlankCache& cache) {
  const QMetaType type = value.metaType();
  switch (type.id()) {
    case QMetaType::UnknownType:
      return QJsonValue::Null;
    case QMetaType::QImage:
      return picture(value.value<QImage>(), cache);
    case QMetaType::QStringList:
      return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
      QJsonArray out;
      for (const QVariant& item : value.toList()) out.append(to_json(item, cache));
      return out;
    }
    case QMetaType::QColor:
    case QMetaType::QSize:
    case QMetaType::QString:
      return value.toString();
    default:
      break;
  }
  if (const QMetaObject* meta = type.metaObject(); meta != nullptr && (type.flags() & QMetaType::IsGadget)) {
    return gadget(*meta, value.constData(), cache);
  }
  if (value.canConvert<QAbstractItemModel*>()) {
    const auto* model = value.value<QAbstractItemModel*>();
    return model == nullptr ? QJsonValue(QJsonValue::Null) : QJsonValue(rows(*model, cache));
  }
  return QJsonValue::fromVariant(value);
}

QJsonObject object_properties(const QObject& object, BlankCache& cache) {
  const QMetaObject* meta = object.metaObject();
  QJsonObject out;
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    out.insert(QString::fromLatin1(p.name()), to_json(p.read(&object), cache));
  }
  return out;
}

}  // namespace

QJsonObject StateSnapshot::take(const MainWindow& window) {
  BlankCache& cache = blank_;
  QJsonObject globals;
  for (const QObject* g : window.globals().all()) {
    globals.insert(QString::fromLatin1(g->metaObject()->className()).section("::", -1), object_properties(*g, cache));
  }
  QJsonArray scenes;
  if (const QAbstractItemModel* model = window.get_scenes(); model != nullptr) scenes = rows(*model, cache);
  // Each widget row with its pictures, which the window keeps beside the rows.
  for (auto scene = scenes.begin(); scene != scenes.end(); ++scene) {
    QJsonObject scene_object = scene->toObject();
    const QString scene_id = scene_object.value("id").toString();
    QJsonArray widgets = scene_object.value("widgets").toArray();
    for (auto widget = widgets.begin(); widget != widgets.end(); ++widget) {
      QJsonObject widget_object = widget->toObject();
      const QString widget_id = widget_object.value("id").toString();
      QJsonObject pictures;
      for (const QString& name : window.pictures().names(scene_id, widget_id)) {
        // A chart held back out of view is drawn when its scene comes into
        // view; a chart document always draws its frame, so it is not blank.
        const QSize held_back = window.pictures().held_back_size(scene_id, widget_id, name);
        pictures.insert(name, held_back.isValid() ? QJsonObject{{"width", held_back.width()},
                                                                {"height", held_back.height()},
                                                                {"blank", false},
                                                                {"held_back", true}}
                                                  : picture(window.pictures().picture(scene_id, widget_id, name), cache));
      }
      widget_object.insert("pictures", pictures);
      *widget = widget_object;
    }
    scene_object.insert("widgets", widgets);
    *scene = scene_object;
  }
  // Only the pictures of this snapshot stay known.
  cache.previous = std::exchange(cache.current, {});
  return {{"globals", globals}, {"scenes", scenes}};
}

QJsonObject state_snapshot(const MainWindow& window) { return StateSnapshot().take(window); }

}  // namespace dalk::display::ui
