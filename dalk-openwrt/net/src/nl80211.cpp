#include <fmt/format.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <dalk/net/nl80211.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/text.hpp>
#include <mutex>

#include "utf8.hpp"

namespace dalk::net {

namespace {

constexpr const char* kSta = "uvo_net_drv::wifi::sta";
// A dump that gets no answer for this long fails instead of hanging.
constexpr int kReceiveTimeoutSeconds = 5;

// The attributes of a generic netlink message held as bytes, or false
// when the bytes do not hold one.
bool parse_attributes(const NetlinkMessage& message, nlattr** attributes) {
  if (message.size() < NLMSG_HDRLEN + GENL_HDRLEN) return false;
  auto* header = reinterpret_cast<nlmsghdr*>(const_cast<std::uint8_t*>(message.data()));
  if (header->nlmsg_len > message.size() || header->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN)
    return false;
  return genlmsg_parse(header, 0, attributes, NL80211_ATTR_MAX, nullptr) == 0;
}

std::string attribute_text(const nlattr* attribute) {
  auto* data = static_cast<const char*>(nla_data(attribute));
  std::string_view bytes(data, static_cast<std::size_t>(nla_len(attribute)));
  // Names are NUL-terminated; SSIDs are raw bytes.
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  return openwrt::utf8_lossy(bytes);
}

int collect(nl_msg* msg, void* arg) {
  auto* out = static_cast<std::vector<NetlinkMessage>*>(arg);
  nlmsghdr* header = nlmsg_hdr(msg);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(header);
  out->emplace_back(bytes, bytes + header->nlmsg_len);
  return NL_OK;
}

Error netlink_error(std::string_view step, int code) {
  return Error(fmt::format("{}: {}", step, nl_geterror(code)));
}

}  // namespace

void apply_interface_message(const NetlinkMessage& message, std::string_view interface,
                             InterfaceDetails& details) {
  nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
  if (!parse_attributes(message, attributes)) return;
  if (attributes[NL80211_ATTR_IFNAME] == nullptr ||
      attribute_text(attributes[NL80211_ATTR_IFNAME]) != interface) {
    return;
  }
  if (attributes[NL80211_ATTR_IFINDEX] != nullptr)
    details.index = nla_get_u32(attributes[NL80211_ATTR_IFINDEX]);
  if (attributes[NL80211_ATTR_SSID] != nullptr)
    details.ssid = attribute_text(attributes[NL80211_ATTR_SSID]);
}

std::optional<std::int32_t> station_signal(const NetlinkMessage& message) {
  nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
  if (!parse_attributes(message, attributes) || attributes[NL80211_ATTR_STA_INFO] == nullptr)
    return std::nullopt;
  nlattr* info[NL80211_STA_INFO_MAX + 1] = {};
  if (nla_parse_nested(info, NL80211_STA_INFO_MAX, attributes[NL80211_ATTR_STA_INFO], nullptr) !=
      0) {
    return std::nullopt;
  }
  if (info[NL80211_STA_INFO_SIGNAL] == nullptr) return std::nullopt;
  return static_cast<std::int8_t>(nla_get_u8(info[NL80211_STA_INFO_SIGNAL]));
}

Result<LinkTarget> link_target(const std::vector<NetlinkMessage>& interfaces,
                               std::string_view interface) {
  InterfaceDetails details;
  for (const auto& message : interfaces) apply_interface_message(message, interface, details);
  log::debug(kSta, fmt::format("Interface details: index={}, ssid={}",
                               details.index ? fmt::format("Some({})", *details.index) : "None",
                               details.ssid ? fmt::format("Some({})", debug_quoted(*details.ssid))
                                            : "None"));
  if (!details.index || !details.ssid) {
    return fail(fmt::format("Some details for interface {} are missing", interface));
  }
  return LinkTarget{*details.index, *details.ssid};
}

Result<std::int32_t> last_station_signal(const std::vector<NetlinkMessage>& stations) {
  std::optional<std::int32_t> signal;
  for (const auto& message : stations) {
    if (auto found = station_signal(message)) signal = found;
  }
  if (!signal) return fail("Wifi signal not found");
  return *signal;
}

struct Nl80211Client::Impl {
  nl_sock* socket = nullptr;
  std::optional<int> family;
  std::mutex mutex;  // one request at a time on the socket

  ~Impl() {
    if (socket != nullptr) nl_socket_free(socket);
  }

  Result<int> resolve_family() {
    if (family) return *family;
    const int id = genl_ctrl_resolve(socket, "nl80211");
    if (id < 0) return tl::unexpected(netlink_error("Cannot resolve nl80211 family", id));
    family = id;
    return id;
  }

  Result<std::vector<NetlinkMessage>> dump(std::uint8_t command,
                                           std::optional<std::uint32_t> ifindex) {
    std::lock_guard lock(mutex);
    auto id = resolve_family();
    if (!id) return tl::unexpected(std::move(id.error()));
    std::unique_ptr<nl_msg, void (*)(nl_msg*)> msg(nlmsg_alloc(), nlmsg_free);
    if (!msg) return fail("Cannot allocate netlink message");
    if (genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, *id, 0, NLM_F_DUMP, command, 0) ==
        nullptr) {
      return fail("Cannot build nl80211 request");
    }
    if (ifindex && nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, *ifindex) < 0) {
      return fail("Cannot build nl80211 request");
    }
    std::vector<NetlinkMessage> replies;
    std::unique_ptr<nl_cb, void (*)(nl_cb*)> callbacks(nl_cb_clone(nl_socket_get_cb(socket)),
                                                       nl_cb_put);
    if (!callbacks) return fail("Cannot allocate netlink callbacks");
    nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, collect, &replies);
    if (const int sent = nl_send_auto(socket, msg.get()); sent < 0) {
      return tl::unexpected(netlink_error("Cannot send nl80211 request", sent));
    }
    if (const int received = nl_recvmsgs(socket, callbacks.get()); received < 0) {
      return tl::unexpected(netlink_error("nl80211 request failed", received));
    }
    return replies;
  }
};

Nl80211Client::Nl80211Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Nl80211Client::~Nl80211Client() = default;

Result<std::unique_ptr<Nl80211Client>> Nl80211Client::open() {
  auto impl = std::make_unique<Impl>();
  impl->socket = nl_socket_alloc();
  if (impl->socket == nullptr) return fail(std::strerror(ENOMEM));
  if (const int connected = genl_connect(impl->socket); connected < 0) {
    return tl::unexpected(netlink_error("Cannot open generic netlink socket", connected));
  }
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(nl_socket_get_fd(impl->socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return std::unique_ptr<Nl80211Client>(new Nl80211Client(std::move(impl)));
}

Result<std::vector<NetlinkMessage>> Nl80211Client::dump_interfaces() {
  return impl_->dump(NL80211_CMD_GET_INTERFACE, std::nullopt);
}

Result<std::vector<NetlinkMessage>> Nl80211Client::dump_stations(std::uint32_t ifindex) {
  return impl_->dump(NL80211_CMD_GET_STATION, ifindex);
}

}  // namespace dalk::net
