// The digest that names a cached build: the standard's test vectors, whole and in pieces, so
// that the wrapper hands nettle every byte, in order, and writes the digest as it should.
#include "explore/workers/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"

using race_worker_build::Sha256;
using test_support::CaseName;

namespace {

struct Vector {
  char const* name;
  std::string message;
  char const* digest;
};

class Sha256Digest : public testing::TestWithParam<Vector> {};

TEST_P(Sha256Digest, IsTheStandardsWholeAndInPieces) {
  Vector const& vector = GetParam();
  Sha256 whole;
  whole.add(vector.message);
  EXPECT_EQ(vector.digest, whole.hex());
  Sha256 pieces;
  for (std::size_t at = 0; at < vector.message.size(); at += 7) {
    pieces.add(std::string_view(vector.message).substr(at, 7));
  }
  EXPECT_EQ(vector.digest, pieces.hex()) << "given 7 bytes at a time";
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Digest,
    testing::Values(
        Vector{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"MillionAs", std::string(1000000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    CaseName());

}  // namespace
