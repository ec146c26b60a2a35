// The line that shows a long search's progress on standard error: nothing in the search's
// first second, so that a quick one writes nothing; then, on a terminal, one line written over
// in place at each update, and elsewhere a line a second.
#ifndef RACE_EXPLORE_PROGRESS_LINE_H
#define RACE_EXPLORE_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <ostream>

#include "explore/search/explorer.h"

namespace race_explore {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressLine(std::ostream& out, bool terminal, Clock::time_point start)
      : out_(out), terminal_(terminal), start_(start), shown_(start) {}

  // The search's progress at `now`, the process holding `residentBytes`.
  void update(race_search::ExploreProgress const& progress, std::size_t residentBytes,
              Clock::time_point now);
  // On a terminal, the line cleared once the search is done, if one was shown.
  void end();

 private:
  std::ostream& out_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point shown_;  // when a line was last written
  bool anyShown_ = false;
};

}  // namespace race_explore

#endif
