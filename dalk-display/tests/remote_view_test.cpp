/*
 * Checks what a remote image or remote widget slot shows for the content states it can receive, by
 * inspecting scene items rather than rendered pixels. A test calls show() to place one widget "w"
 * in scene "s", then post() to send states to that widget through the controller; both let the
 * scene settle before returning. The checks then look items up by name and compare their presence,
 * texts and geometry. show() has to come first, because post() addresses those fixed ids and picks
 * its update call from the kind that show() stored.
 */
#include "scene_fixture.hpp"

#include "dalk/display/remote_content.hpp"

#include <QRectF>
#include <QTextOption>

namespace dalk::display::testing {
namespace {

constexpr std::uint8_t kRemoteImage = 4;
constexpr std::uint8_t kRemoteWidget = 6;

// The buffer holds width * height * 4 bytes, so 40 x 100 gives 16000. Widening to size_t before
// the multiplication keeps the product from wrapping in 32 bits. A zero side gives an empty but
// non-null buffer.
RemotePicture picture(std::uint32_t width, std::uint32_t height) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4, std::uint8_t{200});
  return RemotePicture{width, height, PixelLayout::Rgba8, std::move(pixels)};
}

class RemoteViewTest : public SceneTest {
 protected:
  void show(std::uint8_t kind, std::uint8_t size = 2) {
    kind_ = kind;
    controller().set_scenes({scene("s", {widget("w", kind, size)})});
    settle();
  }
  void post(RemoteContentState state) {
    if (kind_ == kRemoteImage) {
      controller().update_remote_image_widget("s", "w", std::move(state));
    } else {
      controller().update_remote_widget("s", "w", std::move(state));
    }
    settle();
  }
  // The status view shown, "" for none; fails when more than one is.
  std::string status_view() {
    // Two different views at once give joined names such as "LoadingViewLoadFailedView", which
    // match no expected name, while the size check catches one view shown twice.
    std::string found;
    for (const char* name : {"InvalidConfigurationView", "LoadingView", "LoadFailedView", "UnexpectedErrorView"}) {
      const auto n = all(name).size();
      EXPECT_LE(n, 1u) << name;
      if (n) found += name;
    }
    return found;
  }
  bool has_picture() { return !all("RemotePicture").empty(); }
  bool has_panel() { return !all("RemoteStatusPanel").empty(); }
  // The one or two texts of the status view `name`, joined by " | ".
  std::string texts(const char* name) {
    // A view with its own text property has a single text; otherwise the title and subtitle are
    // looked up inside that view.
    QQuickItem* view = one(name);
    if (view && view->property("text").isValid()) return text(view).toStdString();
    return (text(one("status_title", view)) + " | " + text(one("status_subtitle", view))).toStdString();
  }
  QRectF scene_rect(QQuickItem* item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
  std::uint8_t kind_ = kRemoteImage;
};

TEST_F(RemoteViewTest, EachStateShowsItsTextsOnBlackInBothKinds) {
  struct Case {
    RemoteContentState state;
    const char* view;
    const char* image_texts;
    const char* widget_texts;
  };
  const Case cases[] = {
      {RemoteEmpty{}, "", "", ""},
      {RemoteInvalidConfiguration{}, "InvalidConfigurationView",
       "Invalid configuration | Please check widget configuration",
       "Invalid configuration | Please check widget configuration"},
      {RemoteLoading{}, "LoadingView", "Loading image", "Loading widget"},
      {RemoteFailedToLoad{Error("timeout")}, "LoadFailedView", "Failed to load image | Please check widget configuration",
       "Failed to load widget | Please check widget configuration"},
      {RemoteUnexpectedError{}, "UnexpectedErrorView", "Unexpected error", "Unexpected error"},
  };
  // No picture is posted in either round, so has_picture() must stay false throughout. The states
  // follow one another in the same scene, which also checks that each one replaces the status
  // before it.
  for (std::uint8_t kind : {kRemoteImage, kRemoteWidget}) {
    show(kind);
    for (const Case& c : cases) {
      post(c.state);
      const std::string view = c.view;
      EXPECT_EQ(status_view(), view) << int(kind);
      EXPECT_EQ(has_panel(), !view.empty()) << int(kind) << " " << view;
      EXPECT_FALSE(has_picture());
      if (!view.empty()) {
        EXPECT_EQ(texts(c.view), kind == kRemoteImage ? c.image_texts : c.widget_texts);
      }
    }
  }
}

TEST_F(RemoteViewTest, ShowsThePictureStretchedOverTheSlotWithoutAPanel) {
  // The picture is 40 x 100 and the slot 317 x 238, so equal rectangles are possible only if the
  // aspect ratio is given up.
  show(kRemoteImage, 0);
  post(picture(40, 100));
  ASSERT_TRUE(has_picture());
  EXPECT_FALSE(has_panel());
  EXPECT_EQ(scene_rect(one("RemotePicture")), scene_rect(one("widget_slot")));
  EXPECT_EQ(scene_rect(one("RemotePicture")).size(), QSizeF(317, 238));
}

TEST_F(RemoteViewTest, AnEarlierPictureStaysDimmedUnderLaterStatuses) {
  show(kRemoteWidget);
  post(picture(64, 48));
  // The 64 x 48 picture is posted once, before the loop, so every status here has to leave it in
  // place for the next one.
  for (RemoteContentState later : {RemoteContentState{RemoteLoading{}}, RemoteContentState{RemoteFailedToLoad{}},
                                   RemoteContentState{RemoteInvalidConfiguration{}},
                                   RemoteContentState{RemoteUnexpectedError{}}}) {
    post(later);
    EXPECT_TRUE(has_picture()) << later.index();
    ASSERT_TRUE(has_panel()) << later.index();
    EXPECT_DOUBLE_EQ(prop(one("status_backdrop"), "opacity"), 0.8);
  }
  // Loading then failed: only the failure remains.
  post(RemoteLoading{});
  post(RemoteFailedToLoad{});
  EXPECT_EQ(status_view(), "LoadFailedView");
  // A new picture removes the panel; a clear removes both.
  post(picture(10, 10));
  EXPECT_TRUE(has_picture());
  EXPECT_FALSE(has_panel());
  post(RemoteEmpty{});
  EXPECT_FALSE(has_picture());
  EXPECT_FALSE(has_panel());
}

TEST_F(RemoteViewTest, APictureWithoutAreaShowsBlackOnly) {
  show(kRemoteImage);
  // One side is zero in turn, giving 0 x 10 and 10 x 0. Such a picture counts neither as something
  // to draw nor as an error with a status panel.
  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}}) {
    post(picture(w, h));
    EXPECT_FALSE(has_picture()) << w << "x" << h;
    EXPECT_FALSE(has_panel());
  }
}

