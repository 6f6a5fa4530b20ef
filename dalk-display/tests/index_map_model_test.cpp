/*
 * Checks a keyed, ordered list model by the notifications it sends and the rows it then holds. A
 * Recorder turns each signal into a short text, so a test changes the model, takes the texts and
 * compares ids and key positions. The later tests read the model as QML does, through its count
 * property and row method, and do the same with a view that passes on only the enabled scenes of a
 * source model.
 */
#include "dalk/display/ui/enabled_scenes_view.hpp"
#include "dalk/display/ui/rows.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalk::display::ui {
namespace {

using Model = IndexMapModel<WidgetId, Widget>;

// The kind serves as a marker: rows with the same id but another kind show whether a value was
// replaced.
Widget row(const char* id, int kind = 0) {
  Widget w;
  w.id = QString::fromLatin1(id);
  w.kind = kind;
  return w;
}
WidgetId key(const char* id) { return WidgetId{QString::fromLatin1(id)}; }

// Records every notification of a model as text, in order, and checks the
// model's consistency with Qt's tester after every change.
class Recorder {
 public:
  // The tester is built in the initializer list, so it is connected before the lambdas below, and
  // a model that breaks Qt's rules aborts the run. The lambdas capture this without a context
  // object, so the model must not change after its recorder is gone. Declaring the recorder after
  // the model gives that order.
  explicit Recorder(Model& model)
      : model_(model), tester_(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
      // One signal for rows 1 to 4 becomes four texts, so a test sees which rows were reported but
      // not how they were grouped into signals.
      for (int r = a.row(); r <= b.row(); ++r) events.push_back("changed " + std::to_string(r));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      // Written as first row and number of rows, not first and last: a single row added at 6 reads
      // "added 6 1".
      events.push_back("added " + std::to_string(first) + " " + std::to_string(last - first + 1));
      // A view may read the new row from inside the notification.
      seen_in_notification = model_.row_data(first).value_or(Widget{}).id.toStdString();
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      events.push_back("removed " + std::to_string(first) + " " + std::to_string(last - first + 1));
    });
  }

  // Returns the texts so far and empties the list, so the next call covers only what came after.
  std::vector<std::string> take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  std::string seen_in_notification;

 private:
  Model& model_;
  QAbstractItemModelTester tester_;
};

std::vector<std::string> ids(const Model& model) {
  std::vector<std::string> out;
  for (int i = 0; i < model.row_count(); ++i) out.push_back(model.row_data(i)->id.toStdString());
  return out;
}

// Qt models cannot be copied; returning the temporary directly builds it in the caller's variable.
Model five() {
  std::vector<Model::Entry> entries;
  for (const char* id : {"a", "b", "c", "d", "e"}) entries.emplace_back(key(id), row(id));
  return Model(std::move(entries));
}

using Strings = std::vector<std::string>;

TEST(IndexMapModel, InsertAppendsOrReplacesInPlace) {
  Model model;
  Recorder rec(model);
  // insert returns the value it replaced, and nothing for a new key.
  EXPECT_FALSE(model.insert(key("a"), row("a")));
  EXPECT_EQ(rec.take(), Strings{"added 0 1"});
  EXPECT_EQ(rec.seen_in_notification, "a");
  model.insert(key("b"), row("b"));
  model.insert(key("c"), row("c"));
  rec.take();

  // The key already exists at row 1, so the row keeps its place and only its value changes. The
  // old value comes back with kind 0.
  auto old = model.insert(key("b"), row("b", 4));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->kind, 0);
  EXPECT_EQ(rec.take(), Strings{"changed 1"});
  EXPECT_EQ(ids(model), (Strings{"a", "b", "c"}));
  EXPECT_EQ(model.row_data(1)->kind, 4);
}

