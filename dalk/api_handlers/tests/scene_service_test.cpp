// The scene-management service over a real configuration file, with the
// display and the widget tasks recorded.

#include <mutex>

#include "dalk/api/scene_management_service.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/test_support/fake_screen.hpp"
#include "handler_test_support.hpp"

namespace dalk::api_handlers {
namespace {

using namespace dalk::testing;
using api::SceneManagementService;
namespace pb = orvane::dalk::web;

using dalk::testing::FakeScreen;
using dalk::testing::Recorder;

// Writes one line for each call into the same recorder as the fake screen, so a test can compare
// the order of task and display calls in a single list. The bodies are coroutines and run only
// when awaited, so a call that is created but never awaited leaves no line.
class RecordingTasks final : public SceneWidgetTasks {
 public:
  explicit RecordingTasks(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  boost::asio::awaitable<void> start_scene_tasks(std::string scene, std::vector<config::Widget> widgets) override {
    r_->add("tasks start_scene " + scene + " " + std::to_string(widgets.size()));
    co_return;
  }
  boost::asio::awaitable<void> abort_scene_tasks(std::string scene) override {
    r_->add("tasks abort_scene " + scene);
    co_return;
  }
  boost::asio::awaitable<void> start_widget_task(std::string scene, config::Widget w) override {
    r_->add("tasks start_widget " + scene + " " + w.id);
    co_return;
  }
  boost::asio::awaitable<void> abort_widget_task(std::string scene, std::string w) override {
    r_->add("tasks abort_widget " + scene + " " + w);
    co_return;
  }

 private:
  std::shared_ptr<Recorder> r_;
};

// Scenes "a" (fullscreen clock), "b" (combined, disabled, one small clock
// "w1" at 0,0) and "c" (combined, empty).
config::Config three_scenes() {
  config::Config c;
  // The factory functions choose ids of their own; fixed ones replace them so that expected lines
  // can be written out.
  config::Scene a = config::Scene::new_fullscreen(config::ClockWidget{});
  a.id = "a";
  config::Scene b = config::Scene::new_combined();
  b.id = "b";
  b.enabled = false;
  config::Widget w1 = config::Widget::create(config::ClockWidget{}, 0, 0, config::WidgetSize::Small);
  // The id inside the widget must match its key in the map: look-ups go by the key, while the
  // recorded lines use the widget's own id.
  w1.id = "w1";
  b.widgets.insert_or_assign("w1", w1);
  config::Scene c3 = config::Scene::new_combined();
  c3.id = "c";
  c.scenes.insert_or_assign("a", a);
  c.scenes.insert_or_assign("b", b);
  c.scenes.insert_or_assign("c", c3);
  return c;
}

// The ids in stored order, which is what moving and cloning change.
std::vector<std::string> scene_ids(const config::Config& c) {
  std::vector<std::string> out;
  for (const auto& [id, s] : c.scenes) out.push_back(id);
  return out;
}

class SceneServiceTest : public ::testing::Test {
 protected:
  // The body runs after all members are initialized, so the recorder declared below already exists
  // here. One recorder serves display, tasks and LED, which puts their lines in one sequence.
  SceneServiceTest() : fixture(three_scenes()) {
    SceneManagementState state;
    state.config = fixture.shared;
    state.display = std::make_shared<FakeScreen>(recorder);
    state.tasks = std::make_shared<RecordingTasks>(recorder);
    // The lambda holds its own shared pointer, so the recorder lives as long as the service may
    // still call it.
    state.preview_led = [r = recorder](bool on) { r->add(on ? "led preview" : "led preview ended"); };
    service = scene_management_service(state);
  }

  template <typename R, typename Op, typename M>
  R run(Op op, M message) {
    return call<R>(rt, service, op, std::move(message));
  }

