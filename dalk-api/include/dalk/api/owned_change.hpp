#pragma once
// A handler's change of the device, handed to the change owner
// (dalk/shared/change_owner.hpp) for the request's client: it runs one at
// a time with the other changes of its thing, to its end whatever becomes
// of the caller. A change that never ran is answered here:
// - replaced by a newer change of the same thing while it waited: ABORTED
//   "Replaced by a newer change" (nothing of it was done);
// - refused before its first step, the caller's own change of the thing
//   running while another caller's waits, or the daemon stopping:
//   UNAVAILABLE, as any refusal of a busy device.
//
//   co_return co_await api::owned_change(ChangeOf::Timezone, request.extensions, "set timezone", std::move(change));

#include <string_view>
#include <utility>

#include "dalk/api/handler.hpp"
#include "dalk/api/session_layers.hpp"
#include "dalk/shared/change_owner.hpp"

namespace dalk::api {

inline constexpr const char* kReplacedChangeText = "Replaced by a newer change";
inline constexpr const char* kBusyChangeText = "Device is busy, please try again";
inline constexpr const char* kStoppingChangeText = "Device is shutting down, please try again";

Status change_refused_status(ChangeRefused refused);

// Runs `change` of `thing` for the request's client; `name` a literal.
template <typename T>
boost::asio::awaitable<tl::expected<T, Status>> owned(ChangeOf thing, const web::Extensions& extensions,
                                                      std::string_view name, boost::asio::awaitable<T> change) {
  auto done = co_await ChangeOwner::process().run(thing, client_from_request(extensions).address, name,
                                                  std::move(change));
  if (!done) co_return tl::unexpected(change_refused_status(done.error()));
  co_return std::move(*done);
}

// The same for a change that answers the call itself.
template <typename M>
Call<M> owned_change(ChangeOf thing, const web::Extensions& extensions, std::string_view name, Call<M> change) {
  auto done = co_await owned(thing, extensions, name, std::move(change));
  if (!done) co_return fail(std::move(done.error()));
  co_return std::move(*done);
}

}  // namespace dalk::api
