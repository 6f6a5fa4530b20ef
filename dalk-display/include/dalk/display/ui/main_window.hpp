#pragma once
// The root of the UI and the only UI object the rest of the daemon creates.
// It owns the QML engine, the window that the software renderer draws
// through QQuickRenderControl into an image, the eighteen globals, and its
// own six properties and the restart callback. QML reaches it as the
// singleton MainWindow (MainWindow.current_scene_index). UI thread only.

#include "dalk/display/ui/date_time_info.hpp"
#include "dalk/display/ui/globals.hpp"
#include "dalk/display/ui/picture_store.hpp"
#include "dalk/display/ui/rows.hpp"
#include "dalk/shared/error.hpp"

#include <QAbstractItemModel>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;
class QQuickItem;
class QQuickRenderControl;
class QQuickWindow;
class QSortFilterProxyModel;

namespace dalk::display::ui {

class FrameSink;
class FrameRenderer;

class MainWindow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QAbstractItemModel* scenes READ get_scenes NOTIFY scenes_changed)
  Q_PROPERTY(QAbstractItemModel* enabled_scenes READ get_enabled_scenes NOTIFY enabled_scenes_changed)
  Q_PROPERTY(int current_scene_index READ get_current_scene_index WRITE set_current_scene_index NOTIFY
                 current_scene_index_changed)
  Q_PROPERTY(int preview_scene_index READ get_preview_scene_index WRITE set_preview_scene_index NOTIFY
                 preview_scene_index_changed)
  Q_PROPERTY(bool night_mode READ get_night_mode WRITE set_night_mode NOTIFY night_mode_changed)
  Q_PROPERTY(dalk::display::ui::DateTimeInfo current_time READ get_current_time WRITE set_current_time NOTIFY
                 current_time_changed)
  // True while a finger moves the scene strip: every scene may then be seen.
  Q_PROPERTY(bool scenes_moving READ get_scenes_moving WRITE set_scenes_moving NOTIFY scenes_moving_changed)

 public:
  // Needs the UI platform (the application object) on the calling thread;
  // frames go to `sink`, which must outlive the window.
  static Result<std::shared_ptr<MainWindow>> construct(FrameSink& sink);
  ~MainWindow() override;

  // QML's way to the window of its engine.
  static MainWindow* create(QQmlEngine* engine, QJSEngine*);
  // The window whose engine is `engine`; null for another engine.
  static MainWindow* of_engine(QQmlEngine* engine);

  Globals& globals() { return globals_; }
  const Globals& globals() const { return globals_; }

  // The widget rows' pictures (see picture_store.hpp and picture_names.hpp).
  PictureStore& pictures() { return pictures_; }
  const PictureStore& pictures() const { return pictures_; }
  WidgetPictures widget_pictures(const QString& scene_id, const QString& widget_id) {
    return WidgetPictures(pictures_, scene_id, widget_id);
  }

  QQuickWindow& window() { return *window_; }
  QQuickItem& root_item() { return *root_; }
  FrameRenderer& renderer() { return *renderer_; }

  // Sets the physical size of the window and of the image it renders into.
  void set_size(int width, int height);

  // Starts presenting frames, runs the event loop until it quits, stops
  // presenting. Errors are the platform's.
  Status run();

  // A close request (from the platform): calls the installed handler.
  void request_close();
  void on_close_requested(std::function<void()> handler) { close_handler_ = std::move(handler); }

  // The scene list and the live view of its enabled rows, replaced together.
  std::shared_ptr<SceneModel> scene_model() const { return scenes_; }
  void set_scene_models(std::shared_ptr<SceneModel> scenes);

  QAbstractItemModel* get_scenes() const;
  QAbstractItemModel* get_enabled_scenes() const;
  int get_current_scene_index() const { return current_scene_index_; }
  void set_current_scene_index(int index);
  int get_preview_scene_index() const { return preview_scene_index_; }
  void set_preview_scene_index(int index);
  bool get_night_mode() const { return night_mode_; }
  void set_night_mode(bool on);
  DateTimeInfo get_current_time() const { return current_time_; }
  void set_current_time(const DateTimeInfo& time);
  bool get_scenes_moving() const { return scenes_moving_; }
  void set_scenes_moving(bool moving);

  // Runs `edit` on the widget model of one scene; nothing when the scene (or
  // the scene list) is not there.
  template <typename Edit>
  void with_scene_widgets(const QString& scene_id, Edit edit) {
    if (!scenes_) return;
    scenes_->with_value(SceneId{scene_id}, [&](const Scene& scene) {
      if (auto* widgets = downcast_index_map_model<WidgetId, Widget>(scene.widgets.get())) edit(*widgets);
    });
  }

  // Whether the scene can be seen now: the current enabled scene, the
  // previewed one, or any while the scene strip moves.
  bool scene_in_view(const QString& scene_id) const;

  // Shows the time on a clock widget. A clock of a scene out of view keeps
  // only the latest time, and draws it (hands included) when its scene
  // comes into view, before the next frame.
  void set_clock_time(const QString& scene_id, const QString& widget_id, const DateTimeInfo& now);

  void on_restart(std::function<void()> handler) { restart_handler_ = std::move(handler); }
  void invoke_restart() const {
    if (restart_handler_) restart_handler_();
  }
  Q_INVOKABLE void restart() const { invoke_restart(); }

 Q_SIGNALS:
  void scenes_changed();
  void enabled_scenes_changed();
  void current_scene_index_changed();
  void preview_scene_index_changed();
  void night_mode_changed();
  void current_time_changed();
  void scenes_moving_changed();

 private:
  explicit MainWindow(FrameSink& sink);
  Status load_root();
  void draw_clock_time(const QString& scene_id, const QString& widget_id, const DateTimeInfo& now);
  // Draws, soon after the scenes in view may have changed, the clocks kept
  // back while their scene was out of view, and the charts of the scenes
  // now in view; drops the charts of those out of view.
  void follow_scenes_in_view(QAbstractItemModel* model);
  void schedule_deferred_clocks();
  void draw_deferred_clocks();
  // Gives the heap's free pages back to the system once the UI has settled
  // after a change of scenes (see the constructor).
  void schedule_heap_trim();

  Globals globals_;
  PictureStore pictures_;
  std::unique_ptr<QQuickRenderControl> render_control_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickItem> root_;
  std::unique_ptr<FrameRenderer> renderer_;

  std::shared_ptr<SceneModel> scenes_;
  std::unique_ptr<QSortFilterProxyModel> enabled_scenes_;
  int current_scene_index_ = 0;
  int preview_scene_index_ = -1;
  bool night_mode_ = false;
  bool scenes_moving_ = false;
  DateTimeInfo current_time_;
  // Latest times of clocks out of view, by scene and widget id.
  QHash<QPair<QString, QString>, DateTimeInfo> deferred_clock_times_;
  bool deferred_clocks_scheduled_ = false;
  QTimer heap_trim_;
  std::function<void()> restart_handler_;
  std::function<void()> close_handler_;
};

}  // namespace dalk::display::ui
