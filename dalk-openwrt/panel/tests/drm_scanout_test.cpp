// The bring-up against a scripted card: which connector, CRTC, plane and
// format it picks, the order of its requests, and its failures.
#include "dalk/openwrt/panel/drm_scanout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <drm_fourcc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace dalk::openwrt::panel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fills just the two sizes that the tests compare; everything else in the mode stays zero.
drm_mode_modeinfo mode(std::uint16_t w, std::uint16_t h) {
  drm_mode_modeinfo m{};
  m.hdisplay = w;
  m.vdisplay = h;
  return m;
}

// A DrmDevice without hardware. Each request is written to a log as text, and a test makes one
// fail by putting that same text into the failing set. The answers come from plain fields that a
// test may change before the bring-up.
struct ScriptedCard final : DrmDevice {
  struct Object {
    std::uint32_t type;
    std::vector<std::pair<std::string, std::uint64_t>> properties;
  };

  // A card with one connected connector, one CRTC and one primary plane.
  ScriptedCard() {
    resources = {{}, {40}, {30}, {50}};
    // Two modes, so that the checks on the mode blob show the first one, 480x1280, being used.
    connectors[30] = {30, kConnectorConnected, {mode(480, 1280), mode(240, 640)}};
    // XRGB8888 is listed first on purpose: a bring-up that simply took the first format would not
    // end up with RGB565.
    add_plane(60, 0b1, 1, {DRM_FORMAT_XRGB8888, DRM_FORMAT_RGB565});
  }

  // Planes are found in the order they are added. The crtcs value is a bit mask over positions in
  // the CRTC list, not over ids, and a missing type leaves the "type" property out altogether.
  void add_plane(std::uint32_t id, std::uint32_t crtcs, std::optional<std::uint64_t> type,
                 std::vector<std::uint32_t> formats) {
    plane_ids.push_back(id);
    planes[id] = {id, crtcs, std::move(formats)};
    Object o{DRM_MODE_OBJECT_PLANE, {}};
    if (type) o.properties.emplace_back("type", *type);
    for (const char* n : {"FB_ID", "CRTC_ID", "SRC_X", "SRC_Y", "SRC_W", "SRC_H", "CRTC_X", "CRTC_Y", "CRTC_W",
                          "CRTC_H"})
      o.properties.emplace_back(n, 0);
    objects[id] = o;
  }

  // The call is logged before it can fail, so the log also shows the request that ended a
  // sequence.
  Status step(const std::string& call) {
    calls.push_back(call);
    if (failing.count(call) != 0) return tl::unexpected(os_error(EIO));
    return {};
  }
  template <typename T>
  Result<T> step(const std::string& call, T value) {
    if (auto s = step(call); !s) return tl::unexpected(s.error());
    return value;
  }

