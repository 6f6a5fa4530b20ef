// The scene-management service: queries read a copy under the read lock;
// every change runs as a task of its own under the write lock, edits a copy
// of the document, saves it and only then puts it in place, starts or stops
// widget tasks and updates the display.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <set>

#include "common.hpp"
#include "dalk/api/preview_stream.hpp"
#include "dalk/api/scene_management_service.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/config/ids.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "remote_widget.hpp"
#include "scene_edits.hpp"
#include "scene_messages.hpp"

namespace dalk::api_handlers {

namespace {

using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
using api::StreamCall;
using api::UnaryResult;
using boost::asio::awaitable;

using PreviewSlot = std::shared_ptr<Mutex<std::optional<std::string>>>;

// The handles every work receives copies of.
struct Handles {
  // Copies of this struct share the same services and the same preview slot, so a work can outlive
  // the request that made it.
  SceneManagementState state;
  // Holds the id of the scene in preview, or nothing. Where this lock and the configuration lock
  // are both held, the configuration lock is taken first; the reverse order could deadlock against
  // preview_scene.
  PreviewSlot preview;
};

api::Status scene_not_found() { return api::Status(Code::NotFound, "Scene not found"); }

UnaryResult<std::string> id_reply(std::string id) { return api::reply(std::move(id)); }

// The slot is locked just for the comparison, so the answer describes that moment only. With no
// preview running it is false.
awaitable<bool> is_previewed(const PreviewSlot& preview, const std::string& scene_id) {
  auto slot = co_await preview->lock();
  co_return slot->has_value() && **slot == scene_id;
}

// After the scene list moved: the preview follows its scene.
awaitable<void> refresh_preview(const Handles& h) {
  // With no preview the slot is empty, and the display is handed that empty value.
  auto slot = co_await h.preview->lock();
  h.state.display->set_preview_scene(*slot);
}

// Returns copies in document order, so the task starter does not depend on the guarded document.
std::vector<config::Widget> widgets_of(const config::Scene& scene) {
  std::vector<config::Widget> out;
  for (const auto& [id, widget] : scene.widgets) out.push_back(widget);
  return out;
}

// ------------------------------------------------------------------ works

awaitable<UnaryResult<std::string>> add_scene_work(Handles h, config::Scene scene) {
  // The guard lives until the coroutine returns. Task and display calls therefore happen in the
  // same order as the document changes they belong to.
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  copy.config.scenes.insert_or_assign(scene.id, scene);
  // Returning here drops the copy: the live document, the tasks and the display have not been
  // touched yet.
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<std::string>(*status);
  *guard = std::move(copy);
  // The start is awaited before the display hears of the scene.
  co_await h.state.tasks->start_scene_tasks(scene.id, widgets_of(scene));
  h.state.display->add_scene(scene);
  co_return id_reply(scene.id);
}

awaitable<UnaryResult<Empty>> update_scene_work(Handles h, std::string scene_id, bool enabled,
                                               std::optional<config::Duration> cycle_duration) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  config::Scene* scene = copy.config.scenes.find(scene_id);
  if (scene == nullptr) co_return failed<Empty>(scene_not_found());
  // The old flag has to be read before the next line overwrites it, as it decides below whether
  // tasks start or stop.
  const bool was_enabled = scene->enabled;
  scene->enabled = enabled;
  // An empty duration is stored too, which removes a duration the scene had before.
  scene->cycle_duration = cycle_duration;
  // `scene` points into `copy`, which is moved away at the swap, so later steps work from this
  // separate copy.
  const config::Scene updated = *scene;
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  // Only a flip of the flag touches the tasks and the scene index; a new duration alone leaves
  // running widgets undisturbed. Since the flags differ, exactly one of the two inner branches
  // runs.
  if (was_enabled != enabled) {
    if (was_enabled) co_await h.state.tasks->abort_scene_tasks(scene_id);
    if (enabled) co_await h.state.tasks->start_scene_tasks(scene_id, widgets_of(updated));
    h.state.display->reset_scene_index();
  }
  h.state.display->update_scene(scene_id, enabled, cycle_duration);
  co_return api::empty_reply();
}

awaitable<UnaryResult<Empty>> move_scene_work(Handles h, std::string scene_id, std::uint32_t index) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  auto& scenes = copy.config.scenes;
  // The position is needed as well as the existence check, because the display is told about moves
  // by index.
  const auto from = index_of(scenes, scene_id);
  if (!from) co_return failed<Empty>(scene_not_found());
  // A scene was found, so the size is at least 1 and the subtraction cannot wrap. Index 10 in a
  // list of three scenes becomes 2, the last place.
  const std::size_t to = std::min<std::size_t>(index, scenes.size() - 1);
  // A move to the same place succeeds without a save and without resetting the display's scene
  // index.
  if (to == *from) co_return api::empty_reply();
  // The map has no insert at a position, so the order is changed in a vector and the map is
  // rebuilt from it.
  auto entries = entries_of(scenes);
  auto moved = std::move(entries[*from]);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*from));
  // `to` is the place in the finished list and needs no correction for the erase. Moving A to 2 in
  // A B C D leaves B C D, and the insert gives B C A D. The highest `to` equals the shortened
  // size, which is a valid insert position.
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  assign_entries(scenes, std::move(entries));
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  // The display gets the clamped index, so its list stays in step with the document.
  h.state.display->move_scene(static_cast<std::uint32_t>(*from), static_cast<std::uint32_t>(to));
  h.state.display->reset_scene_index();
  // The index reset is followed by naming the preview scene again, since positions have shifted.
  co_await refresh_preview(h);
  co_return api::empty_reply();
}