TEST_F(RemoteViewTest, EachKindReadsOnlyItsOwnField) {
  show(kRemoteImage);
  // These calls bypass post(), which would choose the image update for this kind. A status and
  // then a picture go to the other field, and neither may appear.
  controller().update_remote_widget("s", "w", RemoteLoading{});
  controller().update_remote_widget("s", "w", picture(8, 8));
  settle();
  EXPECT_FALSE(has_picture());
  EXPECT_FALSE(has_panel());
}

TEST_F(RemoteViewTest, TwoTextsSpanTheSmallSlotAndStayCentredAsOneBlock) {
  show(kRemoteImage, 0);
  post(RemoteInvalidConfiguration{});
  QQuickItem* title = one("status_title");
  QQuickItem* subtitle = one("status_subtitle");
  ASSERT_TRUE(title && subtitle);
  const QRectF slot = scene_rect(one("widget_slot"));
  const QRectF top = scene_rect(title);
  const QRectF bottom = scene_rect(subtitle);
  EXPECT_EQ(top.width(), 317);
  EXPECT_EQ(bottom.width(), 317);
  EXPECT_EQ(subtitle->property("wrapMode").toInt(), int(QTextOption::WordWrap));
  EXPECT_DOUBLE_EQ(bottom.top() - top.bottom(), 8);
  // The space above the title must match the space below the subtitle within one pixel. With texts
  // 40 high together in a 238 high slot, (238 - 40 - 8) / 2 leaves 95 on both sides.
  EXPECT_NEAR(top.top() - slot.top(), slot.bottom() - bottom.bottom(), 1.0);
}

TEST_F(RemoteViewTest, OneTextIsCentredAtItsNaturalSize) {
  show(kRemoteWidget, 3);
  post(RemoteLoading{});
  QQuickItem* loading = one("LoadingView");
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(scene_rect(loading).center(), scene_rect(one("widget_slot")).center());
  // The width must equal the implicit width, so a lone text is not stretched to the slot as the
  // title and subtitle are.
  EXPECT_DOUBLE_EQ(loading->width(), loading->implicitWidth());
}

}  // namespace
}  // namespace dalk::display::testing
