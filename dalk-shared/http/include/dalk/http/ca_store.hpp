#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>
#include <time.h>

struct x509_store_st;  // OpenSSL's X509_STORE

namespace dalk::http {

// One store of trusted certificates for every transfer. Left to itself,
// curl reads and parses the whole system CA bundle (some 140 certificates)
// for each transfer: most of the CPU a periodic fetch costs, and a copy of
// the bundle in memory per transfer in flight.
//
// Where the system keeps its certificates one a file under their subject's
// hash as well (a directory with `<hash>.0` names), the store looks there
// and keeps only the certificates a verification asked for: the handful of
// roots the daemon's services chain to rather than all of them, parsed and
// held for the whole run; of the bundle it keeps only what the directory
// lacks (an authority added to the bundle alone). Otherwise it holds the
// whole bundle. Both are read again when they change.
class CaStore {
 public:
  // The store for the bundle file `bundle` and the hashed directory `dir`
  // (either may be empty), or null when neither can be read.
  std::shared_ptr<x509_store_st> get(const std::string& bundle, const std::string& dir);

 private:
  // What a file's or directory's stat says of a change (size -1: absent).
  struct Stamp {
    timespec mtime{};
    off_t size = -1;
    bool operator==(const Stamp& o) const;
  };
  static Stamp stamp_of(const std::string& path);

  std::mutex mu_;
  std::shared_ptr<x509_store_st> store_;
  std::string bundle_;
  std::string dir_;
  Stamp bundle_stamp_;
  Stamp dir_stamp_;
};

// Whether `dir` holds certificates under their subject hashes.
bool is_hashed_certificate_dir(const std::string& dir);

}  // namespace dalk::http