  Status set_client_cap(std::uint64_t cap, std::uint64_t value) override {
    return step("set_client_cap " + std::to_string(cap) + " " + std::to_string(value));
  }
  Result<DrmResources> get_resources() override { return step("get_resources", resources); }
  // An id that is listed among the resources but has no entry here answers ENOENT, like a
  // connector that vanished between the two requests.
  Result<DrmConnector> get_connector(std::uint32_t id) override {
    if (auto s = step("get_connector " + std::to_string(id)); !s) return tl::unexpected(s.error());
    auto it = connectors.find(id);
    if (it == connectors.end()) return tl::unexpected(os_error(ENOENT));
    return it->second;
  }
  Status get_crtc(std::uint32_t id) override {
    auto s = step("get_crtc " + std::to_string(id));
    // Refuses a CRTC by its id, as an alternative to naming the whole request in the failing set.
    if (s && failing_crtcs.count(id) != 0) return tl::unexpected(os_error(ENOENT));
    return s;
  }
  Result<std::vector<std::uint32_t>> get_plane_resources() override { return step("get_plane_resources", plane_ids); }
  Result<DrmPlane> get_plane(std::uint32_t id) override { return step("get_plane " + std::to_string(id), planes[id]); }
  Result<DrmDumbBuffer> create_dumb(std::uint32_t w, std::uint32_t h, std::uint32_t bpp) override {
    // The 64 extra bytes catch code that takes width times pixel size for the line length: 480
    // pixels at 16 bits are 960 bytes, but the pitch is 1024.
    const std::uint32_t pitch = w * bpp / 8 + 64;  // kernels may pad lines
    // Filled with 0xFF so that a buffer which was never cleared is told apart from a black one.
    memory.assign(static_cast<std::size_t>(pitch) * h, std::byte{0xFF});
    return step("create_dumb " + std::to_string(w) + "x" + std::to_string(h) + " bpp " + std::to_string(bpp),
                DrmDumbBuffer{7, pitch, memory.size()});
  }
  Result<std::uint64_t> map_dumb(std::uint32_t handle) override {
    return step("map_dumb " + std::to_string(handle), std::uint64_t{0x10000});
  }
  // Ignores the offset and hands out the vector's own memory, so tests can read what was written
  // through the mapping.
  Result<std::byte*> map(std::size_t length, std::uint64_t) override {
    ++mapped;
    return step("map " + std::to_string(length), memory.data());
  }
  void unmap(std::byte*, std::size_t) override {
    --mapped;
    calls.push_back("unmap");
  }
  Result<std::uint32_t> add_framebuffer(std::uint32_t w, std::uint32_t h, std::uint32_t pitch, std::uint32_t bpp,
                                        std::uint32_t depth, std::uint32_t handle) override {
    return step("add_framebuffer " + std::to_string(w) + "x" + std::to_string(h) + " pitch " + std::to_string(pitch) +
                    " bpp " + std::to_string(bpp) + " depth " + std::to_string(depth) + " handle " +
                    std::to_string(handle),
                std::uint32_t{90});
  }
  Result<std::vector<DrmObjectProperty>> get_object_properties(std::uint32_t object, std::uint32_t type) override {
    auto s = step("get_object_properties " + std::to_string(object));
    if (!s) return tl::unexpected(s.error());
    std::vector<DrmObjectProperty> out;
    // The reference stays valid in the loop: property_id() adds to the name list only and leaves
    // the object map alone.
    const Object& o = object_of(object, type);
    for (const auto& [name, value] : o.properties) out.push_back({property_id(object, name), value});
    return out;
  }
  Result<std::string> get_property_name(std::uint32_t id) override {
    const auto& [object, name] = property_names.at(id);
    return step("get_property_name " + std::to_string(object) + " " + name, name);
  }
  Result<std::uint32_t> create_property_blob(const void* data, std::size_t length) override {
    // Keeps a copy of the mode for the tests; the smaller of the two sizes bounds the copy.
    std::memcpy(&blob, data, std::min(length, sizeof blob));
    return step("create_property_blob " + std::to_string(length), std::uint32_t{77});
  }
  Status atomic_commit(const std::vector<DrmAtomicProperty>& properties, std::uint32_t flags) override {
    for (const auto& p : properties) {
      // Turns property ids back into "object.name=value" text, so expectations do not depend on
      // how ids were handed out. An id that was never given out makes at() throw.
      const auto& [object, name] = property_names.at(p.property);
      committed.emplace_back(std::to_string(object) + "." + name + "=" + std::to_string(p.value));
    }
    return step("atomic_commit " + std::to_string(flags));
  }
  Status remove_framebuffer(std::uint32_t id) override { return step("remove_framebuffer " + std::to_string(id)); }
  Status destroy_dumb(std::uint32_t handle) override { return step("destroy_dumb " + std::to_string(handle)); }

  // Connectors and CRTCs get default properties on first use, which spares most tests from listing
  // them. An object that exists already is returned unchanged, so a test can replace its
  // properties beforehand.
  const Object& object_of(std::uint32_t id, std::uint32_t type) {
    if (objects.count(id) == 0) {
      Object o{type, {}};
      // DPMS is not part of the commit; it stands for the further properties a real connector
      // lists, whose names are looked up as well.
      if (type == DRM_MODE_OBJECT_CONNECTOR) o.properties = {{"DPMS", 0}, {"CRTC_ID", 0}};
      if (type == DRM_MODE_OBJECT_CRTC) o.properties = {{"ACTIVE", 0}, {"MODE_ID", 0}};
      objects[id] = o;
    }
    return objects[id];
  }
  // A property id is the position of its object and name in the list. Asking again gives the same
  // id, while the same name on two objects, such as CRTC_ID on 30 and 60, gives two.
  std::uint32_t property_id(std::uint32_t object, const std::string& name) {
    for (std::uint32_t i = 0; i < property_names.size(); ++i)
      if (property_names[i] == std::make_pair(object, name)) return i;
    property_names.emplace_back(object, name);
    return static_cast<std::uint32_t>(property_names.size() - 1);
  }

