// The update index as downloaded from the firmware server, and the checksum
// and UUID texts inside it.
#include "dalk/tooling/update_index.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto index = dalk::tooling::Index::from_json_bytes({data, size});
  if (index) {
    for (const auto& release : index->dalk_releases) {
      if (release.assets.board && release.assets.board->integrity) {
        (void)release.assets.board->integrity->checksum_hex();
      }
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)dalk::tooling::parse_checksum(text);
  (void)dalk::tooling::parse_uuid(text);
  return 0;
}
