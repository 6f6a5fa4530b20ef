#include "dalk/http/ca_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace dalk::http {

namespace {

// `<8 hex digits>.<digits>`: the names a hashed directory looks up.
bool is_hash_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 8) continue;
    const auto c = static_cast<unsigned char>(name[i]);
    if (i < 8 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  return true;
}

struct FileFree {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using FilePtr = std::unique_ptr<std::FILE, FileFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Whether the hashed directory holds `cert` (under its subject's hash,
// `<hash>.0`, `<hash>.1`, ...).
bool dir_holds(const std::string& dir, X509* cert) {
  const unsigned long hash = X509_subject_name_hash(cert);
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08lx.%d", hash, i);
    FilePtr file(std::fopen((dir + name).c_str(), "r"));
    if (!file) return false;
    X509Ptr held(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (held && X509_cmp(held.get(), cert) == 0) return true;
  }
}

// Adds to `store` the certificates of the bundle the directory lacks (one
// added to the bundle alone, as a local authority often is). Returns false
// when the bundle cannot be read.
bool add_bundle_extras(X509_STORE* store, const std::string& bundle, const std::string& dir) {
  FilePtr file(std::fopen(bundle.c_str(), "r"));
  if (!file) return false;
  while (X509Ptr cert{PEM_read_X509(file.get(), nullptr, nullptr, nullptr)}) {
    if (!dir_holds(dir, cert.get())) X509_STORE_add_cert(store, cert.get());
  }
  ERR_clear_error();  // the end of the file reads as an error
  return true;
}

}  // namespace

bool CaStore::Stamp::operator==(const Stamp& o) const {
  return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
}

CaStore::Stamp CaStore::stamp_of(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  return {info.st_mtim, info.st_size};
}

bool is_hashed_certificate_dir(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_hash_name(it->path().filename().native())) return true;
  }
  return false;
}

std::shared_ptr<x509_store_st> CaStore::get(const std::string& bundle, const std::string& dir) {
  // A directory's time changes when a certificate is added or removed, so
  // the two stamps say whether the kept store is still the right one; the
  // directory is looked into only when they change.
  const Stamp bundle_stamp = stamp_of(bundle);
  const Stamp dir_stamp = stamp_of(dir);
  std::lock_guard lock(mu_);
  if (store_ && bundle == bundle_ && dir == dir_ && bundle_stamp == bundle_stamp_ && dir_stamp == dir_stamp_) {
    return store_;
  }
  const bool hashed = dir_stamp.size >= 0 && is_hashed_certificate_dir(dir);
  if (!hashed && bundle_stamp.size < 0) return nullptr;
  std::shared_ptr<X509_STORE> fresh(X509_STORE_new(), X509_STORE_free);
  bool loaded = false;
  if (fresh && hashed) {
    loaded = X509_STORE_load_path(fresh.get(), dir.c_str()) == 1;
    if (loaded && bundle_stamp.size >= 0) loaded = add_bundle_extras(fresh.get(), bundle, dir);
  } else if (fresh) {
    loaded = X509_STORE_load_file(fresh.get(), bundle.c_str()) == 1;
  }
  if (!loaded) {
    ERR_clear_error();
    return nullptr;
  }
  store_ = std::move(fresh);
  bundle_ = bundle;
  dir_ = dir;
  bundle_stamp_ = bundle_stamp;
  dir_stamp_ = dir_stamp;
  return store_;
}

}  // namespace dalk::http