  // Every call but the property-name look-ups, which follow each list.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("get_property_name", 0) != 0) out.push_back(c);
    return out;
  }

  DrmResources resources;
  std::map<std::uint32_t, DrmConnector> connectors;
  std::set<std::uint32_t> failing_crtcs;
  std::vector<std::uint32_t> plane_ids;
  std::map<std::uint32_t, DrmPlane> planes;
  std::map<std::uint32_t, Object> objects;
  std::vector<std::pair<std::uint32_t, std::string>> property_names;
  std::set<std::string> failing;
  std::vector<std::string> calls;
  // What atomic_commit() was given, in order and in readable form.
  std::vector<std::string> committed;
  std::vector<std::byte> memory;
  drm_mode_modeinfo blob{};
  // Maps minus unmaps; 1 after a bring-up means that just the mapping for drawing is left.
  int mapped = 0;
};

// The card stays readable after the scan-out took ownership of it.
struct Rig {
  std::unique_ptr<ScriptedCard> owner = std::make_unique<ScriptedCard>();
  // Moving the owner does not move the card, so this reference holds as long as the scan-out does.
  // It is declared after owner because it is initialised from it.
  ScriptedCard& card = *owner;
  // Works once per rig, since it gives the card away.
  DrmScanout bring_up() { return DrmScanout::bring_up(std::move(owner), 480, 1280); }
};

