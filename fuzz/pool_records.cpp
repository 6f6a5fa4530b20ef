// The pool service's replies, every record the device reads from it; the
// first byte picks the record.
#include "pool_records.hpp"
#include "support.hpp"

namespace {

namespace json = dalk::json;
namespace pr = dalk::widget_tasks::pool_records;

template <typename Codec>
void read(std::string_view body) {
  (void)json::read_document<Codec>(body);
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    read<json::Nested<pr::kCurrent>>,      read<json::Nested<pr::kRewards>>,
    read<json::Nested<pr::kWorkers>>,      read<json::Nested<pr::kFinancials>>,
    read<json::Nested<pr::kHashratePage>>, read<json::Nested<pr::kWorkerPage>>,
    read<json::Nested<pr::kPayoutPage>>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::Input input(data, size);
  kReaders[input.byte() % std::size(kReaders)](input.rest());
  return 0;
}
