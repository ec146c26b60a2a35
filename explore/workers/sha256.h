// SHA-256, for the names of cached builds: a build is found again by the digest of everything
// that went into it, and two different inputs must never share one. Nettle computes it.
#ifndef RACE_EXPLORE_SHA256_H
#define RACE_EXPLORE_SHA256_H

#include <nettle/sha2.h>

#include <string>
#include <string_view>

namespace race_worker_build {

class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // The digest in 64 lowercase hexadecimal digits; the object is spent afterwards.
  std::string hex();

 private:
  sha256_ctx context_;
};

}  // namespace race_worker_build

#endif