  Runtime rt{4};
  ConfigFixture fixture;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<SceneManagementService> service;
};

using StringResult = api::UnaryResult<std::string>;
using EmptyResult = api::UnaryResult<api::Empty>;

// Each faulty field gives one violation, in a fixed order, and the valid kind gives none. The
// upper bounds in the texts are exclusive: "0..2" allows rows 0 and 1, and "0..4" allows columns 0
// to 3.
TEST_F(SceneServiceTest, AllViolationsInCheckOrder) {
  pb::AddWidgetRequest request;
  request.mutable_position()->set_row(2);
  request.mutable_position()->set_col(7);
  // The enum has no value 9. Protobuf carries the number through, and the check reports it as if
  // the size were missing.
  request.set_size(static_cast<pb::WidgetSize>(9));
  request.mutable_kind()->mutable_clock();
  auto result = run<StringResult>(&SceneManagementService::add_widget, request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, api::Code::InvalidArgument);
  EXPECT_EQ(result.error().message, "Some of the fields are invalid");
  EXPECT_EQ(violations_of(result.error()), (Violations{{"scene_id", "Invalid scene ID!"},
                                                       {"position.row", "Out of range: 0..2"},
                                                       {"position.col", "Out of range: 0..4"},
                                                       {"size", "Missing value!"}}));
  // Without a position and a kind: one violation each, no range checks.
  pb::AddWidgetRequest bare;
  bare.set_scene_id("c");
  bare.set_size(pb::WIDGET_SIZE_SMALL);
  result = run<StringResult>(&SceneManagementService::add_widget, bare);
  EXPECT_EQ(violations_of(result.error()), (Violations{{"position", "Missing value!"}, {"kind", "Missing value!"}}));
  // Refused requests reach neither the display nor the tasks.
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(SceneServiceTest, AddWidgetSavesStartsTaskOnlyForShownScenes) {
  const std::string before = fixture.file_text();
  pb::AddWidgetRequest request;
  request.set_scene_id("c");
  request.mutable_position()->set_row(1);
  request.mutable_position()->set_col(3);
  request.set_size(pb::WIDGET_SIZE_SMALL);
  // The request's parameters never reach a new widget.
  request.mutable_kind()->mutable_clock()->set_clock_style(pb::ClockWidget::CLOCK_STYLE_ANALOG_ROUND);
  auto added = run<StringResult>(&SceneManagementService::add_widget, request);
  ASSERT_TRUE(added) << added.error().message;
  const std::string id = added->message;
  // The task starts before the display learns of the widget. The id is generated, so the expected
  // lines are built from the answer.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"tasks start_widget c " + id, "add_widget c " + id}));
  const auto saved = config::Config::deserialize(fixture.file_text());
  ASSERT_TRUE(saved);
  const config::Widget& widget = *saved->scenes.find("c")->widgets.find(id);
  // The saved clock equals a default one, although the request asked for the round analog style.
  // Parameters can be set afterwards with update_widget.
  EXPECT_EQ(std::get<config::ClockWidget>(widget.kind), config::ClockWidget{});
  // The file and the state in memory must agree after each successful edit.
  EXPECT_EQ(*saved, fixture.current(rt));
  EXPECT_NE(fixture.file_text(), before);

  // Disabled scene "b": widget and display row, no task.
  request.set_scene_id("b");
  // Row 1 is still set from before, so the widget goes to 1,1, clear of "w1" at 0,0.
  request.mutable_position()->set_col(1);
  added = run<StringResult>(&SceneManagementService::add_widget, request);
  ASSERT_TRUE(added);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"add_widget b " + added->message}));

  // Rules and look-ups.
  request.set_scene_id("a");
  // The request is otherwise valid, so only the rule for fullscreen scenes can refuse it.
  added = run<StringResult>(&SceneManagementService::add_widget, request);
  EXPECT_EQ(added.error().code, api::Code::FailedPrecondition);
  EXPECT_EQ(added.error().message, "Cannot add any widget to a fullscreen scene");
  // A blank is not empty, so it passes the id check and fails only in the look-up, as NotFound
  // instead of a violation.
  request.set_scene_id(" ");
  added = run<StringResult>(&SceneManagementService::add_widget, request);
  EXPECT_EQ(added.error().code, api::Code::NotFound);
  EXPECT_EQ(added.error().message, "Scene not found");
  EXPECT_TRUE(recorder->take().empty());
}

// Saving has to come before the change in memory and before any call to the display or tasks. If
// the order were turned round, a failed save would leave the device showing something that a
// restart forgets.
TEST_F(SceneServiceTest, FailedSaveKeepsEverythingAsItWas) {
  const config::Config before = fixture.current(rt);
  const std::string text = fixture.file_text();
  // A directory blocks the write whatever rights the test runs with; taking away permissions would
  // not stop root.
  fixture.forbid_saves();
  pb::UpdateSceneRequest update;
  update.set_id("b");
  // "b" is disabled, so a successful update would have recorded a task start, and the empty
  // recorder at the end proves that it never got that far.
  update.set_enabled(true);
  auto updated = run<EmptyResult>(&SceneManagementService::update_scene, update);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().code, api::Code::Internal);
  EXPECT_EQ(updated.error().message, "Failed to save configuration");
  auto added = run<StringResult>(&SceneManagementService::add_combined_scene, api::Empty());
  EXPECT_EQ(added.error().message, "Failed to save configuration");
  EXPECT_EQ(fixture.current(rt), before);
  EXPECT_EQ(fixture.file_text(), text);
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(SceneServiceTest, UpdateSceneTouchesTasksOnlyWhenEnabledChanges) {
  pb::UpdateSceneRequest update;
  update.set_id("b");
  update.set_enabled(false);
  update.set_cycle_duration_sec(12);
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::update_scene, update));
  // "b" was already disabled, so the display gets the new duration and the tasks are left alone.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"update_scene b off 12"}));
  update.set_enabled(true);
  // A missing duration removes the stored 12 seconds, shown as "-" below. It does not mean "leave
  // as it is", so a client must resend the duration to keep it.
  update.clear_cycle_duration_sec();
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::update_scene, update));
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"tasks start_scene b 1", "reset_scene_index",
                                                        "update_scene b on -"}));
  EXPECT_FALSE(fixture.current(rt).scenes.find("b")->cycle_duration.has_value());

  pb::UpdateSceneRequest bad;
  // A zero that is set explicitly counts as present and is below the minimum of 1, unlike a
  // duration that is left out.
  bad.set_cycle_duration_sec(0);
  auto result = run<EmptyResult>(&SceneManagementService::update_scene, bad);
  EXPECT_EQ(violations_of(result.error()),
            (Violations{{"id", "Invalid scene ID!"}, {"cycle_duration_sec", "Out of range: 1.."}}));
}

