/*
 * Picks a connector, CRTC and plane from what the card reports, clears a dumb buffer, wraps it in
 * a framebuffer and shows it with one atomic commit. bring_up does this on an object that already
 * owns the card, so a throw at any step unwinds through the destructor and releases the card. The
 * expect helpers turn failed results into DisplayBringUpFailure, while tear_down hands errors back
 * as a Status. The mapping pointer is what unmap, the destructor and the move constructor
 * coordinate on: null means there is nothing to unmap.
 */
#include "dalk/openwrt/panel/drm_scanout.hpp"

#include <drm_fourcc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace dalk::openwrt::panel {

namespace {

constexpr std::uint64_t kCapUniversalPlanes = 2;  // DRM_CLIENT_CAP_UNIVERSAL_PLANES
constexpr std::uint64_t kCapAtomic = 3;           // DRM_CLIENT_CAP_ATOMIC
constexpr std::uint64_t kPlaneTypePrimary = 1;    // DRM_PLANE_TYPE_PRIMARY
constexpr std::uint32_t kAllowModeset = 0x400;    // DRM_MODE_ATOMIC_ALLOW_MODESET

[[noreturn]] void fail_bring_up(const std::string& text) { throw DisplayBringUpFailure(text); }
[[noreturn]] void fail_bring_up(const std::string& text, const Error& cause) {
  throw DisplayBringUpFailure(text + ": " + cause.chain());
}

// Moves the value out of a successful result, or throws with `text` followed by the cause.
template <typename T>
T expect(Result<T> result, const char* text) {
  if (!result) fail_bring_up(text, result.error());
  return std::move(*result);
}
void expect(const Status& result, const char* text) {
  if (!result) fail_bring_up(text, result.error());
}

using PropertyIds = std::map<std::string, std::uint32_t>;

// The kernel lists properties by number only, and the numbers are not fixed, so each one's name is
// asked for to build a name-to-id map.
PropertyIds property_ids(DrmDevice& card, std::uint32_t object, std::uint32_t type, const char* list_text,
                         const char* property_text) {
  auto properties = expect(card.get_object_properties(object, type), list_text);
  PropertyIds ids;
  for (const auto& p : properties) ids.emplace(expect(card.get_property_name(p.id), property_text), p.id);
  return ids;
}

std::uint32_t property_id(const PropertyIds& ids, const std::string& name, const char* object) {
  auto it = ids.find(name);
  // A missing property ends the bring-up, for example with "No property CRTC_ID on the connector".
  if (it == ids.end()) fail_bring_up(std::string("No property ") + name + " on the " + object);
  return it->second;
}

// A plane whose properties cannot be read, or that has no "type", counts as
// not primary.
bool is_primary(DrmDevice& card, std::uint32_t plane) {
  // Errors are not passed to expect here: an unreadable plane should only lose its preference, not
  // stop the bring-up.
  auto properties = card.get_object_properties(plane, DRM_MODE_OBJECT_PLANE);
  if (!properties) return false;
  for (const auto& p : *properties) {
    auto name = card.get_property_name(p.id);
    if (name && *name == "type") return p.value == kPlaneTypePrimary;
  }
  return false;
}

// The first primary plane that can show the CRTC at `crtc_index`, else the
// first other plane that can.
DrmPlane choose_plane(DrmDevice& card, std::size_t crtc_index) {
  auto planes = expect(card.get_plane_resources(), "Could not list planes");
  std::optional<DrmPlane> other;
  for (std::uint32_t id : planes) {
    auto plane = card.get_plane(id);
    // possible_crtcs has 32 bits, so a higher index cannot be tested, and shifting by it would be
    // undefined. Index 1 tests the mask 0b10. An unreadable plane is skipped.
    if (!plane || crtc_index >= 32 || (plane->possible_crtcs & (1u << crtc_index)) == 0) continue;
    if (is_primary(card, id)) return std::move(*plane);
    // Remembers the first fitting plane but keeps looking, since a primary one may come later in
    // the list.
    if (!other) other = std::move(*plane);
  }
  if (!other) fail_bring_up("No plane fits the crtc");
  return std::move(*other);
}

// RGB565 where the plane offers it; XRGB8888 on planes without it (virtual
// GPUs).
PixelFormat choose_format(const DrmPlane& plane) {
  const bool rgb565 = std::find(plane.formats.begin(), plane.formats.end(), DRM_FORMAT_RGB565) != plane.formats.end();
  const bool xrgb = std::find(plane.formats.begin(), plane.formats.end(), DRM_FORMAT_XRGB8888) != plane.formats.end();
  // Xrgb8888 needs both conditions; a plane offering neither format still gets Rgb565.
  return !rgb565 && xrgb ? PixelFormat::Xrgb8888 : PixelFormat::Rgb565;
}

}  // namespace