TEST(IndexMapModel, InsertAtPlacesNewKeysAndMovesExistingOnes) {
  Model model = five();
  Recorder rec(model);
  model.insert_at(0, key("x"), row("x"));
  EXPECT_EQ(rec.take(), Strings{"added 0 1"});
  // An index equal to row_count() is allowed and appends; here that is 6, after the five rows and
  // x.
  model.insert_at(model.row_count(), key("y"), row("y"));
  EXPECT_EQ(rec.take(), Strings{"added 6 1"});
  EXPECT_EQ(ids(model), (Strings{"x", "a", "b", "c", "d", "e", "y"}));

  Model m2 = five();
  Recorder rec2(m2);
  // The target is the final position: taking b out leaves a, c, d, e, and placing it at 4 gives a,
  // c, d, e, b. Rows 1 to 4 now hold other values and are reported as changed, with no removal or
  // insertion.
  auto old = m2.insert_at(4, key("b"), row("b", 2));  // b sat at 1
  ASSERT_TRUE(old);
  EXPECT_EQ(rec2.take(), (Strings{"changed 1", "changed 2", "changed 3", "changed 4"}));
  EXPECT_EQ(ids(m2), (Strings{"a", "c", "d", "e", "b"}));
  EXPECT_EQ(m2.index_of(key("b")), 4);
  // Keys that were only shifted must be found at their new rows too, so c goes from 2 to 1.
  EXPECT_EQ(m2.index_of(key("c")), 1);
}

TEST(IndexMapModel, MoveReportsEveryRowBetween) {
  Model model = five();
  Recorder rec(model);
  // Moving d from 3 to 0 pushes a, b and c down by one; row 4 is untouched and not reported.
  model.move_index(3, 0);
  EXPECT_EQ(rec.take(), (Strings{"changed 0", "changed 1", "changed 2", "changed 3"}));
  EXPECT_EQ(ids(model), (Strings{"d", "a", "b", "c", "e"}));
  // A move onto itself alters nothing but still reports its row.
  model.move_index(2, 2);
  EXPECT_EQ(rec.take(), Strings{"changed 2"});
  model.move_index(0, 4);
  EXPECT_EQ(ids(model), (Strings{"a", "b", "c", "e", "d"}));
  EXPECT_EQ(model.index_of(key("d")), 4);
  rec.take();
  model.move_index(0, 5);  // outside the rows: nothing
  EXPECT_TRUE(rec.take().empty());
}