awaitable<UnaryResult<std::string>> clone_scene_work(Handles h, std::string scene_id) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  auto& scenes = copy.config.scenes;
  const auto at = index_of(scenes, scene_id);
  if (!at) co_return failed<std::string>(scene_not_found());
  // A fresh id for the scene and for each of its widgets, so that no two
  // widgets of the device share an id.
  config::Scene clone = *scenes.find(scene_id);
  clone.id = config::new_id();
  config::OrderedMap<config::Widget> widgets;
  // The binding is by value, so giving the widget a new id does not alter the map being walked.
  // The widgets keep their order by being inserted one after another.
  for (auto [id, widget] : clone.widgets) {
    widget.id = config::new_id();
    widgets.insert_or_assign(widget.id, widget);
  }
  clone.widgets = std::move(widgets);
  auto entries = entries_of(scenes);
  // The clone goes directly behind its original. For the last scene *at + 1 equals the size, which
  // inserts at the end.
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(*at + 1), {clone.id, clone});
  assign_entries(scenes, std::move(entries));
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<std::string>(*status);
  *guard = std::move(copy);
  // The clone inherits the enabled flag; a disabled one gets no tasks until it is enabled or
  // previewed.
  if (clone.enabled) co_await h.state.tasks->start_scene_tasks(clone.id, widgets_of(clone));
  // The same *at + 1 as in the document keeps both lists in the same order.
  h.state.display->insert_scene(static_cast<std::uint32_t>(*at + 1), clone);
  h.state.display->reset_scene_index();
  co_await refresh_preview(h);
  co_return id_reply(clone.id);
}

awaitable<UnaryResult<Empty>> remove_scene_work(Handles h, std::string scene_id) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  // Used only to test for existence; the erase below invalidates the pointer, so it must not be
  // read afterwards.
  const config::Scene* scene = copy.config.scenes.find(scene_id);
  if (scene == nullptr) co_return failed<Empty>(scene_not_found());
  copy.config.scenes.erase(scene_id);
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  // Tasks are stopped only after the save has succeeded, so a failed save leaves the scene running
  // as before.
  co_await h.state.tasks->abort_scene_tasks(scene_id);
  h.state.display->remove_scene(scene_id);
  h.state.display->reset_scene_index();
  co_await refresh_preview(h);
  co_return api::empty_reply();
}