DrmScanout DrmScanout::bring_up(std::unique_ptr<DrmDevice> card_owner, std::uint32_t width, std::uint32_t height) {
  DrmScanout s;
  // The card moves in first, so that it is released if a later step throws.
  s.card_ = std::move(card_owner);
  s.width_ = width;
  s.height_ = height;
  DrmDevice& card = *s.card_;

  // Must come before the planes are listed: without these capabilities the kernel hides primary
  // planes and atomic properties from the client.
  expect(card.set_client_cap(kCapUniversalPlanes, 1), "Unable to request UniversalPlanes capability");
  expect(card.set_client_cap(kCapAtomic, 1), "Unable to request Atomic capability");
  const DrmResources resources = expect(card.get_resources(), "Could not load normal resource ids.");

  std::vector<DrmConnector> connectors;
  for (std::uint32_t id : resources.connectors) {
    // A connector that cannot be read is left out instead of failing the bring-up.
    if (auto c = card.get_connector(id)) connectors.push_back(std::move(*c));
  }
  std::optional<std::size_t> crtc_index;
  for (std::size_t i = 0; i < resources.crtcs.size(); ++i) {
    // The first readable CRTC wins. Its position in the full list is kept, not a count of readable
    // ones, because the bits of possible_crtcs refer to that position.
    if (card.get_crtc(resources.crtcs[i]) && !crtc_index) crtc_index = i;
  }

  auto connected = std::find_if(connectors.begin(), connectors.end(),
                                [](const DrmConnector& c) { return c.connection == kConnectorConnected; });
  if (connected == connectors.end()) fail_bring_up("No connected connectors");
  if (connected->modes.empty()) fail_bring_up("No modes found on connector");
  if (!crtc_index) fail_bring_up("No crtcs found");
  s.connector_ = connected->id;
  // Takes the first mode in the kernel's order; it is not matched against width and height.
  s.mode_ = connected->modes.front();
  s.crtc_ = resources.crtcs[*crtc_index];

  // The plane decides the pixel format, so it is chosen before the buffer
  // is made.
  const DrmPlane plane = choose_plane(card, *crtc_index);
  s.plane_ = plane.id;
  s.format_ = choose_format(plane);
  // RGB565 gives 2 * 8 = 16 bits per pixel at depth 16; XRGB8888 gives 32 at depth 24, its top
  // byte not counting as colour.
  const std::uint32_t bpp = bytes_per_pixel(s.format_) * 8;
  const std::uint32_t depth = s.format_ == PixelFormat::Rgb565 ? 16 : 24;

  const DrmDumbBuffer dumb = expect(card.create_dumb(width, height, bpp), "Could not create dumb buffer");
  s.dumb_handle_ = dumb.handle;
  // The kernel chooses the pitch and may pad lines, so writers must step by it and not by width
  // times pixel size.
  s.pitch_ = dumb.pitch;
  s.buffer_size_ = dumb.size;
  {
    // Zeroes the buffer through a short-lived mapping before it is shown, so the panel starts
    // black; zero is black in both formats.
    const auto offset = expect(card.map_dumb(dumb.handle), "Could not map dumbbuffer");
    std::byte* clear = expect(card.map(dumb.size, offset), "Could not map dumbbuffer");
    std::memset(clear, 0, dumb.size);
    card.unmap(clear, dumb.size);
  }
  s.framebuffer_ = expect(card.add_framebuffer(width, height, dumb.pitch, bpp, depth, dumb.handle), "Could not create FB");

  const PropertyIds connector_props = property_ids(card, s.connector_, DRM_MODE_OBJECT_CONNECTOR,
                                                   "Could not get props of connector",
                                                   "Could not get a prop from connector");
  const PropertyIds crtc_props =
      property_ids(card, s.crtc_, DRM_MODE_OBJECT_CRTC, "Could not get props of crtc", "Could not get a prop from crtc");
  const PropertyIds plane_props = property_ids(card, s.plane_, DRM_MODE_OBJECT_PLANE, "Could not get props of plane",
                                               "Could not get a prop from plane");

  // Everything goes into one request, which the kernel applies as a whole or not at all.
  std::vector<DrmAtomicProperty> request;
  request.push_back({s.connector_, property_id(connector_props, "CRTC_ID", "connector"), s.crtc_});
  // MODE_ID takes the id of a blob, so the mode is first handed to the kernel as one.
  const std::uint32_t mode_blob = expect(card.create_property_blob(&s.mode_, sizeof s.mode_), "Failed to create blob");
  request.push_back({s.crtc_, property_id(crtc_props, "MODE_ID", "crtc"), mode_blob});
  request.push_back({s.crtc_, property_id(crtc_props, "ACTIVE", "crtc"), 1});
  auto plane_property = [&](const char* name, std::uint64_t value) {
    request.push_back({s.plane_, property_id(plane_props, name, "plane"), value});
  };
  plane_property("FB_ID", s.framebuffer_);
  plane_property("CRTC_ID", s.crtc_);
  plane_property("SRC_X", 0);
  plane_property("SRC_Y", 0);
  // Source sizes carry 16 fraction bits: a width of 480 becomes 480 * 65536 = 31457280. Widening
  // to 64 bits first keeps high bits from being lost in the shift.
  plane_property("SRC_W", std::uint64_t{width} << 16);  // 16.16 fixed point
  plane_property("SRC_H", std::uint64_t{height} << 16);
  plane_property("CRTC_X", 0);
  plane_property("CRTC_Y", 0);
  plane_property("CRTC_W", width);
  plane_property("CRTC_H", height);
  // Without the flag the kernel refuses a commit that needs a full mode set.
  expect(card.atomic_commit(request, kAllowModeset), "Failed to set mode");

  // The lasting mapping is made last, so a failure in any earlier step leaves mapping_ null.
  const auto offset = expect(card.map_dumb(dumb.handle), "Could not map dumbbuffer");
  s.mapping_ = expect(card.map(dumb.size, offset), "Could not map dumbbuffer");
  return s;
}

