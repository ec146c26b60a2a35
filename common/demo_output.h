// The shape of race-demo's output: the banner, then whole blocks of worker texts, then the
// trailer. The tests judge runs with it and race-explore reads the blocks of real runs.
#ifndef RACE_DEMO_OUTPUT_H
#define RACE_DEMO_OUTPUT_H

#include <string>
#include <vector>

namespace demo_output {

extern char const banner[];                 // 163 characters
extern char const trailer[];                // "\n\n"
extern char const* const creationTexts[2];  // worker 1's, worker 2's
extern char const* const additionTexts[2];
const unsigned maxAdditionsPerBlock = 4;

struct Parsed {
  bool valid = false;
  std::string problem;  // what is wrong and where, when not valid
  std::vector<std::string> blocks;
};

// A valid output is the banner, blocks that each hold a creation text followed by at most
// four addition texts, and the trailer; nothing else.
Parsed parse(std::string const& output);

// The blocks alone (one creation text, then addition texts), without banner or trailer.
Parsed parseBlocks(std::string const& text, std::string::size_type offsetForMessages = 0);

// A text of worker pieces in short: "C2 a2 a1 a1" for worker 2's creation text and three
// addition texts. A text that is not made of whole pieces comes back quoted.
std::string abbreviate(std::string const& text);

}  // namespace demo_output

#endif