awaitable<UnaryResult<Empty>> set_scene_cycling_work(Handles h, config::SceneCycling cycling) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  // A document without a cycling section counts as cycling automatically. Switching it on
  // explicitly is then no change, while switching it off is one.
  const bool was_enabled =
      copy.config.scene_cycling ? copy.config.scene_cycling->automatic_cycling_enabled : true;
  copy.config.scene_cycling = cycling;
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  h.state.display->set_scene_cycling(cycling);
  // A new default duration or transition alone does not reset the scene index.
  if (was_enabled != cycling.automatic_cycling_enabled) h.state.display->reset_scene_index();
  co_return api::empty_reply();
}

awaitable<UnaryResult<std::string>> add_widget_work(Handles h, std::string scene_id, Position position,
                                                    config::WidgetSize size, config::WidgetKind kind) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  config::Scene* scene = copy.config.scenes.find(scene_id);
  if (scene == nullptr) co_return failed<std::string>(scene_not_found());
  // This edits the scene inside `copy` and returns the widget by value, so the result stays usable
  // after the copy is moved into place.
  auto widget = add_widget(*scene, position.row, position.col, size, std::move(kind));
  if (!widget) co_return failed<std::string>(status_of(widget.error()));
  // Read now because `scene` dangles once `copy` has been moved.
  const bool enabled = scene->enabled;
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<std::string>(*status);
  *guard = std::move(copy);
  const bool previewed = co_await is_previewed(h.preview, scene_id);
  // A disabled scene has running tasks while it is in preview, so a widget added to it then needs
  // one as well.
  if (enabled || previewed) co_await h.state.tasks->start_widget_task(scene_id, *widget);
  h.state.display->add_widget(scene_id, *widget);
  co_return id_reply(widget->id);
}

awaitable<UnaryResult<Empty>> update_widget_work(Handles h, std::string scene_id, std::string widget_id,
                                                 Position position, config::WidgetSize size,
                                                 config::WidgetKind kind) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  config::Scene* scene = copy.config.scenes.find(scene_id);
  if (scene == nullptr) co_return failed<Empty>(scene_not_found());
  // A rule violation ends the work before any save; the half-used copy is simply discarded.
  auto widget = update_widget(*scene, widget_id, position.row, position.col, size, std::move(kind));
  if (!widget) co_return failed<Empty>(status_of(widget.error()));
  const bool enabled = scene->enabled;
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  const bool previewed = co_await is_previewed(h.preview, scene_id);
  if (enabled || previewed) {
    // The task for the old settings is aborted before one is started with the new settings, so the
    // order of these two calls matters.
    co_await h.state.tasks->abort_widget_task(scene_id, widget_id);
    co_await h.state.tasks->start_widget_task(scene_id, *widget);
  }
  // The display is told even when no task runs, so that its copy of the scene keeps matching the
  // document.
  h.state.display->update_widget(scene_id, *widget);
  co_return api::empty_reply();
}

awaitable<UnaryResult<Empty>> remove_widget_work(Handles h, std::string scene_id, std::string widget_id) {
  auto guard = co_await h.state.config->write();
  config::ConfigFile copy = *guard;
  config::Scene* scene = copy.config.scenes.find(scene_id);
  if (scene == nullptr) co_return failed<Empty>(scene_not_found());
  // Taken before the removal and the swap, while the pointer into `copy` is still good.
  const bool enabled = scene->enabled;
  if (auto removed = remove_widget(*scene, widget_id); !removed) {
    co_return failed<Empty>(status_of(removed.error()));
  }
  if (auto status = co_await save_edited_copy(copy, kSceneTarget)) co_return failed<Empty>(*status);
  *guard = std::move(copy);
  if (enabled) co_await h.state.tasks->abort_widget_task(scene_id, widget_id);
  h.state.display->remove_widget(scene_id, widget_id);
  co_return api::empty_reply();
}

