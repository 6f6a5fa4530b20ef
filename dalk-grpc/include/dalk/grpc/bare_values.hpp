#pragma once
// Handlers may take and give the bare value of a protobuf wrapper message
// (std::uint32_t for UInt32Value, bool for BoolValue, std::string for
// StringValue): the wire type of such a value and the moves between the two.
// Every other type travels as itself.

#include <google/protobuf/wrappers.pb.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace dalk::grpc::detail {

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

// A message that travels as itself is passed on as it is, not copied.
template <typename T>
decltype(auto) to_wire(T& value) {
  if constexpr (std::is_same_v<T, typename Wire<T>::type>) {
    return (value);
  } else {
    typename Wire<T>::type wire;
    wire.set_value(std::move(value));
    return wire;
  }
}

}  // namespace dalk::grpc::detail
