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
#include <QImage>
#include <QObject>
#include <QPointer>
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

 private:
  explicit MainWindow(FrameSink& sink);
  Status load_root();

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
  DateTimeInfo current_time_;
  std::function<void()> restart_handler_;
  std::function<void()> close_handler_;
};

}  // namespace dalk::display::ui
