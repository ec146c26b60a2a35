/*
 * Writes search progress to the given stream, update() drawing the line and end() wiping it on a
 * terminal.
 */
#include "explore/cli/progress_line.h"

using race_search::ExploreProgress;

namespace race_explore {

void ProgressLine::update(ExploreProgress const& progress, std::size_t residentBytes,
                          Clock::time_point now) {
  if (now - start_ < std::chrono::seconds(1) ||
      (!terminal_ && anyShown_ && now - shown_ < std::chrono::seconds(1))) {
    return;
  }
  shown_ = now;
  anyShown_ = true;
  // At least 1 after the return above. The rate averages the whole search: 3000 states in 1.5
  // seconds show 2000.
  double const seconds = std::chrono::duration<double>(now - start_).count();
  // The closing erase removes what a longer earlier line left.
  out_ << (terminal_ ? "\rexploring: " : "exploring: ") << progress.states << " states, "
       << static_cast<std::size_t>(static_cast<double>(progress.states) / seconds) << " a second, "
       << residentBytes / (1024 * 1024) << " MB; preemption bound " << progress.bound
       << (terminal_ ? "\033[K" : "\n") << std::flush;
}

void ProgressLine::end() {
  if (terminal_ && anyShown_) {
    out_ << "\r\033[K" << std::flush;
  }
}

}  // namespace race_explore
