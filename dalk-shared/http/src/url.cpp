/*
 * Parses absolute URLs with libcurl's URL API and appends path segments to them. A joined URL goes
 * through Url::parse again, so it meets the same checks as a parsed one.
 */
#include "dalk/http/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace dalk::http {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// A part that is absent and one that cannot be read both give an empty string. libcurl allocates
// the text, so it is copied and then released with curl_free.
std::string part(CURLU* h, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(h, which, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string text(out);
  curl_free(out);
  return text;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  UrlHandle h(curl_url());
  if (!h) return fail("out of memory");
  const std::string copy(text);
  const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  Url url;
  url.text_ = part(h.get(), CURLUPART_URL);
  url.scheme_ = part(h.get(), CURLUPART_SCHEME);
  url.path_ = part(h.get(), CURLUPART_PATH);
  url.host_ = part(h.get(), CURLUPART_HOST);
  if (url.text_.empty() || url.scheme_.empty()) return fail("relative URL without a base");
  return url;
}

Result<Url> Url::with_segment(std::string_view segment) const {
  if (path_.empty() || path_.front() != '/')
    return fail("relative URL with a cannot-be-a-base base");
  UrlHandle h(curl_url());
  if (!h) return fail("out of memory");
  if (curl_url_set(h.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail("relative URL with a cannot-be-a-base base");
  }
  std::string path = path_;
  // One trailing slash goes and one is put back: "/a" and "/a/" both become "/a/", and the root
  // "/" stays as it is.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.back() != '/') path += '/';
  path += segment;
  // Replacing the path alone keeps the query and fragment in the handle.
  const CURLUcode rc = curl_url_set(h.get(), CURLUPART_PATH, path.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return Url::parse(part(h.get(), CURLUPART_URL));
}

}  // namespace dalk::http
