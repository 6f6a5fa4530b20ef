/*
 * Encrypts archive bytes with AES-128-CBC and reads the key and IV for that from a text settings
 * file. The function returned by device_archive_builder ties this to the archive: on each call it
 * loads the keys if encryption is wanted, then hands them to create_support_archive with a new set
 * of sources. Problems with the settings come back as failed results, while a failing cipher call
 * throws.
 */
#include <fmt/format.h>
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "dalk/support/archive.hpp"

namespace dalk::support {

// The buffer is sized for the padding up front: 20 bytes of input give 32, and 32 give 48, because
// input that ends on a block boundary gains a whole extra block. The IV is not stored in the
// output, so the reader must already have it.
Bytes encrypt_support_archive(const Bytes& plain, const ArchiveKeys& keys) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // PKCS#7 padding is OpenSSL's default for CBC: 1 to 16 bytes are added.
  Bytes out(plain.size() - plain.size() % 16 + 16);
  int written = 0;
  int last = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keys.key.data(), keys.iv.data()) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    // Only an allocation failure inside OpenSSL can get here.
    throw std::bad_alloc();
  }
  // For 20 bytes of input the update step writes 16 and the final step the other 16.
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Takes exactly 32 digits in either case, high half of each byte first: "7F" becomes 7 * 16 + 15 =
// 127.
Result<std::array<std::uint8_t, 16>> key_from_hex(std::string_view hex) {
  if (hex.size() != 32) return fail("expected 32 hexadecimal digits");
  std::array<std::uint8_t, 16> out{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = digit(hex[2 * i]);
    int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("expected 32 hexadecimal digits");
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace dalk::support

namespace dalk::support {

// Reads name=value lines, split at the first '='. Other names and lines without '=' are skipped,
// and a repeated name overrides the earlier one, but one malformed key or IV fails the whole load.
Result<ArchiveKeys> load_archive_keys(const std::filesystem::path& settings_file) {
  std::ifstream in(settings_file);
  if (!in)
    return fail(fmt::format("cannot read the support archive keys from {}: {}",
                            settings_file.string(), os_error_text(errno)));
  ArchiveKeys keys;
  bool have_key = false;
  bool have_iv = false;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    // This view points into line, so it is good only until the next getline. Trailing carriage
    // returns and spaces are dropped because they would break the 32-digit length check.
    std::string_view value = std::string_view(line).substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    if (name != "support_archive_key" && name != "support_archive_iv") continue;
    auto bytes = key_from_hex(value);
    // The value itself stays out of the message.
    if (!bytes) return fail(fmt::format("{}: {}", name, bytes.error().display()));
    (name == "support_archive_key" ? keys.key : keys.iv) = *bytes;
    (name == "support_archive_key" ? have_key : have_iv) = true;
  }
  if (!have_key || !have_iv)
    return fail("support_archive_key and support_archive_iv must both be set");
  return keys;
}

std::function<Result<Bytes>(bool encrypt, std::stop_token stop)> device_archive_builder(
    std::filesystem::path settings_file, const NetworkSettings& network) {
  // Path and settings are captured by value, so the function can be kept after the arguments are
  // gone. The key file is read at call time, so edits to it take effect on the next encrypted
  // build.
  return [settings_file = std::move(settings_file), network](bool encrypt,
                                                             std::stop_token stop) -> Result<Bytes> {
    // Without encryption the settings file is never opened, so a plain archive needs no configured
    // keys.
    ArchiveKeys keys;
    if (encrypt) {
      auto loaded = load_archive_keys(settings_file);
      if (!loaded) return tl::unexpected(loaded.error());
      keys = *loaded;
    }
    return create_support_archive(device_sources(network), keys, encrypt, Compression::Stored,
                                  std::move(stop));
  };
}

}  // namespace dalk::support