// The clean-up after a preview's stream is gone.
awaitable<void> stop_scene_preview(PreviewSlot preview, std::shared_ptr<SceneWidgetTasks> tasks,
                                   bool tasks_started) {
  // The id is carried out of the locked block, so the slot is not held while the tasks are being
  // aborted.
  std::optional<std::string> scene_id;
  {
    auto slot = co_await preview->lock();
    scene_id = std::move(*slot);
    // Moving from an optional leaves it engaged, so this reset is what frees the slot for the next
    // preview.
    slot->reset();
  }
  // The slot is marked before the stream is created, so an empty one here means the bookkeeping
  // went wrong; there is no scene to stop.
  if (!scene_id) {
    log::error(kSceneTarget, "BUG: preview_scene_id should be set");
    co_return;
  }
  // When the preview started no tasks, the running ones belong to an enabled scene and must go on.
  if (tasks_started) co_await tasks->abort_scene_tasks(*scene_id);
}

// Marks the preview, starts the tasks it shows (holding the read lock the
// caller found the scene under) and shows it. The stream that ends the
// preview when dropped exists from the mark on: should the caller be gone
// by the time it is handed over, dropping it ends the preview too.
awaitable<api::StreamResult<Empty>> begin_preview(Handles h, std::string scene_id,
                                                  ReadGuard<config::ConfigFile> config,
                                                  MutexGuard<std::optional<std::string>> slot,
                                                  std::vector<config::Widget> widgets, bool start_tasks) {
  // The executor is fetched now because the end callback is a plain function and cannot await it.
  auto ex = co_await boost::asio::this_coro::executor;
  *slot = scene_id;
  { auto released = std::move(slot); }
  // The callback keeps its own copy of the handles, so the slot and the tasks stay alive for the
  // clean-up even after the call has finished.
  auto on_end = [h, ex, start_tasks]() {
    h.state.display->set_preview_scene(std::nullopt);
    // The LED callback is optional, hence the test before it is called.
    if (h.state.preview_led) h.state.preview_led(false);
    // Locking the slot needs a coroutine, so that part runs as a separate task; until it has run,
    // a new preview is refused.
    dalk::spawn(ex, "stop scene preview", stop_scene_preview(h.preview, h.state.tasks, start_tasks));
  };
  api::StreamReply<Empty> reply;
  reply.stream = std::make_unique<api::PreviewStream>(std::move(on_end));
  // With the read lock still held no writer can remove or alter the scene between the caller's
  // lookup and this start. The lock is released before the display is updated.
  if (start_tasks) co_await h.state.tasks->start_scene_tasks(scene_id, std::move(widgets));
  { auto released = std::move(config); }
  h.state.display->set_preview_scene(scene_id);
  if (h.state.preview_led) h.state.preview_led(true);
  co_return reply;
}

// ------------------------------------------------------------------ service

class SceneManagementServiceImpl final : public api::SceneManagementService {
 public:
  // One slot is created per service object, which allows it one preview at a time.
  explicit SceneManagementServiceImpl(SceneManagementState state)
      : h_{std::move(state), std::make_shared<Mutex<std::optional<std::string>>>()} {}

  Call<pb::GetScenesResponse> get_scenes(CallRequest<Empty>) override {
    pb::GetScenesResponse response;
    {
      // The messages are built inside this block because the references into the document are good
      // only while the guard lives; the reply goes out without the lock.
      auto config = co_await h_.state.config->read();
      for (const auto& [id, scene] : config->config.scenes) *response.add_scenes() = scene_message(scene);
    }
    co_return api::reply(std::move(response));
  }

