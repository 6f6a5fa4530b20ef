// The strict JSON reader: a whole document as any value, and skipped.
#include "dalk/json/reader.hpp"
#include "support.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    dalk::json::Reader reader(text);
    (void)reader.read_any();
    reader.end_of_input();
  } catch (const dalk::json::ReadFailure& failure) {
    (void)failure.error().display();
  }
  try {
    dalk::json::Reader reader(text, 16);
    reader.skip_value();
    reader.end_of_input();
  } catch (const dalk::json::ReadFailure&) {
  }
  return 0;
}
