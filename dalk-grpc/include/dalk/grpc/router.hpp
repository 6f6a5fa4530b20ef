#pragma once
// The router of one service: a table of method paths, each bound to a
// member function of the service's handler object. Unknown paths get the
// UNIMPLEMENTED answer without their body being read.
//
//   web::Handler metadata_router(std::shared_ptr<Impl> impl) {
//     using R = grpc::ServiceRouter<Impl>;
//     return R(std::move(impl), {
//       R::template unary<&Impl::get_metadata>("/orvane.dalk.web.MetadataService/GetMetadata"),
//     }).handler();
//   }
//
// A unary member function has the form
//   awaitable<UnaryResult<Resp>> f(CallRequest<Req> request);
// a server-streaming one
//   awaitable<StreamResult<Resp>> f(CallRequest<Req> request);
// Req and Resp are messages, or the bare values of wrapper messages
// (bare_values.hpp).

#include "dalk/grpc/bare_values.hpp"
#include "dalk/grpc/call.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dalk::grpc {

namespace detail {
template <typename T>
struct IsStreamReply : std::false_type {};
template <typename M>
struct IsStreamReply<StreamReply<M>> : std::true_type {};

template <typename T>
struct AwaitedResult;
template <typename T>
struct AwaitedResult<boost::asio::awaitable<T>> {
  using type = T;
};

template <typename F>
struct MemberFn;
template <typename C, typename R, typename A>
struct MemberFn<R (C::*)(A)> {
  using Result = R;
  using Request = typename std::remove_cvref_t<A>;
  using Reply = typename AwaitedResult<R>::type::value_type;
};
template <typename C, typename R, typename A>
struct MemberFn<R (C::*)(A) const> : MemberFn<R (C::*)(A)> {};

template <typename T>
struct CallMessage;
template <typename M>
struct CallMessage<CallRequest<M>> {
  using type = M;
};
}  // namespace detail

template <typename Impl>
class ServiceRouter {
 public:
  using Call = boost::asio::awaitable<void> (*)(Impl&, web::Request&, web::Response&, const Limits&);
  struct Method {
    std::string_view path;
    Call call;
    // A smaller request message limit than the service's (0: the service's),
    // for methods whose messages are tiny.
    std::size_t max_decoding = 0;
  };

  ServiceRouter(std::shared_ptr<Impl> impl, std::vector<Method> methods, Limits limits = {})
      : state_(std::make_shared<State>(State{std::move(impl), std::move(methods), limits})) {}

  template <auto Fn>
  static Method unary(std::string_view path, std::size_t max_decoding = 0) {
    static_assert(!detail::IsStreamReply<typename detail::MemberFn<decltype(Fn)>::Reply>::value);
    return Method{path, &run_method<Fn>, max_decoding};
  }
  template <auto Fn>
  static Method server_streaming(std::string_view path, std::size_t max_decoding = 0) {
    static_assert(detail::IsStreamReply<typename detail::MemberFn<decltype(Fn)>::Reply>::value);
    return Method{path, &run_method<Fn>, max_decoding};
  }
  // Either kind, told by the member function's reply.
  template <auto Fn>
  static Method method(std::string_view path, std::size_t max_decoding = 0) {
    return Method{path, &run_method<Fn>, max_decoding};
  }

  // One request of this service. The call holds its own reference to the
  // handler object for as long as it runs.
  boost::asio::awaitable<void> operator()(web::Request& request, web::Response& response) const {
    return dispatch(state_, request, response);
  }

  web::Handler handler() const {
    return [state = state_](web::Request& request, web::Response& response) {
      return dispatch(state, request, response);
    };
  }

 private:
  struct State {
    std::shared_ptr<Impl> impl;
    std::vector<Method> methods;
    Limits limits;
  };

  static boost::asio::awaitable<void> dispatch(std::shared_ptr<State> state, web::Request& request,
                                               web::Response& response) {
    const std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
    for (const Method& method : state->methods) {
      if (method.path.size() == path.size() && method.path == path) {
        std::shared_ptr<Impl> impl = state->impl;
        Limits limits = state->limits;
        if (method.max_decoding != 0) limits.max_decoding = std::min(limits.max_decoding, method.max_decoding);
        co_await method.call(*impl, request, response, limits);
        co_return;
      }
    }
    co_await send_unimplemented(response);
  }

  template <auto Fn>
  static boost::asio::awaitable<void> run_method(Impl& impl, web::Request& request,
                                                 web::Response& response, const Limits& limits) {
    using Traits = detail::MemberFn<decltype(Fn)>;
    using Req = typename detail::CallMessage<typename Traits::Request>::type;
    typename detail::Wire<Req>::type message;
    if (Status status = co_await read_request(request, limits, message); !status.ok()) {
      co_await send_status(response, status);
      co_await discard_body(request);
      co_return;
    }
    // Named, not a temporary inside the co_await: GCC 12 destroys such
    // temporaries twice.
    CallRequest<Req> call{request.headers, detail::from_wire<Req>(message), request.extensions};
    auto result = co_await (impl.*Fn)(std::move(call));
    if (!result) {
      co_await send_status(response, result.error());
      co_return;
    }
    if constexpr (detail::IsStreamReply<typename decltype(result)::value_type>::value) {
      co_await send_stream(response, std::move(*result), limits);
    } else {
      decltype(auto) reply = detail::to_wire(result->message);
      co_await send_unary(response, std::move(result->metadata), reply, limits);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace dalk::grpc
