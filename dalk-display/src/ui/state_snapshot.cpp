#include "dalk/display/ui/state_snapshot.hpp"

#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui/rows.hpp"

#include <QAbstractItemModel>
#include <QJsonArray>
#include <QMetaProperty>
#include <QStringList>

namespace dalk::display::ui {

namespace {

QJsonValue to_json(const QVariant& value);

// Stops at the first pixel that differs from the first one.
bool is_blank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb first = argb.pixel(0, 0);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (line[x] != first) return false;
    }
  }
  return true;
}

QJsonObject picture(const QImage& image) {
  return {{"width", image.width()}, {"height", image.height()}, {"blank", is_blank(image)}};
}

QJsonObject gadget(const QMetaObject& meta, const void* value) {
  QJsonObject out;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    out.insert(QString::fromLatin1(p.name()), to_json(p.readOnGadget(value)));
  }
  return out;
}

// The rows of a list model, read through its role "row".
QJsonArray rows(const QAbstractItemModel& model) {
  const int role = model.roleNames().key("row", -1);
  QJsonArray out;
  for (int r = 0; r < model.rowCount(); ++r) out.append(to_json(model.data(model.index(r, 0), role)));
  return out;
}

QJsonValue to_json(const QVariant& value) {
  const QMetaType type = value.metaType();
  switch (type.id()) {
    case QMetaType::UnknownType:
      return QJsonValue::Null;
    case QMetaType::QImage:
      return picture(value.value<QImage>());
    case QMetaType::QStringList:
      return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
      QJsonArray out;
      for (const QVariant& item : value.toList()) out.append(to_json(item));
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
    return gadget(*meta, value.constData());
  }
  if (value.canConvert<QAbstractItemModel*>()) {
    const auto* model = value.value<QAbstractItemModel*>();
    return model == nullptr ? QJsonValue(QJsonValue::Null) : QJsonValue(rows(*model));
  }
  return QJsonValue::fromVariant(value);
}

QJsonObject object_properties(const QObject& object) {
  const QMetaObject* meta = object.metaObject();
  QJsonObject out;
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    out.insert(QString::fromLatin1(p.name()), to_json(p.read(&object)));
  }
  return out;
}

}  // namespace

QJsonObject state_snapshot(const MainWindow& window) {
  QJsonObject globals;
  for (const QObject* g : window.globals().all()) {
    globals.insert(QString::fromLatin1(g->metaObject()->className()).section("::", -1), object_properties(*g));
  }
  QJsonArray scenes;
  if (const QAbstractItemModel* model = window.get_scenes(); model != nullptr) scenes = rows(*model);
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
        pictures.insert(name, picture(window.pictures().picture(scene_id, widget_id, name)));
      }
      widget_object.insert("pictures", pictures);
      *widget = widget_object;
    }
    scene_object.insert("widgets", widgets);
    *scene = scene_object;
  }
  return {{"globals", globals}, {"scenes", scenes}};
}

}  // namespace dalk::display::ui
