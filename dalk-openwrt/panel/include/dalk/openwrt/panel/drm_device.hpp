#pragma once
// The DRM/KMS requests the display makes of a card, one method per kernel
// request. KernelDrmDevice sends them to a card file; tests script them.

#include "dalk/shared/error.hpp"

#include <drm_mode.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dalk::openwrt::panel {

struct DrmResources {
  std::vector<std::uint32_t> framebuffers;
  std::vector<std::uint32_t> crtcs;
  std::vector<std::uint32_t> connectors;
  std::vector<std::uint32_t> encoders;
};

// The kernel's connection states (DRM_MODE_CONNECTED is 1).
inline constexpr std::uint32_t kConnectorConnected = 1;

struct DrmConnector {
  std::uint32_t id = 0;
  std::uint32_t connection = 0;
  std::vector<drm_mode_modeinfo> modes;  // in the kernel's order
};

struct DrmPlane {
  std::uint32_t id = 0;
  std::uint32_t possible_crtcs = 0;  // bit i: the i-th CRTC of the resources
  std::vector<std::uint32_t> formats;  // fourcc codes
};

struct DrmDumbBuffer {
  std::uint32_t handle = 0;
  std::uint32_t pitch = 0;
  std::uint64_t size = 0;
};

struct DrmObjectProperty {
  std::uint32_t id = 0;
  std::uint64_t value = 0;
};

// One property of an atomic commit; the kernel gets them grouped by object.
struct DrmAtomicProperty {
  std::uint32_t object = 0;
  std::uint32_t property = 0;
  std::uint64_t value = 0;
};

class DrmDevice {
 public:
  virtual ~DrmDevice() = default;

  virtual Status set_client_cap(std::uint64_t capability, std::uint64_t value) = 0;
  virtual Result<DrmResources> get_resources() = 0;
  // Forces the kernel to probe the connector again.
  virtual Result<DrmConnector> get_connector(std::uint32_t id) = 0;
  virtual Status get_crtc(std::uint32_t id) = 0;
  virtual Result<std::vector<std::uint32_t>> get_plane_resources() = 0;
  virtual Result<DrmPlane> get_plane(std::uint32_t id) = 0;
  virtual Result<DrmDumbBuffer> create_dumb(std::uint32_t width, std::uint32_t height, std::uint32_t bpp) = 0;
  // The offset to map the dumb buffer at.
  virtual Result<std::uint64_t> map_dumb(std::uint32_t handle) = 0;
  // A shared read-write mapping of the card at `offset`.
  virtual Result<std::byte*> map(std::size_t length, std::uint64_t offset) = 0;
  virtual void unmap(std::byte* address, std::size_t length) = 0;
  virtual Result<std::uint32_t> add_framebuffer(std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                                                std::uint32_t bpp, std::uint32_t depth, std::uint32_t handle) = 0;
  virtual Result<std::vector<DrmObjectProperty>> get_object_properties(std::uint32_t object,
                                                                       std::uint32_t object_type) = 0;
  virtual Result<std::string> get_property_name(std::uint32_t property) = 0;
  virtual Result<std::uint32_t> create_property_blob(const void* data, std::size_t length) = 0;
  virtual Status atomic_commit(const std::vector<DrmAtomicProperty>& properties, std::uint32_t flags) = 0;
  virtual Status remove_framebuffer(std::uint32_t id) = 0;
  virtual Status destroy_dumb(std::uint32_t handle) = 0;
};

// Opens the card for reading and writing (close-on-exec).
Result<std::unique_ptr<DrmDevice>> open_kernel_drm_device(const std::filesystem::path& card);

}  // namespace dalk::openwrt::panel
