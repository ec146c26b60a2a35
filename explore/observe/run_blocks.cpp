/*
 * Cuts one run's output into blocks. blocksOfRun first checks and strips the fixed text at both
 * ends, then tries to cover the whole middle with catalogue blocks. If no such cover exists, it
 * falls back on cutting at the texts that start the string, which needs no match with the
 * catalogue.
 */
#include "explore/observe/run_blocks.h"

#include <algorithm>
#include <cstring>

#include "common/demo_output.h"

using race_model::TextPiece;
using race_search::CatalogueEntry;
using race_search::Exploration;

namespace race_observe {

namespace {

// The catalogue's blocks that make up `text`, longest first where there is a choice; false
// where they cannot.
bool readAsCatalogue(std::string const& text, std::vector<std::string> const& longestFirst,
                     std::vector<std::string>& blocks) {
  // Working from the end back finds a cover that taking the longest match from the front would
  // miss. For "abc" with blocks "ab", "bc" and "a", "ab" fails at 0 because nothing covers "c", so
  // "a" then "bc" is found.
  std::vector<int> next(text.size() + 1, -1);
  std::vector<bool> done(text.size() + 1, false);
  done[text.size()] = true;
  for (std::size_t at = text.size(); at-- > 0;) {
    for (std::size_t i = 0; i < longestFirst.size(); ++i) {
      std::string const& block = longestFirst[i];
      if (at + block.size() <= text.size() && done[at + block.size()] &&
          text.compare(at, block.size(), block) == 0) {
        next[at] = static_cast<int>(i);
        done[at] = true;
        break;
      }
    }
  }
  // Nothing has been added to blocks yet, so the caller can fill it another way. An empty text
  // counts as covered, by no blocks.
  if (!done[0]) {
    return false;
  }
  // The walk moves on at each turn: an empty block is never recorded in next, as it would need
  // done[at] to be true already.
  for (std::size_t at = 0; at < text.size(); at += longestFirst[next[at]].size()) {
    blocks.push_back(longestFirst[next[at]]);
  }
  return true;
}

// Split before each text a worker starts the string with.
std::vector<std::string> splitAtHeadings(std::string const& text,
                                         std::vector<TextPiece> const& pieces) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Starts at 1, since a heading at 0 would only cut off an empty part.
  for (std::size_t at = 1; at < text.size(); ++at) {
    for (TextPiece const& piece : pieces) {
      if (!piece.appended && text.compare(at, piece.text.size(), piece.text) == 0) {
        parts.push_back(text.substr(start, at - start));
        start = at;
        break;
      }
    }
  }
  if (start < text.size()) {
    parts.push_back(text.substr(start));
  }
  return parts;
}

}  // namespace

RunBlocks blocksOfRun(std::string const& output, Exploration const& catalogue) {
  RunBlocks run;
  std::size_t const banner = std::strlen(demo_output::banner);
  std::size_t const trailer = std::strlen(demo_output::trailer);
  if (output.compare(0, banner, demo_output::banner) != 0) {
    run.problem = "does not begin with race-demo's banner";
    return run;
  }
  // The size test comes first: it keeps the subtraction from wrapping round and stops banner and
  // trailer from sharing characters.
  if (output.size() < banner + trailer ||
      output.compare(output.size() - trailer, trailer, demo_output::trailer) != 0) {
    run.problem = "does not end with the trailer \"\\n\\n\" (" + std::to_string(output.size()) +
                  " characters in all)";
    return run;
  }
  std::string const middle = output.substr(banner, output.size() - banner - trailer);
  std::vector<std::string> longestFirst;
  for (CatalogueEntry const& entry : catalogue.blocks) {
    longestFirst.push_back(entry.block);
  }
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](std::string const& a, std::string const& b) { return a.size() > b.size(); });
  run.valid = true;
  if (!readAsCatalogue(middle, longestFirst, run.blocks)) {
    run.blocks = splitAtHeadings(middle, catalogue.pieces);
  }
  return run;
}

}  // namespace race_observe
