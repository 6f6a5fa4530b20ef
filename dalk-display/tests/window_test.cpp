// The main window's layers, their touch order, the offline-help popup and
// the set-up and update pages, driven through the display controller as the
// daemon drives them, touched with real mouse events.
#include "dalk/config/notation.hpp"
#include "ui_fixture.hpp"

#include <QMouseEvent>
#include <QQuickWindow>

#include <limits>

#include <set>
#include <string>
#include <vector>

namespace dalk::display::testing {
namespace {

// Object names of the loaders that present_layers asks. The status overlay and the help popup are
// not among them and have tests of their own.
const std::vector<std::string> kLayers{"scene_layer",      "preview_layer", "upgrade_layer",
                                       "connection_layer", "alarm_layer",   "setup_layer"};

class MainWindowLayers : public UiTest {
 protected:
  // The instance a conditional layer or view holds now, if any.
  QQuickItem* loaded(QObject* loader) {
    // A Loader's item is null while it is inactive, so a missing loader and an empty one both read
    // as nothing loaded.
    return loader == nullptr ? nullptr : loader->property("item").value<QQuickItem*>();
  }
  // A layer is present when its loader holds an item; whether that item can be seen is not asked.
  std::set<std::string> present_layers() {
    std::set<std::string> present;
    for (const auto& name : kLayers) {
      if (loaded(item(name.c_str())) != nullptr) present.insert(name);
    }
    return present;
  }
  // Walks the item tree (items made by repeaters have no QObject parent).
  static QQuickItem* find_in(QQuickItem* from, const QString& name) {
    // Depth first, starting with the item itself, and the first match wins. Null means the name is
    // nowhere below, but from itself must not be null.
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
      if (QQuickItem* found = find_in(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* find(const char* object_name) { return find_in(&window().root_item(), QString::fromLatin1(object_name)); }
  // Searches one view only, for names that several views use, such as access_prompt.
  QQuickItem* find(QQuickItem* within, const char* object_name) {
    return find_in(within, QString::fromLatin1(object_name));
  }
  // The offline-help popup while open.
  QQuickItem* popup() { return loaded(item("offline_help_popup")); }
  // In scene coordinates, which is what tap expects. The item must have been laid out, so settle
  // first.
  QPointF centre_of(QQuickItem* target) {
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  }

  // A finger tap: press and release at one point of the window.
  void tap(QPointF at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // Qt reports the buttons held after the event: still the left one on a press, none on a
      // release.
      const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QMouseEvent event(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
      // sendEvent delivers at once, so handlers have run when it returns; the drain below runs
      // whatever they posted.
      QCoreApplication::sendEvent(&window().window(), &event);
    }
    drain();
  }

  // Runs what was posted and draws a frame, which also lays out rows and
  // columns.
  void settle() {
    drain();
    window().renderer().render_now();
  }

  // Names the scenes by position: {false, true} makes a disabled "scene-0" and an enabled
  // "scene-1", both without widgets.
  void set_scenes(std::vector<bool> enabled) {
    std::vector<SceneRecord> scenes;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      scenes.push_back(SceneRecord{"scene-" + std::to_string(i), enabled[i], std::nullopt, {}});
    }
    controller().set_scenes(std::move(scenes));
  }

  int stops = 0;
  int restarts = 0;
  // Left to each test to call, so that a test can first check what happens with no restart handler
  // installed.
  void count_callbacks() {
    globals().alarm_screen_state->on_stop_alarm([this] { ++stops; });
    window().on_restart([this] { ++restarts; });
  }
};

TEST_F(MainWindowLayers, LayerConditionTruthTable) {
  struct Case {
    const char* what;
    bool ready;
    std::vector<bool> scenes;  // enabled flag of each scene
    std::optional<std::string> preview;
    UpgradeState upgrade;
    ConnectionState connection;
    bool alarm;
    SetupState setup;
    std::set<std::string> expected;
  };
  using U = UpgradeState;
  using C = ConnectionState;
  using S = SetupState;
  // The scene layer needs readiness, at least one enabled scene and no preview. The preview needs
  // no readiness, and the other layers depend on their own state alone, so several can be present
  // together.
  const std::vector<Case> cases{
      {"start-up defaults", false, {}, {}, U::Hidden, C::Hidden, false, S::Hidden, {}},
      {"ready without scenes", true, {}, {}, U::Hidden, C::Hidden, false, S::Hidden, {}},
      {"ready, only a disabled scene", true, {false}, {}, U::Hidden, C::Hidden, false, S::Hidden, {}},
      {"ready with an enabled scene", true, {false, true}, {}, U::Hidden, C::Hidden, false, S::Hidden,
       {"scene_layer"}},
      {"enabled scene, not ready", false, {true}, {}, U::Hidden, C::Hidden, false, S::Hidden, {}},
      {"preview before ready", false, {true}, "scene-0", U::Hidden, C::Hidden, false, S::Hidden,
       {"preview_layer"}},
      {"preview replaces the scenes", true, {true}, "scene-0", U::Hidden, C::Hidden, false, S::Hidden,
       {"preview_layer"}},
      {"update and connection together", false, {}, {}, U::Downloading, C::Connecting, false, S::Hidden,
       {"upgrade_layer", "connection_layer"}},
      {"alarm under set-up", true, {true}, {}, U::Hidden, C::Hidden, true, S::JoinWifi,
       {"scene_layer", "alarm_layer", "setup_layer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases run in one window, so each sets every input again and nothing carries over from
    // the case before. The scenes go first because a preview names one of them by id. Layers are
    // compared only after settling, so states passed through on the way don't count.
    set_scenes(c.scenes);
    controller().set_ready(c.ready);
    controller().set_preview_scene(c.preview);
    controller().set_upgrade_state(c.upgrade);
    controller().set_connection_state(c.connection);
    controller().set_alarm_screen_visible(c.alarm);
    controller().set_setup_state(c.setup);
    settle();
    EXPECT_EQ(present_layers(), c.expected);
  }
}

TEST_F(MainWindowLayers, SceneLayerFollowsTheEnabledRowCount) {
  controller().set_ready(true);
  set_scenes({false});
  settle();
  EXPECT_EQ(loaded(item("scene_layer")), nullptr);
  // Enables the existing row in place, without a new scene list.
  controller().update_scene("scene-0", true, std::nullopt);
  settle();
  EXPECT_NE(loaded(item("scene_layer")), nullptr);
  controller().remove_scene("scene-0");
  settle();
  EXPECT_EQ(loaded(item("scene_layer")), nullptr);
}

TEST_F(MainWindowLayers, PreviewShowsItsRowsWidgetsOrNoneAndTakesEveryTouch) {
  set_scenes({true, true});
  // "scene-1" is the second row, at index 1. After the removal below only index 0 is left.
  controller().set_preview_scene(std::string("scene-1"));
  settle();
  QQuickItem* preview = loaded(item("preview_layer"));
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(preview->property("widgets").isNull());
  // The preview index now lies past the end of the list.
  controller().remove_scene("scene-0");
  settle();
  // The preview layer stays up but has no widgets to show.
  EXPECT_TRUE(loaded(item("preview_layer"))->property("widgets").isNull());

  QQuickItem* blocker = find("preview_touch_blocker");
  ASSERT_NE(blocker, nullptr);
  EXPECT_TRUE(blocker->isEnabled());
  // The blocker is as large as the window, so no point of it lets a touch through to the layers
  // below.
  EXPECT_EQ(blocker->size(), QSizeF(1280, 480));
}

TEST_F(MainWindowLayers, OfflinePopupSwallowsTapsAndClosesOnlyByItsButton) {
  count_callbacks();
  controller().set_alarm_screen_visible(true);
  controller().set_offline(true);
  settle();
  QQuickItem* badge = loaded(item("offline_badge"));
  QQuickItem* stop = find("stop_button");
  ASSERT_NE(badge, nullptr);
  ASSERT_NE(stop, nullptr);
  // Kept as a point, because the same spot is tapped with the popup open and again after it has
  // closed.
  const QPointF stop_at = centre_of(stop);

  // The badge sits in the bottom-right corner, on the display's edges.
  const QRectF badge_rect = badge->mapRectToScene(QRectF(0, 0, badge->width(), badge->height()));
  // Mapped to the scene, since the badge's own x and y are relative to its parent.
  EXPECT_EQ(badge_rect.right(), 1280);
  EXPECT_EQ(badge_rect.bottom(), 480);

  // Closed, the popup is not built.
  EXPECT_EQ(popup(), nullptr);
  // The popup is built by this tap; before it, the loader holds nothing.
  tap(centre_of(badge));
  ASSERT_NE(popup(), nullptr);
  EXPECT_TRUE(popup()->isVisible());

  // Taps anywhere but the close button do nothing and reach nothing below.
  tap(stop_at);
  tap(QPointF(20, 20));
  tap(QPointF(1270, 470));
  EXPECT_NE(popup(), nullptr);
  // The first of the taps landed right on the stop button's place, so a count of 0 means the popup
  // took it.
  EXPECT_EQ(stops, 0);

  // Back online: the badge goes, the popup stays.
  controller().set_offline(false);
  settle();
  EXPECT_EQ(loaded(item("offline_badge")), nullptr);
  EXPECT_NE(popup(), nullptr);

  // The button is looked up only now, as it exists only while the popup does.
  tap(centre_of(find("offline_help_close")));
  EXPECT_EQ(popup(), nullptr);
  // Closed, the alarm's button takes taps again.
  tap(stop_at);
  EXPECT_EQ(stops, 1);
}

TEST_F(MainWindowLayers, BadgesShareTheCornerOnePixelApart) {
  QQuickItem* overlay = find("status_overlay");
  ASSERT_NE(overlay, nullptr);
  settle();
  EXPECT_EQ(overlay->size(), QSizeF(0, 0));  // nothing to draw or tap
  // With no badge the overlay shrinks to nothing in the bottom-right corner. It grows to the left
  // and upwards from there, so its right and bottom edges stay at 1280 and 480, as checked at the
  // end.
  EXPECT_EQ(overlay->position(), QPointF(1280, 480));

  // Nothing in the daemon sets the alarm flag yet; the overlay is ready for it.
  globals().connectivity_state->set_alarm_set(true);
  controller().set_offline(true);
  settle();
  QQuickItem* bell = loaded(item("alarm_set_badge"));
  QQuickItem* offline = loaded(item("offline_badge"));
  ASSERT_NE(bell, nullptr);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(bell->width(), 40);
  // The bell comes first with 40 px, then a gap of 1 px, so the offline badge starts at 41.
  EXPECT_EQ(overlay->width(), 40 + 1 + offline->width());
  EXPECT_EQ(offline->mapToItem(overlay, QPointF(0, 0)).x(), 41);
  EXPECT_EQ(bell->height(), overlay->height());
  EXPECT_EQ(offline->height(), overlay->height());
  EXPECT_EQ(overlay->x() + overlay->width(), 1280);
  EXPECT_EQ(overlay->y() + overlay->height(), 480);
}

TEST_F(MainWindowLayers, NoTouchReachesTheAlarmUnderTheSetupLayer) {
  count_callbacks();
  controller().set_alarm_screen_visible(true);
  controller().set_setup_state(SetupState::JoinWifi);
  settle();
  const QPointF stop_at = centre_of(find("stop_button"));
  // The same spot gets through to the button at the end of the test, once set-up is hidden; here
  // the set-up layer takes the tap.
  tap(stop_at);
  EXPECT_EQ(stops, 0);

  // The set-up layer also covers the open popup.
  controller().set_offline(true);
  settle();
  // Opens the popup through its property and not by a tap on the badge, since the set-up layer on
  // top takes the touches.
  window().root_item().findChild<QObject*>(QStringLiteral("overlay_layer"))->setProperty("show_offline_help", true);
  tap(centre_of(find("offline_help_close")));
  EXPECT_NE(popup(), nullptr);

  controller().set_setup_state(SetupState::Hidden);
  settle();
  // The popup has to be closed first, or it would swallow the tap on the stop button.
  tap(centre_of(find("offline_help_close")));
  tap(stop_at);
  // Exactly one: the taps made under the set-up layer were dropped, not held back until it went
  // away.
  EXPECT_EQ(stops, 1);
}

TEST_F(MainWindowLayers, OneRestartPerPanelRestart) {
  QObject* panel = item("control_panel");
  // The restart is raised on the panel directly. invokeMethod returns false if the panel has no
  // such member, so the assertions below also catch a renamed one.
  ASSERT_NE(panel, nullptr);
  // No handler installed: nothing happens.
  ASSERT_TRUE(QMetaObject::invokeMethod(panel, "restart"));
  count_callbacks();
  ASSERT_TRUE(QMetaObject::invokeMethod(panel, "restart"));
  // The restart made before the handler was installed is not delivered late.
  EXPECT_EQ(restarts, 1);
  ASSERT_TRUE(QMetaObject::invokeMethod(panel, "restart"));
  EXPECT_EQ(restarts, 2);
}

TEST_F(MainWindowLayers, SetupStepViewsFollowTheStateWithALiveSsid) {
  struct Step {
    SetupState state;
    const char* view;
    // Where this is false, the step still has its SSID text item, but the text is empty.
    bool shows_ssid;
  };
  const std::vector<Step> steps{
      {SetupState::JoinWifi, "SetupStepJoinWifi", true},
      {SetupState::Connecting, "SetupStepConnecting", true},
      {SetupState::Connected, "SetupStepConnected", true},
      {SetupState::ConnectionProblem, "SetupStepConnectionProblem", true},
      {SetupState::Ready, "SetupStepReady", false},
      {SetupState::Restarting, "SetupStepRestarting", false},
  };
  // Also lists the access info view, which none of the steps shows, so that each step proves it
  // absent.
  const std::vector<const char*> all_views{"SetupStepJoinWifi",          "SetupStepConnecting",
                                           "SetupStepConnected",         "SetupStepConnectionProblem",
                                           "SetupStepReady",             "SetupStepRestarting",
                                           "SetupStepAccessInfo"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.view);
    // Resets the name on every pass, because the previous one ended with the longer network name.
    controller().set_wifi_ssid("Home");
    controller().set_setup_state(step.state);
    settle();
    // One operand is a std::string, so this compares the names' characters and not the addresses
    // of two literals.
    for (const char* view : all_views) EXPECT_EQ(find(view) != nullptr, view == std::string(step.view)) << view;
    QQuickItem* view = find(step.view);
    ASSERT_NE(view, nullptr);
    auto value = [&] {
      return find(view, "wifi_status_value")->property("text").toString();
    };
    EXPECT_EQ(value(), step.shows_ssid ? QStringLiteral("Home") : QString());
    controller().set_wifi_ssid("Office Network 5G");
    settle();
    EXPECT_EQ(find(step.view), view);  // updated in place, not rebuilt
    EXPECT_EQ(value(), step.shows_ssid ? QStringLiteral("Office Network 5G") : QString());
  }
  controller().set_setup_state(SetupState::Hidden);
  settle();
  // Hiding the set-up takes its last step view down as well.
  for (const char* view : all_views) EXPECT_EQ(find(view), nullptr) << view;
}

TEST_F(MainWindowLayers, SetupStepsKeepTheirRowsWhenTextsAreEmpty) {
  // A long SSID stays on one line; the restarting page's empty rows keep
  // their space, so its picture sits where the other pages put theirs.
  controller().set_wifi_ssid(std::string(80, 'W'));
  controller().set_setup_state(SetupState::Connecting);
  settle();
  QQuickItem* value = find("wifi_status_value");
  ASSERT_NE(value, nullptr);
  // Eighty wide letters would wrap if the text were allowed to.
  EXPECT_EQ(value->property("lineCount").toInt(), 1);
  const QPointF picture_at = find("wifi_status_picture")->mapToScene(QPointF(0, 0));
  EXPECT_EQ(picture_at.x(), 570);

  controller().set_setup_state(SetupState::Restarting);
  settle();
  // The position recorded on the connecting page is compared here, so the check holds both pages
  // to the same place.
  EXPECT_EQ(find("wifi_status_picture")->mapToScene(QPointF(0, 0)), picture_at);
}

TEST_F(MainWindowLayers, AccessInfoStepShowsTheLiveAddress) {
  controller().set_setup_state(SetupState::AccessInfo);
  settle();
  QQuickItem* step = find("SetupStepAccessInfo");
  ASSERT_NE(step, nullptr);
  auto text_of = [&](const char* name) {
    return find(step, name)->property("text").toString();
  };
  EXPECT_EQ(text_of("access_url"), QStringLiteral("http:///"));
  EXPECT_EQ(text_of("access_prompt"), QStringLiteral("Complete the setup by accessing"));
  // The hint row belongs to the connection page's access view; the set-up step goes without it.
  EXPECT_EQ(find(step, "access_hint_row"), nullptr);

  controller().set_device_address("192.168.1.100");
  settle();
  // The same item as before: a new address updates the page in place and doesn't rebuild it.
  EXPECT_EQ(find("SetupStepAccessInfo"), step);
  EXPECT_EQ(text_of("access_url"), QStringLiteral("http://192.168.1.100/"));
  QQuickItem* qr = find(step, "access_qr");
  EXPECT_FALSE(qr->property("image").value<QImage>().isNull());
  // A square of 320 px that ends at 1142.5 on the right and 393 at the bottom, so it lies wholly
  // inside the window.
  EXPECT_EQ(qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height())), QRectF(822.5, 73, 320, 320));

  // The prompt wraps within its 475.5 px and pushes the address line down.
  QQuickItem* prompt = find(step, "access_prompt");
  EXPECT_GT(prompt->property("lineCount").toInt(), 1);
  // The address line starts where the prompt ends, so a prompt with more lines moves it further
  // down.
  EXPECT_EQ(find(step, "access_url")->y(), prompt->y() + prompt->height());
}

TEST_F(MainWindowLayers, AccessInfoViewAddsTheHintInTheBottomRightCorner) {
  controller().set_connection_state(ConnectionState::AccessInfo);
  settle();
  QQuickItem* view = find("AccessInfoView");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(find(view, "access_prompt")->property("text").toString(),
            QStringLiteral("Access device at"));
  QQuickItem* hint = find(view, "access_hint_row");
  ASSERT_NE(hint, nullptr);
  const QRectF at = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height()));
  // The hint keeps 20 px from both edges: 1280 - 20 and 480 - 20.
  EXPECT_EQ(at.right(), 1260);
  EXPECT_EQ(at.bottom(), 460);
}

TEST_F(MainWindowLayers, UpgradeViewsAndTheClampedProgressBar) {
  struct Case {
    UpgradeState state;
    const char* view;
  };
  const std::vector<Case> cases{{UpgradeState::Downloading, "UpgradeDownloadView"},
                                {UpgradeState::Installing, "UpgradingView"},
                                {UpgradeState::Finished, "UpgradeFinishedView"},
                                {UpgradeState::Failed, "UpgradeFailedView"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    controller().set_upgrade_state(c.state);
    settle();
    // Comparing pointers is enough here, since both names come from the same table and each row
    // has its own literal.
    for (const Case& other : cases) EXPECT_EQ(find(other.view) != nullptr, other.view == c.view) << other.view;
    // The icon cell sits centred, 40 px into its row, whatever the texts.
    QQuickItem* cell = find("icon_cell");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->mapToScene(QPointF(0, 0)).x(), 600);
  }

  controller().set_upgrade_state(UpgradeState::Downloading);
  settle();
  // Nothing has reported progress yet, so the texts show zeros and not blanks.
  EXPECT_EQ(find("download_status")->property("text").toString(), QStringLiteral("Downloading firmware 0%..."));
  EXPECT_EQ(find("download_size")->property("text").toString(), QStringLiteral("0 MB of 0 MB"));
  // The full bar is 1024 px wide: 0.5 gives 512, 1.5 is held at the full width and -0.2 at zero.
  // NaN compares false with everything, so limits alone need not catch it; it has to give an empty
  // bar too.
  for (auto [progress, width] : std::vector<std::pair<float, double>>{
           {0.5f, 512}, {1.5f, 1024}, {-0.2f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}}) {
    // Sets the value on the UI's own state, with no posted closure in between, so the width can be
    // read without settling.
    globals().download_progress_state->set_progress(progress);
    EXPECT_EQ(find("download_bar_fill")->width(), width) << progress;
  }
}

}  // namespace
}  // namespace dalk::display::testing