TEST(IndexMapModel, RemoveShiftsTheRest) {
  Model model;
  for (const char* id : {"a", "b", "c"}) model.insert(key(id), row(id));
  Recorder rec(model);
  auto removed = model.remove(key("a"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, QStringLiteral("a"));
  EXPECT_EQ(rec.take(), Strings{"removed 0 1"});
  EXPECT_EQ(ids(model), (Strings{"b", "c"}));
  // The removal shifts the key positions along with the rows, so c is found at 1 instead of 2.
  EXPECT_EQ(model.index_of(key("c")), 1);
}

TEST(IndexMapModel, AbsentKeysAndRowsChangeNothing) {
  Model model = five();
  Recorder rec(model);
  EXPECT_FALSE(model.remove(key("zz")));
  model.update(key("zz"), [](Widget& w) { w.kind = 9; });
  EXPECT_FALSE(model.index_of(key("zz")));
  // The function returns nothing, yet with_value still gives a testable result, which is false for
  // an absent key.
  EXPECT_FALSE(model.with_value(key("zz"), [](const Widget&) {}));
  EXPECT_FALSE(model.row_data(model.row_count()));
  // One past the end and -1 are both ignored; setting a row never appends.
  model.set_row_data(model.row_count(), row("q"));
  model.set_row_data(-1, row("q"));
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(ids(model), (Strings{"a", "b", "c", "d", "e"}));
}

TEST(IndexMapModel, UpdateAndSetRowDataEditInPlace) {
  Model model = five();
  Recorder rec(model);
  model.update(key("c"), [](Widget& w) { w.kind = 5; });
  EXPECT_EQ(rec.take(), Strings{"changed 2"});
  EXPECT_EQ(model.with_value(key("c"), [](const Widget& w) { return w.kind; }), 5);
  model.set_row_data(4, row("e", 6));
  EXPECT_EQ(rec.take(), Strings{"changed 4"});
  // The role delivers the whole row as one Widget value, not field by field.
  const QVariant data = model.index(4).data(IndexMapModelBase::RowRole);
  EXPECT_EQ(data.value<Widget>().kind, 6);
}

// What QML reads: the `count` property and `row(i)`, through the meta-object.
int qml_count(const QObject& model) { return model.property("count").toInt(); }
// The call goes by method name, so a row method that is renamed or no longer invokable fails here
// at run time.
QVariant qml_row(QObject& model, int i) {
  QVariant value;
  EXPECT_TRUE(QMetaObject::invokeMethod(&model, "row", Q_RETURN_ARG(QVariant, value), Q_ARG(int, i)));
  return value;
}

TEST(IndexMapModel, CountFollowsAdditionsAndRemovalsOnlyAndRowReadsAValue) {
  Model model;
  QSignalSpy count_changed(&model, SIGNAL(count_changed()));
  EXPECT_EQ(qml_count(model), 0);
  model.insert(key("a"), row("a"));
  model.insert_at(0, key("b"), row("b"));
  EXPECT_EQ(qml_count(model), 2);
  EXPECT_EQ(count_changed.count(), 2);

  // A new value or a move keeps the count and does not signal it.
  model.insert(key("a"), row("a", 3));
  // Rows were b, a, because b was inserted at 0; the move makes them a, b. The kind 3 read below
  // shows that the replaced value moved along with its key.
  model.move_index(0, 1);
  EXPECT_EQ(count_changed.count(), 2);
  EXPECT_EQ(qml_row(model, 0).value<Widget>().id, QStringLiteral("a"));
  EXPECT_EQ(qml_row(model, 0).value<Widget>().kind, 3);
  // Rows outside the range give an invalid QVariant, which QML sees as undefined.
  EXPECT_FALSE(qml_row(model, -1).isValid());
  EXPECT_FALSE(qml_row(model, 2).isValid());

  model.remove(key("b"));
  EXPECT_EQ(qml_count(model), 1);
  EXPECT_EQ(count_changed.count(), 3);
}

TEST(EnabledScenesView, CountAndRowsFollowTheEnabledFlag) {
  auto scene = [](const char* id, bool enabled) {
    Scene s;
    s.id = QString::fromLatin1(id);
    s.enabled = enabled;
    return std::pair(SceneId{s.id}, s);
  };
  SceneModel scenes({scene("a", true), scene("b", false), scene("c", true)});
  // The view works on the source model through a pointer, so scenes is declared first and outlives
  // it.
  EnabledScenesView view(&scenes);
  QSignalSpy count_changed(&view, SIGNAL(count_changed()));
  EXPECT_EQ(qml_count(view), 2);
  // View rows count only enabled scenes: c is row 2 in the source but row 1 here.
  EXPECT_EQ(qml_row(view, 1).value<Scene>().id, QStringLiteral("c"));

  // Replaces b in place, so the source keeps its three rows and reports only a changed value. The
  // view must still grow from 2 to 3 and put b between a and c, in source order.
  scenes.insert(SceneId{QStringLiteral("b")}, scene("b", true).second);
  EXPECT_EQ(qml_count(view), 3);
  EXPECT_EQ(qml_row(view, 1).value<Scene>().id, QStringLiteral("b"));
  scenes.remove(SceneId{QStringLiteral("a")});
  EXPECT_EQ(qml_count(view), 2);
  // One signal for b appearing and one for a leaving.
  EXPECT_EQ(count_changed.count(), 2);
}

}  // namespace
}  // namespace dalk::display::ui
