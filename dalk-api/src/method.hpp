#pragma once
// One method call of a service router: reads the request message, hands it
// to the handler operation (bare wrappers as plain values) and sends the
// reply, the reply stream or the status.

#include <google/protobuf/wrappers.pb.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "dalk/api/handler.hpp"
#include "dalk/grpc/router.hpp"

namespace dalk::api::detail {

template <typename T>
struct Wire {
  using type = T;
};
template <>
struct Wire<std::uint32_t> {
  using type = google::protobuf::UInt32Value;
};
template <>
struct Wire<bool> {
  using type = google::protobuf::BoolValue;
};
template <>
struct Wire<std::string> {
  using type = google::protobuf::StringValue;
};

template <typename T>
T from_wire(typename Wire<T>::type& wire) {
  if constexpr (std::is_same_v<T, typename Wire<T>::type>) {
    return std::move(wire);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::move(*wire.mutable_value());
  } else {
    return wire.value();
  }
}

template <typename T>
typename Wire<T>::type to_wire(T& value) {
  if constexpr (std::is_same_v<T, typename Wire<T>::type>) {
    return std::move(value);
  } else {
    typename Wire<T>::type wire;
    wire.set_value(std::move(value));
    return wire;
  }
}

template <typename F>
struct Operation;
template <typename C, typename Q, typename R>
struct Operation<boost::asio::awaitable<R> (C::*)(CallRequest<Q>)> {
  using Request = Q;
  using Result = R;
};

template <typename R>
struct IsStream : std::false_type {};
template <typename M>
struct IsStream<StreamResult<M>> : std::true_type {};

template <typename Impl, auto Fn>
boost::asio::awaitable<void> call_method(Impl& impl, web::Request& request, web::Response& response,
                                         const grpc::Limits& limits) {
  using Op = Operation<decltype(Fn)>;
  using Q = typename Op::Request;
  typename Wire<Q>::type wire;
  if (Status status = co_await grpc::read_request(request, limits, wire); !status.ok()) {
    co_await grpc::send_status(response, status);
    co_return;
  }
  CallRequest<Q> call{request.headers, from_wire<Q>(wire), request.extensions};
  auto result = co_await (impl.*Fn)(std::move(call));
  if (!result) {
    co_await grpc::send_status(response, result.error());
    co_return;
  }
  if constexpr (IsStream<typename Op::Result>::value) {
    co_await grpc::send_stream(response, std::move(*result), limits);
  } else {
    auto reply_message = to_wire(result->message);
    co_await grpc::send_unary(response, std::move(result->metadata), reply_message, limits);
  }
}

// A row of a router's method table.
template <typename Impl, auto Fn>
typename grpc::ServiceRouter<Impl>::Method method(std::string_view path) {
  return {path, &call_method<Impl, Fn>};
}

}  // namespace dalk::api::detail
