// SHA-256, for the names of cached builds: a build is found again by the digest of everything
// that went into it, and two different inputs must never share one.
#ifndef RACE_EXPLORE_SHA256_H
#define RACE_EXPLORE_SHA256_H

#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // The digest in 64 lowercase hexadecimal digits; the object is spent afterwards.
  std::string hex();

 private:
  void block(unsigned char const* bytes);

  std::uint32_t state_[8];
  unsigned char pending_[64];
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

#endif
