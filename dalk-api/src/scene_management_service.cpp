/*
 * Exposes the scene, widget and scene-cycling calls over gRPC. The router ties each gRPC path to a
 * member function of the SceneManagementService interface, and the handler object passed to it
 * does the work. The stub methods hold no scene logic: each passes its own name and the request
 * message to a helper that produces the reply. Only preview_scene answers with a stream; the other
 * calls give a single reply.
 */
#include "dalk/api/scene_management_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<pb::GetScenesResponse> StubSceneManagementService::get_scenes(CallRequest<Empty> request) {
  // The template argument has to agree with the reply type in the signature. The quoted name is
  // plain text that the compiler does not compare with the function, so renaming a method means
  // changing both.
  return answer<pb::GetScenesResponse>("get_scenes", request.message);
}
Call<pb::SceneResponse> StubSceneManagementService::get_scene(CallRequest<std::string> request) {
  // The request message is a bare string here, as it is for clone_scene, remove_scene and
  // preview_scene, so the compiler cannot tell these requests apart if two of them are mixed up.
  return answer<pb::SceneResponse>("get_scene", request.message);
}
Call<std::string> StubSceneManagementService::add_fullscreen_scene(
    CallRequest<pb::AddFullscreenSceneRequest> request) {
  return answer<std::string>("add_fullscreen_scene", request.message);
}
Call<std::string> StubSceneManagementService::add_combined_scene(CallRequest<Empty> request) {
  return answer<std::string>("add_combined_scene", request.message);
}
Call<Empty> StubSceneManagementService::update_scene(CallRequest<pb::UpdateSceneRequest> request) {
  // An Empty reply carries no data, so a caller that wants to see the resulting scene has to ask
  // for it with a separate call.
  return answer<Empty>("update_scene", request.message);
}
Call<Empty> StubSceneManagementService::move_scene(CallRequest<pb::MoveSceneRequest> request) {
  return answer<Empty>("move_scene", request.message);
}
Call<std::string> StubSceneManagementService::clone_scene(CallRequest<std::string> request) {
  return answer<std::string>("clone_scene", request.message);
}
Call<Empty> StubSceneManagementService::remove_scene(CallRequest<std::string> request) {
  return answer<Empty>("remove_scene", request.message);
}
StreamCall<Empty> StubSceneManagementService::preview_scene(CallRequest<std::string> request) {
  // Goes through answer_stream because the signature returns a StreamCall, which the single-reply
  // helper used by the other methods does not serve.
  return answer_stream<Empty>("preview_scene", request.message);
}
Call<std::string> StubSceneManagementService::add_widget(
    CallRequest<pb::AddWidgetRequest> request) {
  return answer<std::string>("add_widget", request.message);
}
Call<Empty> StubSceneManagementService::update_widget(
    CallRequest<pb::UpdateWidgetRequest> request) {
  return answer<Empty>("update_widget", request.message);
}
Call<Empty> StubSceneManagementService::remove_widget(
    CallRequest<pb::RemoveWidgetRequest> request) {
  return answer<Empty>("remove_widget", request.message);
}
Call<pb::RemoteWidgetParamsResponse> StubSceneManagementService::get_remote_widget_params(
    CallRequest<pb::RemoteWidgetParamsRequest> request) {
  return answer<pb::RemoteWidgetParamsResponse>("get_remote_widget_params", request.message);
}
Call<pb::RecentRemoteWidgetsResponse> StubSceneManagementService::get_recent_remote_widgets(
    CallRequest<Empty> request) {
  return answer<pb::RecentRemoteWidgetsResponse>("get_recent_remote_widgets", request.message);
}
Call<pb::GetSceneCyclingResponse> StubSceneManagementService::get_scene_cycling(
    CallRequest<Empty> request) {
  return answer<pb::GetSceneCyclingResponse>("get_scene_cycling", request.message);
}
Call<Empty> StubSceneManagementService::set_scene_cycling(
    CallRequest<pb::SetSceneCyclingRequest> request) {
  return answer<Empty>("set_scene_cycling", request.message);
}

// Builds the web handler for this service. The member pointers name the interface and not the
// stub, so the same table serves whichever implementation the shared pointer holds.
web::Handler scene_management_service_router(std::shared_ptr<SceneManagementService> handler) {
  using S = SceneManagementService;
  using detail::method;
  // A gRPC path has the form /package.Service/Method and is case-sensitive, so each text must
  // match the proto names exactly; a misspelt one still compiles. A new call needs an entry here
  // as well as a method, or no path leads to it. The router is a temporary that is gone once this
  // statement ends, so the handler it returns must not depend on the router object staying alive.
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::get_scenes>("/orvane.dalk.web.SceneManagementService/GetScenes"),
                 method<S, &S::get_scene>("/orvane.dalk.web.SceneManagementService/GetScene"),
                 method<S, &S::add_fullscreen_scene>(
                     "/orvane.dalk.web.SceneManagementService/AddFullscreenScene"),
                 method<S, &S::add_combined_scene>(
                     "/orvane.dalk.web.SceneManagementService/AddCombinedScene"),
                 method<S, &S::update_scene>("/orvane.dalk.web.SceneManagementService/UpdateScene"),
                 method<S, &S::move_scene>("/orvane.dalk.web.SceneManagementService/MoveScene"),
                 method<S, &S::clone_scene>("/orvane.dalk.web.SceneManagementService/CloneScene"),
                 method<S, &S::remove_scene>("/orvane.dalk.web.SceneManagementService/RemoveScene"),
                 method<S, &S::preview_scene>(
                     "/orvane.dalk.web.SceneManagementService/PreviewScene"),
                 method<S, &S::add_widget>("/orvane.dalk.web.SceneManagementService/AddWidget"),
                 method<S, &S::update_widget>(
                     "/orvane.dalk.web.SceneManagementService/UpdateWidget"),
                 method<S, &S::remove_widget>(
                     "/orvane.dalk.web.SceneManagementService/RemoveWidget"),
                 method<S, &S::get_remote_widget_params>(
                     "/orvane.dalk.web.SceneManagementService/GetRemoteWidgetParams"),
                 method<S, &S::get_recent_remote_widgets>(
                     "/orvane.dalk.web.SceneManagementService/GetRecentRemoteWidgets"),
                 method<S, &S::get_scene_cycling>(
                     "/orvane.dalk.web.SceneManagementService/GetSceneCycling"),
                 method<S, &S::set_scene_cycling>(
                     "/orvane.dalk.web.SceneManagementService/SetSceneCycling"),
             })
      .handler();
}

}  // namespace dalk::api
