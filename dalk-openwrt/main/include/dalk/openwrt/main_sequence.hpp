#pragma once
// The daemon's main sequence: the board's pieces in their fixed order, then
// the core until the web front has shut down.

#include "dalk/openwrt/args.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/startup/paths.hpp"
#include "dalk/support/network.hpp"

#include <boost/asio/awaitable.hpp>

namespace dalk::openwrt {

class UiHost;

inline constexpr std::string_view kDeviceName = "Orvane Tavlo";
inline constexpr std::uint32_t kUiWidth = 1280;
inline constexpr std::uint32_t kUiHeight = 480;

// The support archive's network reports: the built-in hosts, then the
// firmware download host and the maker's API host.
support::NetworkSettings support_network_settings();

// `paths` is the one record of the device's paths, made by the entry.
boost::asio::awaitable<Status> async_main(Args args, startup::Paths paths, UiHost& ui);

}  // namespace dalk::openwrt
