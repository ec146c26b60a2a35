// The output checker must accept exactly the outputs race-demo can produce; a checker that
// waves faults through would make every other test worthless.
#include <gtest/gtest.h>

#include "common/demo_output.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using test_support::block;
using test_support::CaseName;
using test_support::crlfToLf;
using test_support::usualOrderOutput;

namespace {

// `blocks` counts only when `valid` is true; the refused cases carry a 0 that is compared with
// nothing.
struct OutputCase {
  char const* name;
  std::string output;
  bool valid;
  std::size_t blocks;
};

std::string const banner = demo_output::banner;
std::string const trailer = demo_output::trailer;

class OutputCheck : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputCheck, JudgesTheWholeOutput) {
  OutputCase const& c = GetParam();
  demo_output::Parsed parsed = demo_output::parse(c.output);
  // On a mismatch the checker's own reason is printed, so a good output wrongly refused shows why.
  EXPECT_EQ(c.valid, parsed.valid) << "problem reported: " << parsed.problem;
  if (c.valid) {
    EXPECT_EQ(c.blocks, parsed.blocks.size());
  } else {
    EXPECT_FALSE(parsed.problem.empty()) << "an invalid output needs a reason";
  }
}

// The valid cases include an output without blocks, a block without additions and one with four; a
// fifth addition is refused. UsualOrder has 6 + 1 + 5 = 12 blocks. In CutBlock, substr applies to
// the block alone, so the banner stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputCheck,
    testing::Values(
        OutputCase{"UsualOrder", usualOrderOutput(), true, 12},
        OutputCase{"NoBlocks", banner + trailer, true, 0},
        OutputCase{"BareCreationText", banner + block(1, "") + trailer, true, 1},
        OutputCase{"MixedNinetyEight", banner + block(2, "1212") + block(1, "") + trailer, true, 2},
        OutputCase{"FiveAdditions", banner + block(1, "11111") + trailer, false, 0},
        OutputCase{"BannerIs163Characters", banner.substr(1) + block(1, "111") + trailer, false, 0},
        OutputCase{"MissingTrailer", banner + block(1, "111"), false, 0},
        OutputCase{"HalfTrailer", banner + block(1, "111") + "\n", false, 0},
        OutputCase{"AdditionWithoutCreation", banner + ", added by thread1" + trailer, false, 0},
        OutputCase{
            "BlocksMixedCharacterByCharacter",
            banner + "\nString created by thread1\nString created by thread2" + "X" + trailer,
            false, 0},
        OutputCase{"CutBlock", banner + block(2, "22").substr(0, 50) + trailer, false, 0},
        OutputCase{"Empty", "", false, 0}),
    CaseName());

// Pins absolute lengths, since the expected outputs are built from demo_output's texts and would
// silently follow a change in them. Twelve blocks and the trailer take 1125 - 163 = 962
// characters.
TEST(OutputCheckText, BannerIs163Characters) {
  EXPECT_EQ(163u, banner.size());
  EXPECT_EQ(1125u, usualOrderOutput().size());
}

// In the second input the LF at index 4 follows 'b', not a CR, so the conversion is refused.
TEST(OutputCheckCrLf, ConvertsOnlyCompleteLineBreaks) {
  std::string windows = "a\r\nb\r\n";
  EXPECT_TRUE(crlfToLf(windows));
  EXPECT_EQ("a\nb\n", windows);
  std::string bare = "a\r\nb\n";
  EXPECT_FALSE(crlfToLf(bare));
}

}  // namespace