TEST_F(SceneServiceTest, MoveAndCloneKeepThePreviewOnItsScene) {
  pb::MoveSceneRequest move;
  move.set_id("a");
  // An index past the end is cut back to the last place: "a" moves from 0 to 2, which is what the
  // display is told.
  move.set_index(1000);
  const std::string text = fixture.file_text();
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::move_scene, move));
  EXPECT_EQ(scene_ids(fixture.current(rt)), (std::vector<std::string>{"b", "c", "a"}));
  // Moving changes the indexes, so the display is given its preview scene again afterwards; "-"
  // means that there is none.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"move_scene 0 2", "reset_scene_index",
                                                        "set_preview_scene -"}));
  // At its own place already: nothing is saved or shown.
  const std::string moved = fixture.file_text();
  // Shows that the first move was saved, which gives the comparison after the second one its
  // meaning.
  EXPECT_NE(moved, text);
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::move_scene, move));
  EXPECT_EQ(fixture.file_text(), moved);
  EXPECT_TRUE(recorder->take().empty());

  auto clone = run<StringResult>(&SceneManagementService::clone_scene, std::string("b"));
  ASSERT_TRUE(clone);
  const config::Config after = fixture.current(rt);
  // The copy goes directly behind its original: "b" is at 0, so the copy is inserted at 1 and the
  // rest shift by one.
  EXPECT_EQ(scene_ids(after), (std::vector<std::string>{"b", clone->message, "c", "a"}));
  const config::Scene& copy = *after.scenes.find(clone->message);
  EXPECT_FALSE(copy.enabled);
  ASSERT_EQ(copy.widgets.size(), 1u);
  // A copied widget gets an id of its own but keeps its place in the grid, so edits to it cannot
  // hit the original.
  EXPECT_NE(copy.widgets.begin()->first, "w1");
  EXPECT_EQ(copy.widgets.begin()->second.row, 0);
  // A disabled copy starts no task.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"insert_scene 1 " + clone->message,
                                                        "reset_scene_index", "set_preview_scene -"}));
  EXPECT_EQ(run<StringResult>(&SceneManagementService::clone_scene, std::string("zz")).error().message,
            "Scene not found");
}