// Pins the whole request sequence. The buffer is mapped twice: the first mapping is undone before
// the framebuffer is added, and the second, made after the commit, stays for drawing. 1310720 is
// the pitch of 1024 times 1280 lines.
TEST(DrmScanoutTest, BringUpRequestsInOrderAndOneAtomicModeSet) {
  Rig rig;
  DrmScanout s = rig.bring_up();
  EXPECT_THAT(rig.card.requests(),
              ElementsAre("set_client_cap 2 1", "set_client_cap 3 1", "get_resources", "get_connector 30",
                          "get_crtc 40", "get_plane_resources", "get_plane 60", "get_object_properties 60",
                          "create_dumb 480x1280 bpp 16", "map_dumb 7", "map 1310720", "unmap",
                          "add_framebuffer 480x1280 pitch 1024 bpp 16 depth 16 handle 7", "get_object_properties 30",
                          "get_object_properties 40", "get_object_properties 60", "create_property_blob 68",
                          "atomic_commit 1024", "map_dumb 7", "map 1310720"));
  // Grouped by object; the 16.16 source size and the plain destination size
  // are the buffer's, not the mode's.
  EXPECT_THAT(rig.card.committed,
              ElementsAre("30.CRTC_ID=40", "40.MODE_ID=77", "40.ACTIVE=1", "60.FB_ID=90", "60.CRTC_ID=40",
                          "60.SRC_X=0", "60.SRC_Y=0", "60.SRC_W=31457280", "60.SRC_H=83886080", "60.CRTC_X=0",
                          "60.CRTC_Y=0", "60.CRTC_W=480", "60.CRTC_H=1280"));
  EXPECT_EQ(rig.card.blob.hdisplay, 480);
  EXPECT_EQ(rig.card.blob.vdisplay, 1280);
  EXPECT_EQ(s.format(), PixelFormat::Rgb565);
  EXPECT_EQ(s.pitch(), 1024u);
  EXPECT_EQ(s.pixels(), rig.card.memory.data());
  // The new buffer starts black.
  EXPECT_TRUE(std::all_of(rig.card.memory.begin(), rig.card.memory.end(), [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_EQ(rig.card.mapped, 1);
}

// Connector 29 has no entry and 30 is disconnected, so 31 wins over 32, which is connected too.
// CRTC 40 does not answer, so 41 is taken.
TEST(DrmScanoutTest, PicksTheFirstConnectedConnectorAndTheFirstAnsweringCrtc) {
  Rig rig;
  rig.card.resources = {{}, {40, 41, 42}, {29, 30, 31, 32}, {}};
  rig.card.connectors[30] = {30, 2, {mode(800, 600)}};  // disconnected
  rig.card.connectors[31] = {31, kConnectorConnected, {mode(1280, 480)}};
  rig.card.connectors[32] = {32, kConnectorConnected, {mode(640, 480)}};
  rig.card.failing_crtcs = {40};
  // The plane for CRTC 41 (position 1 in the list) is the second one.
  rig.card.plane_ids.clear();
  // Mask 0b001 fits only CRTC 40 at position 0; plane 61 has the bit for position 1 and must be
  // chosen although it comes later.
  rig.card.add_plane(60, 0b001, 1, {DRM_FORMAT_RGB565});
  rig.card.add_plane(61, 0b010, 1, {DRM_FORMAT_RGB565});
  DrmScanout s = rig.bring_up();
  EXPECT_EQ(s.connector(), 31u);
  EXPECT_EQ(s.crtc(), 41u);
  EXPECT_EQ(s.plane(), 61u);
  // A mode of another size goes to the CRTC; the buffer keeps the platform's size.
  EXPECT_EQ(rig.card.blob.hdisplay, 1280);
  EXPECT_THAT(rig.card.calls, ::testing::Contains("create_dumb 480x1280 bpp 16"));
}

// Types are 0 for overlay, 1 for primary and 2 for cursor. A primary plane wins wherever it stands
// in the list; without one that fits the CRTC, the first fitting plane is taken, whatever its
// type.
TEST(DrmScanoutTest, PlaneChoicePrefersPrimaryAndFallsBackToAnyFittingPlane) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::optional<std::uint64_t>>> planes;  // id, crtcs, type
    std::uint32_t chosen;  // 0: none fits
  };
  const Case cases[] = {
      {"primary after an overlay", {{60, 1, 0}, {61, 1, 1}}, 61},
      {"only a cursor plane", {{62, 1, 2}}, 62},
      {"overlay, then one without a type", {{60, 1, 0}, {63, 1, std::nullopt}}, 60},
      {"primary of another crtc", {{60, 0b10, 1}, {61, 1, 0}}, 61},
      {"no plane fits", {{60, 0b10, 1}}, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.card.plane_ids.clear();
    for (const auto& [id, crtcs, type] : c.planes) rig.card.add_plane(id, crtcs, type, {DRM_FORMAT_RGB565});
    if (c.chosen == 0) {
      EXPECT_THROW(rig.bring_up(), DisplayBringUpFailure) << c.name;
    } else {
      EXPECT_EQ(rig.bring_up().plane(), c.chosen) << c.name;
    }
  }
}

// The fallback format changes the sizes along with it: 480 pixels at 32 bits are 1920 bytes, plus
// 64 of padding gives a pitch of 1984, and the depth is 24 because the top byte holds no colour.
TEST(DrmScanoutTest, APlaneWithoutRgb565GetsXrgb8888) {
  Rig rig;
  rig.card.plane_ids.clear();
  rig.card.add_plane(60, 1, 1, {DRM_FORMAT_XRGB8888});
  DrmScanout s = rig.bring_up();
  EXPECT_EQ(s.format(), PixelFormat::Xrgb8888);
  EXPECT_THAT(rig.card.calls, ::testing::Contains("create_dumb 480x1280 bpp 32"));
  EXPECT_THAT(rig.card.calls, ::testing::Contains("add_framebuffer 480x1280 pitch 1984 bpp 32 depth 24 handle 7"));
}

// Each case fails one request, named exactly as the card logs it. A connector, CRTC or plane that
// cannot be read is passed over, so with just one of each the text is that of an empty search,
// such as "No crtcs found".
TEST(DrmScanoutTest, EveryFailingStepStopsTheBringUpWithItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"set_client_cap 2 1", "Unable to request UniversalPlanes capability"},
      {"set_client_cap 3 1", "Unable to request Atomic capability"},
      {"get_resources", "Could not load normal resource ids."},
      {"get_connector 30", "No connected connectors"},
      {"get_crtc 40", "No crtcs found"},
      {"get_plane_resources", "Could not list planes"},
      {"get_plane 60", "No plane fits the crtc"},
      {"create_dumb 480x1280 bpp 16", "Could not create dumb buffer"},
      {"map_dumb 7", "Could not map dumbbuffer"},
      {"map 1310720", "Could not map dumbbuffer"},
      {"add_framebuffer 480x1280 pitch 1024 bpp 16 depth 16 handle 7", "Could not create FB"},
      {"get_object_properties 30", "Could not get props of connector"},
      {"get_property_name 30 DPMS", "Could not get a prop from connector"},
      {"get_object_properties 40", "Could not get props of crtc"},
      {"get_property_name 40 ACTIVE", "Could not get a prop from crtc"},
      {"get_property_name 60 FB_ID", "Could not get a prop from plane"},
      {"create_property_blob 68", "Failed to create blob"},
      {"atomic_commit 1024", "Failed to set mode"},
  };
  for (const auto& [step, text] : cases) {
    Rig rig;
    rig.card.failing.insert(step);
    try {
      rig.bring_up();
      // Without this a bring-up that returned normally would pass unnoticed.
      ADD_FAILURE() << step << " did not fail";
    } catch (const DisplayBringUpFailure& e) {
      // Compares the start of the message only, as the cause may follow it.
      EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << step << ": " << e.what();
    }
  }
}

