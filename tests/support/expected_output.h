// Expected outputs written out from what race-demo is meant to print, independent of the code
// under test.
#ifndef RACE_DEMO_TEST_EXPECTED_OUTPUT_H
#define RACE_DEMO_TEST_EXPECTED_OUTPUT_H

#include <string>

namespace test_support {

// A block: worker `creator`'s creation text, then one addition text per digit of `additions`
// ("221" is two of worker 2's, then one of worker 1's).
std::string block(int creator, std::string const& additions);

// The whole output when worker 2 makes all its passes before worker 1 wakes.
std::string usualOrderOutput();

// What is written when worker 2 never starts: the banner and the six blocks that worker 1
// prints alone, without the trailer.
std::string workerOneAloneOutput();

// Replaces every CR LF by LF; false when some LF had no CR before it.
bool crlfToLf(std::string& text);

}  // namespace test_support

#endif
