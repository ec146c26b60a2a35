/*
 * Hashes the added pieces as one unbroken stream in a Nettle context, so "ab" then "c" digests
 * like "abc".
 */
#include "explore/workers/sha256.h"

namespace race_worker_build {

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::add(std::string_view bytes) {
  sha256_update(&context_, bytes.size(), reinterpret_cast<std::uint8_t const*>(bytes.data()));
}

std::string Sha256::hex() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);
  static char const digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    // High half first: 0xa5 gives 'a', then '5'.
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace race_worker_build
