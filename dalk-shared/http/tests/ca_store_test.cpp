#include "dalk/http/ca_store.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dalk::http {
namespace {

namespace fs = std::filesystem;

// Self-signed certificates made by the openssl tool, kept in a directory
// as `<name>.pem` files.
class CaStoreTest : public ::testing::Test {
 protected:
  CaStoreTest() {
    root_ = fs::temp_directory_path() / ("ca-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "certs");
    for (const char* name : {"alpha", "beta", "gamma", "local", "stranger"}) make_certificate(name);
    for (const char* name : {"alpha", "beta", "gamma"}) {
      fs::copy_file(root_ / (std::string(name) + ".pem"), root_ / "certs" / (std::string(name) + ".pem"));
      std::ofstream(root_ / "bundle.crt", std::ios::app) << read(root_ / (std::string(name) + ".pem"));
    }
    // An authority added to the bundle alone.
    std::ofstream(root_ / "bundle.crt", std::ios::app) << read(root_ / "local.pem");
  }
  ~CaStoreTest() override { fs::remove_all(root_); }

  void make_certificate(const std::string& name) {
    const std::string pem = (root_ / (name + ".pem")).string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -keyout " +
                             pem + ".key -out " + pem + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  void rehash() {
    const std::string run = "openssl rehash " + (root_ / "certs").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Whether `name`'s certificate is trusted by `store`.
  bool verifies(x509_store_st* store, const std::string& name) {
    FILE* file = std::fopen((root_ / (name + ".pem")).c_str(), "r");
    if (file == nullptr) return false;
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    const bool ok = cert != nullptr && ctx != nullptr && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 &&
                    X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_free(cert);
    return ok;
  }
  static int held(x509_store_st* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

  fs::path root_;
  CaStore store_;
};

// From a hashed directory the store parses only what verifications asked
// for, and trusts exactly the directory's and the bundle's certificates:
// of the bundle it holds only the one the directory lacks.
TEST_F(CaStoreTest, HashedDirectoryHoldsOnlyTheCertificatesUsed) {
  rehash();
  ASSERT_TRUE(is_hashed_certificate_dir((root_ / "certs").string()));
  auto store = store_.get((root_ / "bundle.crt").string(), (root_ / "certs").string());
  ASSERT_TRUE(store);
  EXPECT_EQ(held(store.get()), 1);
  EXPECT_TRUE(verifies(store.get(), "local"));
  EXPECT_TRUE(verifies(store.get(), "beta"));
  EXPECT_FALSE(verifies(store.get(), "stranger"));
  EXPECT_EQ(held(store.get()), 2);
  // Kept while the directory stays as it is.
  EXPECT_EQ(store_.get((root_ / "bundle.crt").string(), (root_ / "certs").string()), store);
}

// A certificate added to the directory is trusted from the next transfer.
TEST_F(CaStoreTest, ReadsTheDirectoryAgainWhenItChanges) {
  rehash();
  auto before = store_.get("", (root_ / "certs").string());
  ASSERT_TRUE(before);
  EXPECT_FALSE(verifies(before.get(), "stranger"));
  fs::copy_file(root_ / "stranger.pem", root_ / "certs" / "stranger.pem");
  rehash();
  auto after = store_.get("", (root_ / "certs").string());
  ASSERT_TRUE(after);
  EXPECT_TRUE(verifies(after.get(), "stranger"));
}

// Without hashed names (or without the directory) the whole bundle is the
// store; with neither there is none.
TEST_F(CaStoreTest, FallsBackToTheBundle) {
  const std::string bundle = (root_ / "bundle.crt").string();
  for (const std::string& dir : {(root_ / "certs").string(), (root_ / "missing").string(), std::string()}) {
    CaStore fresh;
    EXPECT_FALSE(is_hashed_certificate_dir(dir)) << dir;
    auto store = fresh.get(bundle, dir);
    ASSERT_TRUE(store) << dir;
    EXPECT_EQ(held(store.get()), 4) << dir;
    EXPECT_TRUE(verifies(store.get(), "gamma")) << dir;
    EXPECT_TRUE(verifies(store.get(), "local")) << dir;
    EXPECT_FALSE(verifies(store.get(), "stranger")) << dir;
  }
  CaStore none;
  EXPECT_FALSE(none.get((root_ / "missing.crt").string(), (root_ / "certs").string()));
  EXPECT_FALSE(none.get("", ""));
}

}  // namespace
}  // namespace dalk::http