// Takes the card and nulls the source's mapping, so the moved-from object's destructor does not
// unmap memory now owned here.
DrmScanout::DrmScanout(DrmScanout&& other) noexcept
    : card_(std::move(other.card_)),
      connector_(other.connector_),
      mode_(other.mode_),
      crtc_(other.crtc_),
      plane_(other.plane_),
      format_(other.format_),
      width_(other.width_),
      height_(other.height_),
      dumb_handle_(other.dumb_handle_),
      pitch_(other.pitch_),
      buffer_size_(other.buffer_size_),
      framebuffer_(other.framebuffer_),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

// Runs before the members are destroyed, so card_ is still there to unmap through.
DrmScanout::~DrmScanout() { unmap(); }

// Clearing the pointer makes a repeated call do nothing, which tear_down followed by the
// destructor relies on.
void DrmScanout::unmap() {
  if (mapping_ != nullptr && card_) card_->unmap(mapping_, buffer_size_);
  mapping_ = nullptr;
}

// Needs an object that still holds its card. The framebuffer refers to the dumb buffer, so it goes
// first.
Status DrmScanout::tear_down() {
  unmap();
  if (auto removed = card_->remove_framebuffer(framebuffer_); !removed) return removed;
  return card_->destroy_dumb(dumb_handle_);
}

}  // namespace dalk::openwrt::panel
