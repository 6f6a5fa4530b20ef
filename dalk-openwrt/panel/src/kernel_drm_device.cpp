// The DRM requests sent to a card file through libdrm.
#include "dalk/openwrt/panel/drm_device.hpp"

#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dalk::openwrt::panel {

namespace {

// Call directly after the failing call, before anything else can change errno.
tl::unexpected<Error> last_os_error() { return tl::unexpected<Error>(os_error(errno)); }

// libdrm's calls give -1 with errno or -errno, depending on the call.
Status from_return(int ret) {
  // A return of -13 becomes OS error 13; a return of -1 makes errno the source.
  if (ret == 0) return {};
  return tl::unexpected<Error>(os_error(ret == -1 ? errno : -ret));
}

// Copies the list, so the libdrm structure it came from can be freed afterwards. With a count of
// zero the pointer is not touched and may be null.
std::vector<std::uint32_t> ids(const std::uint32_t* list, int count) {
  return count > 0 ? std::vector<std::uint32_t>(list, list + count) : std::vector<std::uint32_t>{};
}

// Owns the card's descriptor. The query methods share one pattern: ask libdrm, turn a null answer
// into the OS error, copy what is needed into the plain structs, then free libdrm's answer.
class KernelDrmDevice final : public DrmDevice {
 public:
  explicit KernelDrmDevice(int fd) : fd_(fd) {}
  ~KernelDrmDevice() override { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  KernelDrmDevice(const KernelDrmDevice&) = delete;
  KernelDrmDevice& operator=(const KernelDrmDevice&) = delete;

  Status set_client_cap(std::uint64_t capability, std::uint64_t value) override {
    return from_return(drmSetClientCap(fd_, capability, value));
  }

  Result<DrmResources> get_resources() override {
    drmModeRes* res = drmModeGetResources(fd_);
    if (res == nullptr) return last_os_error();
    DrmResources out{ids(res->fbs, res->count_fbs), ids(res->crtcs, res->count_crtcs),
                     ids(res->connectors, res->count_connectors), ids(res->encoders, res->count_encoders)};
    drmModeFreeResources(res);
    return out;
  }

  Result<DrmConnector> get_connector(std::uint32_t id) override {
    drmModeConnector* c = drmModeGetConnector(fd_, id);  // probes
    if (c == nullptr) return last_os_error();
    DrmConnector out;
    out.id = c->connector_id;
    out.connection = static_cast<std::uint32_t>(c->connection);
    for (int i = 0; i < c->count_modes; ++i) {
      // drmModeModeInfo is the kernel's struct field for field.
      static_assert(sizeof(drmModeModeInfo) == sizeof(drm_mode_modeinfo));
      drm_mode_modeinfo mode;
      // The two mode structs are unrelated types to the compiler, hence the byte copy; the
      // assertion stops the build if their sizes differ.
      std::memcpy(&mode, &c->modes[i], sizeof mode);
      out.modes.push_back(mode);
    }
    drmModeFreeConnector(c);
    return out;
  }

  // Reports only whether the CRTC can be read; its contents are dropped.
  Status get_crtc(std::uint32_t id) override {
    drmModeCrtc* crtc = drmModeGetCrtc(fd_, id);
    if (crtc == nullptr) return last_os_error();
    drmModeFreeCrtc(crtc);
    return {};
  }

  Result<std::vector<std::uint32_t>> get_plane_resources() override {
    drmModePlaneRes* res = drmModeGetPlaneResources(fd_);
    if (res == nullptr) return last_os_error();
    auto out = ids(res->planes, static_cast<int>(res->count_planes));
    drmModeFreePlaneResources(res);
    return out;
  }

  Result<DrmPlane> get_plane(std::uint32_t id) override {
    drmModePlane* p = drmModeGetPlane(fd_, id);
    if (p == nullptr) return last_os_error();
    DrmPlane out{p->plane_id, p->possible_crtcs, ids(p->formats, static_cast<int>(p->count_formats))};
    drmModeFreePlane(p);
    return out;
  }

  Result<DrmDumbBuffer> create_dumb(std::uint32_t width, std::uint32_t height, std::uint32_t bpp) override {
    // Zeroed so that flags and output fields start clean. The caller sets size and depth, and the
    // kernel fills in handle, pitch and byte size.
    drm_mode_create_dumb req{};
    req.width = width;
    req.height = height;
    req.bpp = bpp;
    // drmIoctl repeats the request on EINTR and EAGAIN, so those do not come back as errors.
    if (drmIoctl(fd_, DRM_IOCTL_MODE_CREATE_DUMB, &req) != 0) return last_os_error();
    return DrmDumbBuffer{req.handle, req.pitch, req.size};
  }

  Result<std::uint64_t> map_dumb(std::uint32_t handle) override {
    drm_mode_map_dumb req{};
    req.handle = handle;
    if (drmIoctl(fd_, DRM_IOCTL_MODE_MAP_DUMB, &req) != 0) return last_os_error();
    // The offset is a token for mmap on this descriptor, not a position in a file's contents.
    return req.offset;
  }

  Result<std::byte*> map(std::size_t length, std::uint64_t offset) override {
    // MAP_SHARED lets writes reach the buffer itself; a private mapping would keep them in this
    // process.
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
    // mmap signals failure with MAP_FAILED, not with null.
    if (p == MAP_FAILED) return last_os_error();
    return static_cast<std::byte*>(p);
  }

  // `length` should be the one given to map. The interface has no way to report a failure here, so
  // the result is dropped.
  void unmap(std::byte* address, std::size_t length) override { ::munmap(address, length); }

  Result<std::uint32_t> add_framebuffer(std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                                        std::uint32_t bpp, std::uint32_t depth, std::uint32_t handle) override {
    std::uint32_t id = 0;
    // libdrm takes depth and bpp as 8-bit values; the 16, 24 and 32 that the scan-out passes fit.
    auto added = from_return(drmModeAddFB(fd_, width, height, static_cast<std::uint8_t>(depth),
                                          static_cast<std::uint8_t>(bpp), pitch, handle, &id));
    if (!added) return tl::unexpected(added.error());
    return id;
  }

  Result<std::vector<DrmObjectProperty>> get_object_properties(std::uint32_t object,
                                                               std::uint32_t object_type) override {
    drmModeObjectProperties* props = drmModeObjectGetProperties(fd_, object, object_type);
    if (props == nullptr) return last_os_error();
    std::vector<DrmObjectProperty> out;
    // The ids and values are parallel arrays: entry i of one belongs to entry i of the other.
    for (std::uint32_t i = 0; i < props->count_props; ++i) out.push_back({props->props[i], props->prop_values[i]});
    drmModeFreeObjectProperties(props);
    return out;
  }

  Result<std::string> get_property_name(std::uint32_t property) override {
    drmModePropertyRes* prop = drmModeGetProperty(fd_, property);
    if (prop == nullptr) return last_os_error();
    // The name lives inside libdrm's structure, so it is copied before that is freed.
    std::string name(prop->name);
    drmModeFreeProperty(prop);
    return name;
  }

  // The kernel copies the bytes, so `data` need only stay valid during the call.
  Result<std::uint32_t> create_property_blob(const void* data, std::size_t length) override {
    std::uint32_t id = 0;
    auto made = from_return(drmModeCreatePropertyBlob(fd_, data, length, &id));
    if (!made) return tl::unexpected(made.error());
    return id;
  }

  Status atomic_commit(const std::vector<DrmAtomicProperty>& properties, std::uint32_t flags) override {
    drmModeAtomicReq* req = drmModeAtomicAlloc();
    // The allocation reports failure only by null, so the error is named here instead of read from
    // errno.
    if (req == nullptr) return tl::unexpected(os_error(ENOMEM));
    for (const auto& p : properties) {
      // Success gives a positive count, so only negative values are failures. The request must be
      // freed on this early return too.
      if (drmModeAtomicAddProperty(req, p.object, p.property, p.value) < 0) {
        drmModeAtomicFree(req);
        return tl::unexpected(os_error(ENOMEM));
      }
    }
    // libdrm sorts the properties by object before the request goes out.
    int ret = drmModeAtomicCommit(fd_, req, flags, nullptr);
    // Freed whether or not the commit succeeded; its result is kept in ret.
    drmModeAtomicFree(req);
    return from_return(ret);
  }

  Status remove_framebuffer(std::uint32_t id) override { return from_return(drmModeRmFB(fd_, id)); }

  Status destroy_dumb(std::uint32_t handle) override {
    // Dumb buffer handles belong to one open card file, so the handle must come from create_dumb
    // on this same device.
    drm_mode_destroy_dumb req{};
    req.handle = handle;
    if (drmIoctl(fd_, DRM_IOCTL_MODE_DESTROY_DUMB, &req) != 0) return last_os_error();
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<DrmDevice>> open_kernel_drm_device(const std::filesystem::path& card) {
  int fd = ::open(card.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  // From here the device owns the descriptor and closes it when destroyed.
  return std::unique_ptr<DrmDevice>(std::make_unique<KernelDrmDevice>(fd));
}

}  // namespace dalk::openwrt::panel