  Call<pb::SceneResponse> get_scene(CallRequest<std::string> request) override {
    auto id = parse_scene_id("value", request.message);
    // From here on an empty violation list is taken to mean that the id is present, and it is
    // dereferenced without another test.
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    pb::SceneResponse response;
    {
      auto config = co_await h_.state.config->read();
      // The pointer leads into the guarded document, so the scene is converted before the block
      // ends.
      const config::Scene* scene = config->config.scenes.find(*id.value);
      if (scene == nullptr) co_return api::fail(scene_not_found());
      *response.mutable_scene() = scene_message(*scene);
    }
    co_return api::reply(std::move(response));
  }

  Call<std::string> add_fullscreen_scene(CallRequest<pb::AddFullscreenSceneRequest> request) override {
    // A missing field becomes a null pointer, which convert_widget_kind reports as a violation.
    const pb::WidgetKind* requested = request.message.has_widget_kind() ? &request.message.widget_kind() : nullptr;
    // The conversion may fetch over the network and is finished before the work takes the write
    // lock, so a slow server does not hold up other changes.
    auto kind = co_await convert_widget_kind(requested, std::string("widget_kind"));
    if (!kind.violations.empty()) co_return api::fail(kind.violations.to_status());
    // Guards the dereference below against a result that has neither violations nor a value.
    if (!kind.value) co_return api::fail(api::unchecked_field_violations());
    config::Scene scene = config::Scene::new_fullscreen(std::move(*kind.value));
    co_return co_await run_work<std::string>("add fullscreen scene", add_scene_work(h_, std::move(scene)));
  }

  Call<std::string> add_combined_scene(CallRequest<Empty>) override {
    config::Scene scene = config::Scene::new_combined();
    co_return co_await run_work<std::string>("add combined scene", add_scene_work(h_, std::move(scene)));
  }

  Call<Empty> update_scene(CallRequest<pb::UpdateSceneRequest> request) override {
    const auto& m = request.message;
    FieldViolations violations;
    auto id = parse_scene_id("id", m.id());
    violations.append(id.violations);
    std::optional<config::Duration> duration;
    // Absent and zero differ: an absent duration clears the scene's own one, while zero is refused
    // as out of range.
    if (m.has_cycle_duration_sec()) {
      if (m.cycle_duration_sec() == 0) violations.add("cycle_duration_sec", "Out of range: 1..");
      else duration = config::Duration::from_seconds(m.cycle_duration_sec());
    }
    // The answer comes after both fields were checked, so a bad id and a bad duration are reported
    // together.
    if (!violations.empty()) co_return api::fail(violations.to_status());
    co_return co_await run_work<Empty>("update scene", update_scene_work(h_, *id.value, m.enabled(), duration));
  }

  Call<Empty> move_scene(CallRequest<pb::MoveSceneRequest> request) override {
    auto id = parse_scene_id("id", request.message.id());
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    // The index is not checked here; the work clamps it, because the list size is known only under
    // the lock.
    co_return co_await run_work<Empty>("move scene", move_scene_work(h_, *id.value, request.message.index()));
  }

  Call<std::string> clone_scene(CallRequest<std::string> request) override {
    auto id = parse_scene_id("value", request.message);
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    co_return co_await run_work<std::string>("clone scene", clone_scene_work(h_, *id.value));
  }

  Call<Empty> remove_scene(CallRequest<std::string> request) override {
    auto id = parse_scene_id("value", request.message);
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    // A scene on show in a preview is refused here, so the removal work is never begun for it.
    if (co_await is_previewed(h_.preview, *id.value)) {
      co_return api::fail(Code::FailedPrecondition, "Scene is currently displayed in preview");
    }
    co_return co_await run_work<Empty>("remove scene", remove_scene_work(h_, *id.value));
  }