// The result must be kept in a variable, because the preview lasts exactly as long as its stream.
TEST_F(SceneServiceTest, PreviewIsExclusiveAndEndsWithItsStream) {
  auto preview = call<api::StreamResult<api::Empty>>(rt, service, &SceneManagementService::preview_scene,
                                                     std::string("b"));
  ASSERT_TRUE(preview);
  // The first message comes at once.
  auto first = rt.block_on(preview->stream->next(), 10s);
  ASSERT_TRUE(first && *first);
  // A disabled scene has no running tasks, so they are started before the scene is shown. The LED
  // comes last.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"tasks start_scene b 1", "set_preview_scene b",
                                                        "led preview"}));

  // Scene "c" exists and is free, yet it is refused: there is one preview for the whole service,
  // not one per scene.
  auto second = call<api::StreamResult<api::Empty>>(rt, service, &SceneManagementService::preview_scene,
                                                    std::string("c"));
  EXPECT_EQ(second.error().code, api::Code::ResourceExhausted);
  EXPECT_EQ(second.error().message, "Scene preview is already enabled");
  auto removed = run<EmptyResult>(&SceneManagementService::remove_scene, std::string("b"));
  EXPECT_EQ(removed.error().code, api::Code::FailedPrecondition);
  EXPECT_EQ(removed.error().message, "Scene is currently displayed in preview");

  // A widget added to the previewed (disabled) scene gets its task.
  pb::AddWidgetRequest add;
  add.set_scene_id("b");
  add.mutable_position()->set_col(2);
  add.set_size(pb::WIDGET_SIZE_SMALL);
  add.mutable_kind()->mutable_ticker_btc();
  auto added = run<StringResult>(&SceneManagementService::add_widget, add);
  ASSERT_TRUE(added);
  // Only the first line is checked. It also shows that the two refused calls before it recorded
  // nothing, since their lines would have come first. Taking the lines empties the recorder for
  // the clean-up below.
  EXPECT_EQ(recorder->take().front(), "tasks start_widget b " + added->message);

  preview->stream.reset();
  // The clean-up runs as a task of its own; wait (bounded) for it.
  std::vector<std::string> lines;
  // Up to 200 rounds of 10 ms, so about two seconds. Each take() removes what it returns and the
  // three lines may arrive in separate rounds, so they are collected.
  for (int i = 0; i < 200 && lines.size() < 3; ++i) {
    auto more = recorder->take();
    lines.insert(lines.end(), more.begin(), more.end());
    std::this_thread::sleep_for(10ms);
  }
  // The display leaves the scene before its tasks are stopped. They are stopped because "b" is
  // disabled and ran them only for the preview.
  EXPECT_EQ(lines, (std::vector<std::string>{"set_preview_scene -", "led preview ended", "tasks abort_scene b"}));
  // The removal refused during the preview now succeeds, so the scene has been released.
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::remove_scene, std::string("b")));

  // "b" no longer exists. The failed attempt must not occupy the single preview, or the one for
  // "c" right after it would be refused.
  auto unknown = call<api::StreamResult<api::Empty>>(rt, service, &SceneManagementService::preview_scene,
                                                     std::string("b"));
  EXPECT_EQ(unknown.error().code, api::Code::NotFound);
  auto enabled = call<api::StreamResult<api::Empty>>(rt, service, &SceneManagementService::preview_scene,
                                                     std::string("c"));
  EXPECT_TRUE(enabled);
}

TEST_F(SceneServiceTest, SceneCyclingDefaultsAndChanges) {
  // Nothing is stored about cycling in this configuration, so these are the defaults: enabled, 30
  // seconds, fade.
  auto got = run<api::UnaryResult<pb::GetSceneCyclingResponse>>(&SceneManagementService::get_scene_cycling, api::Empty());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->message.scene_cycling().automatic_cycling_enabled());
  EXPECT_EQ(got->message.scene_cycling().automatic_cycling_default_duration_sec(), 30u);
  EXPECT_EQ(got->message.scene_cycling().transition(), pb::SCENE_CYCLING_TRANSITION_FADE);

  pb::SetSceneCyclingRequest set;
  EXPECT_EQ(violations_of(run<EmptyResult>(&SceneManagementService::set_scene_cycling, set).error()),
            (Violations{{"scene_cycling", "Missing value!"}}));
  // Once the message is present its fields are checked one by one, with its name as a prefix. The
  // enabled flag is still unset and gives no violation, because an unset flag simply reads as
  // false.
  set.mutable_scene_cycling()->set_automatic_cycling_default_duration_sec(0);
  EXPECT_EQ(violations_of(run<EmptyResult>(&SceneManagementService::set_scene_cycling, set).error()),
            (Violations{{"scene_cycling.automatic_cycling_default_duration_sec", "Out of range: 1.."},
                        {"scene_cycling.transition", "Missing value!"}}));

  // No record counts as enabled: switching it off returns to the first scene.
  set.mutable_scene_cycling()->set_automatic_cycling_default_duration_sec(1);
  set.mutable_scene_cycling()->set_transition(pb::SCENE_CYCLING_TRANSITION_SLIDE);
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::set_scene_cycling, set));
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"set_scene_cycling 1", "reset_scene_index"}));
  // Cycling is off before and after this request, so only the new duration is passed on and the
  // display stays on its scene.
  set.mutable_scene_cycling()->set_automatic_cycling_default_duration_sec(5);
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::set_scene_cycling, set));
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"set_scene_cycling 5"}));
  got = run<api::UnaryResult<pb::GetSceneCyclingResponse>>(&SceneManagementService::get_scene_cycling, api::Empty());
  EXPECT_FALSE(got->message.scene_cycling().automatic_cycling_enabled());
  EXPECT_EQ(got->message.scene_cycling().transition(), pb::SCENE_CYCLING_TRANSITION_SLIDE);
}