TEST(DrmScanoutTest, ConnectorAndModeFailures) {
  {
    // A connected connector without modes is fatal, even with a later one.
    Rig rig;
    rig.card.resources.connectors = {30, 31};
    rig.card.connectors[30].modes.clear();
    rig.card.connectors[31] = {31, kConnectorConnected, {mode(480, 1280)}};
    // EXPECT_THROW checks just the type, so the inner block checks the text and throws again for
    // the macro to see.
    EXPECT_THROW(
        try { rig.bring_up(); } catch (const DisplayBringUpFailure& e) {
          EXPECT_STREQ(e.what(), "No modes found on connector");
          throw;
        },
        DisplayBringUpFailure);
  }
  {
    Rig rig;
    rig.card.connectors[30].connection = 2;
    EXPECT_THROW(rig.bring_up(), DisplayBringUpFailure);
  }
  {
    // A property that the atomic request needs is missing.
    Rig rig;
    // Creates the CRTC's entry first, so that the card does not fill in its defaults; the next
    // line then leaves MODE_ID out.
    rig.card.object_of(40, DRM_MODE_OBJECT_CRTC);
    rig.card.objects[40].properties = {{"ACTIVE", 0}};
    try {
      rig.bring_up();
      ADD_FAILURE();
    } catch (const DisplayBringUpFailure& e) {
      EXPECT_THAT(e.what(), HasSubstr("MODE_ID"));
    }
  }
}

// The log is cleared after each bring-up, so the lists hold only the requests of the tear-down.
TEST(DrmScanoutTest, TearDownUnmapsRemovesTheFramebufferThenTheBufferAndStopsAtTheFirstError) {
  {
    Rig rig;
    DrmScanout s = rig.bring_up();
    rig.card.calls.clear();
    EXPECT_TRUE(s.tear_down().has_value());
    EXPECT_THAT(rig.card.calls, ElementsAre("unmap", "remove_framebuffer 90", "destroy_dumb 7"));
    // A null pointer is what present() checks before drawing, so no frame is written to memory
    // that is no longer mapped.
    EXPECT_EQ(s.pixels(), nullptr);
  }
  {
    Rig rig;
    DrmScanout s = rig.bring_up();
    rig.card.calls.clear();
    rig.card.failing.insert("remove_framebuffer 90");
    auto result = s.tear_down();
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().chain(), HasSubstr("os error 5"));
    // The buffer is not destroyed once removing the framebuffer has failed; the error, EIO, is
    // number 5.
    EXPECT_THAT(rig.card.calls, ElementsAre("unmap", "remove_framebuffer 90"));
  }
  {
    // Only the mapping goes when the touch device cannot be opened.
    Rig rig;
    DrmScanout s = rig.bring_up();
    rig.card.calls.clear();
    s.unmap();
    EXPECT_THAT(rig.card.calls, ElementsAre("unmap"));
    EXPECT_EQ(rig.card.mapped, 0);
  }
}

}  // namespace
}  // namespace dalk::openwrt::panel