  StreamCall<Empty> preview_scene(CallRequest<std::string> request) override {
    auto id = parse_scene_id("value", request.message);
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    std::string scene_id = *id.value;
    auto config = co_await h_.state.config->read();
    const config::Scene* scene = config->config.scenes.find(scene_id);
    if (scene == nullptr) co_return api::fail(scene_not_found());
    // The slot stays locked from this test until begin_preview has marked it, so two simultaneous
    // calls cannot both find it empty.
    auto slot = co_await h_.preview->lock();
    if (slot->has_value()) co_return api::fail(Code::ResourceExhausted, "Scene preview is already enabled");
    // An enabled scene's tasks run anyway; the preview starts (and its end
    // stops) only those of a disabled one.
    const bool start_tasks = !scene->enabled;
    // The widgets are copied while the scene pointer is still good; an enabled scene needs none,
    // as nothing will be started.
    std::vector<config::Widget> widgets = start_tasks ? widgets_of(*scene) : std::vector<config::Widget>{};
    // Both guards move into the new coroutine, which releases them itself. An awaitable does not
    // run until it is awaited, so nothing has been marked at this point.
    auto begin = begin_preview(h_, std::move(scene_id), std::move(config), std::move(slot), std::move(widgets),
                               start_tasks);
    // Running to the end keeps a caller that leaves midway from stranding a marked slot.
    co_return co_await run_to_end("preview scene", std::move(begin));
  }

  Call<std::string> add_widget(CallRequest<pb::AddWidgetRequest> request) override {
    const auto& m = request.message;
    FieldViolations violations;
    auto scene_id = parse_scene_id("scene_id", m.scene_id());
    // Violations of all fields are gathered before answering, so the client sees every bad field
    // in one reply.
    violations.append(scene_id.violations);
    auto position = parse_widget_position(m.has_position() ? &m.position() : nullptr);
    violations.append(position.violations);
    auto size = parse_widget_size(m.size());
    violations.append(size.violations);
    // The kind is converted last: for a remote widget it fetches.
    auto kind = co_await convert_widget_kind(m.has_kind() ? &m.kind() : nullptr, std::string("kind"));
    violations.append(kind.violations);
    if (!violations.empty()) co_return api::fail(violations.to_status());
    if (!scene_id.value || !position.value || !size.value || !kind.value) {
      co_return api::fail(api::unchecked_field_violations());
    }
    co_return co_await run_work<std::string>(
        "add widget", add_widget_work(h_, *scene_id.value, *position.value, *size.value, std::move(*kind.value)));
  }

  Call<Empty> update_widget(CallRequest<pb::UpdateWidgetRequest> request) override {
    const auto& m = request.message;
    FieldViolations violations;
    auto scene_id = parse_scene_id("scene_id", m.scene_id());
    violations.append(scene_id.violations);
    auto widget_id = parse_widget_id(m.id());
    violations.append(widget_id.violations);
    auto position = parse_widget_position(m.has_position() ? &m.position() : nullptr);
    violations.append(position.violations);
    auto size = parse_widget_size(m.size());
    violations.append(size.violations);
    // Unlike in add_widget, this conversion is not awaited; an update builds the kind from the
    // request alone.
    auto kind = widget_kind_from_update(m.has_kind() ? &m.kind() : nullptr);
    violations.append(kind.violations);
    if (!violations.empty()) co_return api::fail(violations.to_status());
    // The values are tested once more because each is dereferenced in the call below.
    if (!scene_id.value || !widget_id.value || !position.value || !size.value || !kind.value) {
      co_return api::fail(api::unchecked_field_violations());
    }
    co_return co_await run_work<Empty>("update widget",
                                       update_widget_work(h_, *scene_id.value, *widget_id.value, *position.value,
                                                          *size.value, std::move(*kind.value)));
  }

  Call<Empty> remove_widget(CallRequest<pb::RemoveWidgetRequest> request) override {
    FieldViolations violations;
    auto widget_id = parse_widget_id(request.message.id());
    violations.append(widget_id.violations);
    auto scene_id = parse_scene_id("scene_id", request.message.scene_id());
    violations.append(scene_id.violations);
    if (!violations.empty()) co_return api::fail(violations.to_status());
    // As with the other changes, whether the scene and widget exist is checked in the work, under
    // the write lock.
    co_return co_await run_work<Empty>("remove widget", remove_widget_work(h_, *scene_id.value, *widget_id.value));
  }

