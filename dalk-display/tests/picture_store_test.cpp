/*
 * Checks that widget pictures are kept one per scene, widget and picture name, and that their
 * pixel memory is released as soon as they are replaced or dropped. The first tests drive a bare
 * PictureStore and count its change signals. The fixture tests push shared pixel buffers through
 * the controller, call settle(), and then read the shown item, the window's store, the drawn frame
 * or a snapshot. Ownership shows in the buffers' use counts: 1 means that only the test still
 * holds the pixels.
 */
#include "scene_fixture.hpp"

#include "dalk/display/remote_content.hpp"
#include "dalk/display/ui/picture_store.hpp"
#include "dalk/display/ui/state_snapshot.hpp"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace dalk::display::testing {
namespace {

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Two calls give images with different cache keys even for the same side and colour, so a test
// that needs the same picture twice has to reuse one image, as red is reused below.
QImage filled(int side, QColor colour) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return image;
}

TEST(PictureStore, KeepsOnePicturePerKeyAndAnnouncesEveryChange) {
  ui::PictureStore store;
  QSignalSpy changed(&store, &ui::PictureStore::picture_changed);
  const QString s1 = QStringLiteral("s1"), s2 = QStringLiteral("s2"), w = QStringLiteral("w"),
                chart = QStringLiteral("chart"), image = QStringLiteral("image");
  const QImage red = filled(4, Qt::red);
  store.set_picture(s1, w, chart, red);
  store.set_picture(s1, w, chart, red);  // the same picture: no news
  store.set_picture(s1, w, image, filled(2, Qt::blue));
  store.set_picture(s2, w, chart, filled(3, Qt::green));
  // Four calls but three signals, because the repeated red is silent. The three pictures differ in
  // scene or in name, so none overwrites another.
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(store.count(), 3);
  EXPECT_EQ(store.picture(s1, w, chart).cacheKey(), red.cacheKey());
  EXPECT_TRUE(store.picture(s1, QStringLiteral("other"), chart).isNull());

  store.set_picture(s1, w, chart, filled(4, Qt::white));  // replaced
  store.set_picture(s1, w, image, QImage());              // removed
  store.set_picture(s1, w, image, QImage());              // nothing left to remove
  // The replacement and the first removal add one signal each to the earlier 3; removing an absent
  // picture adds none.
  EXPECT_EQ(changed.count(), 5);
  EXPECT_EQ(store.count(), 2);

  changed.clear();
  store.remove_widget(s1, w);
  // Only the chart is left under s1 and w, as the image went above, so one signal is due. It is
  // asserted because the next line reads the first entry.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(2).toString(), chart);
  store.remove_scene(s2);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(store.count(), 0);
  store.set_picture(s1, w, chart, red);
  store.clear();
  // The signal count runs on from the clear() above: widget removal, scene removal, the new
  // picture and store.clear() make 4.
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(store.count(), 0);
}

TEST(PictureStore, RemembersWhatAPictureWasDrawnFrom) {
  ui::PictureStore store;
  const QString s = QStringLiteral("s"), w = QStringLiteral("w"), chart = QStringLiteral("chart");
  const QByteArray doc = "<svg a/>";
  EXPECT_FALSE(store.made_from(s, w, chart, doc));
  store.set_picture(s, w, chart, filled(4, Qt::red), doc);
  EXPECT_TRUE(store.made_from(s, w, chart, doc));
  EXPECT_FALSE(store.made_from(s, w, chart, "<svg b/>"));
  // An empty source does not match a picture stored with a non-empty one.
  EXPECT_FALSE(store.made_from(s, w, chart, QByteArray()));
  store.set_picture(s, w, chart, filled(4, Qt::blue));  // drawn from something unsaid
  EXPECT_FALSE(store.made_from(s, w, chart, doc));
  // Stored with its source again, so that the last check fails a store that keeps the source after
  // the widget is removed.
  store.set_picture(s, w, chart, filled(4, Qt::red), doc);
  store.remove_widget(s, w);
  EXPECT_FALSE(store.made_from(s, w, chart, doc));
}

class WidgetPictureTest : public SceneTest {
 protected:
  // One shade for all 9216 bytes gives a plain grey picture.
  static Buffer buffer(std::uint8_t shade) { return std::make_shared<const std::vector<std::uint8_t>>(64 * 48 * 3, shade); }
  void send(const char* widget_id, const Buffer& pixels) {
    controller().update_remote_image_widget("s", widget_id, RemotePicture{64, 48, PixelLayout::Rgb8, pixels});
    settle();
  }
  // The image is returned by value and dies with the calling expression, so looking at it leaves
  // no lasting hold on the buffer. Without an item the image is null.
  QImage shown() {
    QQuickItem* item = one("RemotePicture");
    return item ? item->property("image").value<QImage>() : QImage();
  }
};

