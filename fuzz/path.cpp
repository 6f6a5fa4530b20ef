// Path normalisation of the web front and the percent-decoding of the file
// routes. A normalised path is normalised already.
#include "dalk/web/web_front.hpp"
#include "http_side.hpp"
#include "support.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  dalk::web::Request request;
  request.target = std::string(target);
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  dalk::web::normalise_path(request);
  const std::string once = request.path;
  dalk::web::normalise_path(request);
  if (request.path != once) std::abort();
  (void)dalk::web::detail::percent_decode(request.path);
  (void)dalk::web::detail::percent_decode(request.query);
  return 0;
}