  Call<pb::RemoteWidgetParamsResponse> get_remote_widget_params(
      CallRequest<pb::RemoteWidgetParamsRequest> request) override {
    // This touches neither the configuration nor its lock, so the fetch can take its time without
    // blocking anyone.
    co_return co_await remote_widget_params(request.message.widget_url());
  }

  Call<pb::RecentRemoteWidgetsResponse> get_recent_remote_widgets(CallRequest<Empty>) override {
    pb::RecentRemoteWidgetsResponse response;
    {
      auto config = co_await h_.state.config->read();
      // Serves both to drop repeated names and to count: one message is added per new name, so its
      // size is the number of results.
      std::set<std::string> names;
      const auto entries = entries_of(config->config.scenes);
      // The walk goes backwards from the last scene and, within it, from the last widget, taking
      // later document positions as more recent. With the remote names A B A C D in document order
      // it yields D, C, A.
      for (auto scene = entries.rbegin(); scene != entries.rend() && names.size() < 3; ++scene) {
        const auto widgets = entries_of(scene->second.widgets);
        for (auto w = widgets.rbegin(); w != widgets.rend() && names.size() < 3; ++w) {
          const auto* remote = std::get_if<config::RemoteWidget>(&w->second.kind);
          // insert reports false for a name already seen, so of several widgets with one name the
          // last in the document is used.
          if (remote == nullptr || !names.insert(remote->name).second) continue;
          *response.add_recent_remote_widgets() = remote_widget_message(*remote);
        }
      }
    }
    co_return api::reply(std::move(response));
  }

  Call<pb::GetSceneCyclingResponse> get_scene_cycling(CallRequest<Empty>) override {
    pb::GetSceneCyclingResponse response;
    {
      auto config = co_await h_.state.config->read();
      *response.mutable_scene_cycling() = scene_cycling_message(config->config.scene_cycling);
    }
    co_return api::reply(std::move(response));
  }

  Call<Empty> set_scene_cycling(CallRequest<pb::SetSceneCyclingRequest> request) override {
    if (!request.message.has_scene_cycling()) {
      co_return api::fail(FieldViolations("scene_cycling", "Missing value!").to_status());
    }
    const auto& m = request.message.scene_cycling();
    FieldViolations violations;
    config::SceneCycling cycling;
    cycling.automatic_cycling_enabled = m.automatic_cycling_enabled();
    if (m.automatic_cycling_default_duration_sec() == 0) {
      violations.add("scene_cycling.automatic_cycling_default_duration_sec", "Out of range: 1..");
    }
    cycling.automatic_cycling_default_duration = config::Duration::from_seconds(m.automatic_cycling_default_duration_sec());
    if (m.transition() == pb::SCENE_CYCLING_TRANSITION_SLIDE) {
      cycling.transition = config::SceneCyclingTransition::Slide;
    } else if (m.transition() == pb::SCENE_CYCLING_TRANSITION_FADE) {
      cycling.transition = config::SceneCyclingTransition::Fade;
    } else {
      // Reached for the unspecified value and also for numbers this enum does not know.
      violations.add("scene_cycling.transition", "Missing value!");
    }
    if (!violations.empty()) co_return api::fail(violations.to_status());
    co_return co_await run_work<Empty>("set scene cycling", set_scene_cycling_work(h_, cycling));
  }

 private:
  // The works receive copies of this, never a reference, since they may still run after the call
  // has ended.
  Handles h_;
};

}  // namespace

std::shared_ptr<api::SceneManagementService> scene_management_service(SceneManagementState state) {
  return std::make_shared<SceneManagementServiceImpl>(std::move(state));
}

}  // namespace dalk::api_handlers