// The memory fault this guards against: a replaced picture kept alive by
// script copies of the widget row until the script engine collected them.
TEST_F(WidgetPictureTest, AReplacedPictureIsReleasedAtOnce) {
  controller().set_scenes({scene("s", {widget("w", 4, 3)})});
  settle();
  const Buffer first = buffer(10);
  send("w", first);
  // Equal addresses prove that the picture uses the sent buffer itself and not a copy; constBits()
  // is used because bits() could detach and copy.
  EXPECT_EQ(shown().constBits(), first->data());
  EXPECT_GT(first.use_count(), 1);

  const Buffer second = buffer(200);
  // Even rounds send second, odd rounds a fresh buffer of shade 1 or 3, so five replacements
  // follow one another quickly.
  for (int i = 0; i < 5; ++i) send("w", i % 2 == 0 ? second : buffer(static_cast<std::uint8_t>(i)));
  EXPECT_EQ(first.use_count(), 1);  // only this test holds it
  send("w", second);
  EXPECT_EQ(shown().constBits(), second->data());
  EXPECT_EQ(window().renderer().image().pixelColor(640, 240), QColor(200, 200, 200));

  // A loading state keeps the picture under its panel; "empty" drops it.
  controller().update_remote_image_widget("s", "w", RemoteLoading{});
  settle();
  EXPECT_EQ(shown().constBits(), second->data());
  controller().update_remote_image_widget("s", "w", RemoteEmpty{});
  settle();
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(window().pictures().count(), 0);
}

TEST_F(WidgetPictureTest, PicturesGoWithTheirRowAndSceneAndStayWithTheirKey) {
  controller().set_scenes({scene("s", {widget("a", 4, 1, 0, 0), widget("b", 4, 1, 1, 0)}), scene("t")});
  settle();
  const Buffer for_a = buffer(50), for_b = buffer(90);
  send("a", for_a);
  send("b", for_b);
  // These are raw item pointers, read here before the rows that own the items are removed.
  const auto pictures = all("RemotePicture");
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]->property("image").value<QImage>().constBits(), for_a->data());
  EXPECT_EQ(pictures[1]->property("image").value<QImage>().constBits(), for_b->data());
  // The same widget id in another scene is another picture.
  controller().update_remote_image_widget("t", "a", RemotePicture{64, 48, PixelLayout::Rgb8, for_b});
  settle();
  // Had the update for the missing widget been stored, for_b would keep an extra holder and its
  // count could not fall to 1 below.
  EXPECT_EQ(window().pictures().count(), 2);  // scene "t" has no widget "a"

  controller().remove_widget("s", "a");
  settle();
  EXPECT_EQ(for_a.use_count(), 1);
  // A replaced row starts without its picture.
  controller().update_widget("s", widget("b", 4, 1, 1, 0));
  settle();
  EXPECT_EQ(for_b.use_count(), 1);
  EXPECT_TRUE(all("RemotePicture").empty());

  send("b", for_b);
  controller().remove_scene("s");
  settle();
  EXPECT_EQ(for_b.use_count(), 1);
  EXPECT_EQ(window().pictures().count(), 0);
}

// Snapshots taken one after another summarise each picture from its own
// pixels: a changed picture gets a fresh blank flag, an unchanged one
// keeps its flag.
TEST_F(WidgetPictureTest, SnapshotsFollowEachPictureChange) {
  controller().set_scenes({scene("s", {widget("w", 4, 3)})});
  settle();
  ui::StateSnapshot snapshot;
  // Takes a new snapshot on each call and reads the first widget of the first scene. Undefined
  // stands for no picture at all, which keeps that case apart from a false flag.
  auto blank = [&] {
    const QJsonObject state = snapshot.take(window());
    const QJsonObject row = state["scenes"].toArray()[0].toObject()["widgets"].toArray()[0].toObject();
    const QJsonValue picture = row.value("pictures").toObject().value("remote_image");
    return picture.isObject() ? picture.toObject().value("blank") : QJsonValue(QJsonValue::Undefined);
  };
  send("w", buffer(10));
  EXPECT_EQ(blank(), QJsonValue(true));
  EXPECT_EQ(blank(), QJsonValue(true));
  // The last pixel's last byte differs.
  auto marked = std::make_shared<std::vector<std::uint8_t>>(64 * 48 * 3, std::uint8_t{10});
  // Changed before sending, since the display shares this memory. One pixel becomes 10, 10, 11,
  // enough to end the blank state.
  marked->back() = 11;
  send("w", marked);
  EXPECT_EQ(blank(), QJsonValue(false));
  EXPECT_EQ(blank(), QJsonValue(false));
  send("w", buffer(10));
  EXPECT_EQ(blank(), QJsonValue(true));
  controller().update_remote_image_widget("s", "w", RemoteEmpty{});
  settle();
  EXPECT_TRUE(blank().isUndefined());
}

}  // namespace
}  // namespace dalk::display::testing
