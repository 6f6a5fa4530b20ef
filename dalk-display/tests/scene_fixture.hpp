#pragma once
// Scenes shown in the window's scene layer, items found by object name
// through the visual tree (repeated items included), and finger gestures.

#include "ui_fixture.hpp"

#include "dalk/config/scene.hpp"
#include "dalk/display/records.hpp"

#include <QMouseEvent>
#include <QQuickWindow>
#include <QQuickItem>

#include <chrono>
#include <vector>

namespace dalk::display::testing {

inline void collect(QQuickItem* at, const QString& name, std::vector<QQuickItem*>& found) {
  if (at->objectName() == name) found.push_back(at);
  for (QQuickItem* child : at->childItems()) collect(child, name, found);
}

class SceneTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    controller().set_ready(true);
  }

  // Every item of that name under `within` (the window when null), in tree
  // order.
  std::vector<QQuickItem*> all(const char* name, QQuickItem* within = nullptr) {
    std::vector<QQuickItem*> found;
    collect(within ? within : &window().root_item(), QString::fromLatin1(name), found);
    return found;
  }
  QQuickItem* one(const char* name, QQuickItem* within = nullptr) {
    auto found = all(name, within);
    return found.size() == 1 ? found.front() : nullptr;
  }

  // Runs what was posted and draws a frame, which lays out and creates what
  // the bindings ask for.
  void settle() {
    drain();
    window().renderer().render_now();
    drain();
  }

  static WidgetRecord widget(std::string id, std::uint8_t kind, std::uint8_t size, std::uint8_t row = 0,
                             std::uint8_t col = 0) {
    WidgetRecord w;
    w.id = std::move(id);
    w.kind = kind;
    w.size = size;
    w.row = row;
    w.col = col;
    return w;
  }
  static SceneRecord scene(std::string id, std::vector<WidgetRecord> widgets = {},
                           std::optional<std::chrono::milliseconds> duration = std::nullopt) {
    return SceneRecord{std::move(id), true, duration, std::move(widgets)};
  }
  // `count` scenes without widgets, ids scene-0, scene-1, ...
  void show_scenes(int count) {
    std::vector<SceneRecord> scenes;
    for (int i = 0; i < count; ++i) scenes.push_back(scene("scene-" + std::to_string(i)));
    controller().set_scenes(std::move(scenes));
    settle();
  }
  void cycling(bool automatic, std::uint64_t seconds, bool fade) {
    config::SceneCycling c;
    c.automatic_cycling_enabled = automatic;
    c.automatic_cycling_default_duration = config::Duration::from_seconds(seconds);
    c.transition = fade ? config::SceneCyclingTransition::Fade : config::SceneCyclingTransition::Slide;
    controller().set_scene_cycling(c);
    settle();
  }

  void mouse(QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&window().window(), &event);
    drain();
  }
  // Presses at `from` and moves sideways by `dx` in 10 px steps; the finger
  // stays down.
  void drag(QPointF from, double dx) {
    mouse(QEvent::MouseButtonPress, from);
    const int steps = std::max(1, static_cast<int>(std::abs(dx) / 10));
    for (int i = 1; i <= steps; ++i) mouse(QEvent::MouseMove, from + QPointF(dx * i / steps, 0));
  }
  void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at); }
  void swipe(double dx) {
    drag(QPointF(640, 240), dx);
    release(QPointF(640 + dx, 240));
    settle();
  }

  int index() { return window().get_current_scene_index(); }
  double prop(QObject* o, const char* name) { return o->property(name).toDouble(); }
  QString text(QObject* o) { return o ? o->property("text").toString() : QStringLiteral("<missing>"); }
};

}  // namespace dalk::display::testing
