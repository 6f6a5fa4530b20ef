#pragma once
// orvane.dalk.web.SceneManagementService: scenes and widgets: list, edit, preview, remote widgets,
// cycling. Behind the session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/scene_management.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kSceneManagementServiceName =
    "orvane.dalk.web.SceneManagementService";

// The handler interface: one operation per method, in the schema's order.
class SceneManagementService {
 public:
  virtual ~SceneManagementService() = default;
  virtual Call<pb::GetScenesResponse> get_scenes(CallRequest<Empty> request) = 0;
  virtual Call<pb::SceneResponse> get_scene(CallRequest<std::string> request) = 0;
  virtual Call<std::string> add_fullscreen_scene(
      CallRequest<pb::AddFullscreenSceneRequest> request) = 0;
  virtual Call<std::string> add_combined_scene(CallRequest<Empty> request) = 0;
  virtual Call<Empty> update_scene(CallRequest<pb::UpdateSceneRequest> request) = 0;
  virtual Call<Empty> move_scene(CallRequest<pb::MoveSceneRequest> request) = 0;
  virtual Call<std::string> clone_scene(CallRequest<std::string> request) = 0;
  virtual Call<Empty> remove_scene(CallRequest<std::string> request) = 0;
  virtual StreamCall<Empty> preview_scene(CallRequest<std::string> request) = 0;
  virtual Call<std::string> add_widget(CallRequest<pb::AddWidgetRequest> request) = 0;
  virtual Call<Empty> update_widget(CallRequest<pb::UpdateWidgetRequest> request) = 0;
  virtual Call<Empty> remove_widget(CallRequest<pb::RemoveWidgetRequest> request) = 0;
  virtual Call<pb::RemoteWidgetParamsResponse> get_remote_widget_params(
      CallRequest<pb::RemoteWidgetParamsRequest> request) = 0;
  virtual Call<pb::RecentRemoteWidgetsResponse> get_recent_remote_widgets(
      CallRequest<Empty> request) = 0;
  virtual Call<pb::GetSceneCyclingResponse> get_scene_cycling(CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_scene_cycling(CallRequest<pb::SetSceneCyclingRequest> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubSceneManagementService : public SceneManagementService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<pb::GetScenesResponse> get_scenes(CallRequest<Empty> request) override;
  Call<pb::SceneResponse> get_scene(CallRequest<std::string> request) override;
  Call<std::string> add_fullscreen_scene(
      CallRequest<pb::AddFullscreenSceneRequest> request) override;
  Call<std::string> add_combined_scene(CallRequest<Empty> request) override;
  Call<Empty> update_scene(CallRequest<pb::UpdateSceneRequest> request) override;
  Call<Empty> move_scene(CallRequest<pb::MoveSceneRequest> request) override;
  Call<std::string> clone_scene(CallRequest<std::string> request) override;
  Call<Empty> remove_scene(CallRequest<std::string> request) override;
  StreamCall<Empty> preview_scene(CallRequest<std::string> request) override;
  Call<std::string> add_widget(CallRequest<pb::AddWidgetRequest> request) override;
  Call<Empty> update_widget(CallRequest<pb::UpdateWidgetRequest> request) override;
  Call<Empty> remove_widget(CallRequest<pb::RemoveWidgetRequest> request) override;
  Call<pb::RemoteWidgetParamsResponse> get_remote_widget_params(
      CallRequest<pb::RemoteWidgetParamsRequest> request) override;
  Call<pb::RecentRemoteWidgetsResponse> get_recent_remote_widgets(
      CallRequest<Empty> request) override;
  Call<pb::GetSceneCyclingResponse> get_scene_cycling(CallRequest<Empty> request) override;
  Call<Empty> set_scene_cycling(CallRequest<pb::SetSceneCyclingRequest> request) override;
};

web::Handler scene_management_service_router(std::shared_ptr<SceneManagementService> handler);

}  // namespace dalk::api