TEST_F(SceneServiceTest, UpdateWidgetChecksEveryParameter) {
  pb::UpdateWidgetRequest request;
  request.set_scene_id("b");
  request.set_id("w1");
  // Creates a position that is present with row and column at 0, which is valid and is where "w1"
  // already sits.
  request.mutable_position();
  request.set_size(pb::WIDGET_SIZE_SMALL);
  auto* clock = request.mutable_kind()->mutable_clock();
  // An optional field set to an empty text counts as given, so it is checked as a timezone and
  // refused.
  clock->set_timezone("");
  auto result = run<EmptyResult>(&SceneManagementService::update_widget, request);
  EXPECT_EQ(violations_of(result.error()), (Violations{{"kind.clock.clock_style", "Missing value!"},
                                                       {"kind.clock.numbers_font_style", "Missing value!"},
                                                       {"kind.clock.timezone", "Invalid timezone!"}}));
  // The kinds share a oneof, so choosing this one destroys the clock message. The `clock` pointer
  // must not be used again until it is fetched anew below.
  auto* pool = request.mutable_kind()->mutable_orvane_pool();
  pool->set_account_id("");
  result = run<EmptyResult>(&SceneManagementService::update_widget, request);
  EXPECT_EQ(violations_of(result.error()), (Violations{{"orvane_pool.pool_style", "Missing value!"},
                                                       {"orvane_pool.time_frame", "Missing value!"},
                                                       {"orvane_pool.account_id", "Missing value!"}}));
  // The kind is still present but holds none of its alternatives, so the violation names
  // "kind.value". Leaving the whole message out is reported as "kind".
  request.mutable_kind()->clear_value();
  result = run<EmptyResult>(&SceneManagementService::update_widget, request);
  EXPECT_EQ(violations_of(result.error()), (Violations{{"kind.value", "Missing value!"}}));

  clock = request.mutable_kind()->mutable_clock();
  clock->set_clock_style(pb::ClockWidget::CLOCK_STYLE_ANALOG_RECT);
  clock->set_numbers_font_style(pb::FONT_STYLE_LIGHT);
  clock->set_timezone("Asia/Phnom_Penh");
  request.mutable_position()->set_col(1);
  // Unlike adding, updating does apply the parameters, as the values read back below show.
  ASSERT_TRUE(run<EmptyResult>(&SceneManagementService::update_widget, request));
  // Scene "b" is disabled and not previewed: no task restart.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"update_widget b w1"}));
  // Reads the widget back through the service, which also covers the conversion from stored values
  // to the answer.
  auto scene = run<api::UnaryResult<pb::SceneResponse>>(&SceneManagementService::get_scene, std::string("b"));
  ASSERT_TRUE(scene);
  const pb::Widget& widget = scene->message.scene().combined().widgets(0);
  EXPECT_EQ(widget.position().col(), 1u);
  EXPECT_EQ(widget.kind().clock().timezone(), "Asia/Phnom_Penh");
  EXPECT_EQ(widget.kind().clock().clock_style(), pb::ClockWidget::CLOCK_STYLE_ANALOG_RECT);
  EXPECT_FALSE(scene->message.scene().has_cycle_duration_sec());

  // These parameters are valid and the position is unchanged, so the request passes the field
  // checks and is refused only when the kind is compared with the stored clock.
  request.mutable_kind()->mutable_ticker_btc()->set_time_frame(pb::TickerBtcWidget::TIME_FRAME_ALL);
  result = run<EmptyResult>(&SceneManagementService::update_widget, request);
  EXPECT_EQ(result.error().message, "Cannot switch widget kind");
  pb::RemoveWidgetRequest remove;
  remove.set_scene_id("a");
  // No such widget exists, but the rule for fullscreen scenes answers before the look-up.
  remove.set_id("nothing");
  EXPECT_EQ(run<EmptyResult>(&SceneManagementService::remove_widget, remove).error().message,
            "Cannot remove widget from a fullscreen scene");
}

}  // namespace
}  // namespace dalk::api_handlers
