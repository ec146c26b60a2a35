// race-explore's command line: what it asks for, checked as a person typed it, with a one-line
// reason for whatever is wrong.
#ifndef RACE_EXPLORE_COMMAND_LINE_H
#define RACE_EXPLORE_COMMAND_LINE_H

#include <cstdint>
#include <string>

namespace race_explore {

enum class Mode { catalogue, replay, observe, serve, html, help, version };

struct Settings {
  Mode mode = Mode::catalogue;
  int maxPreemptions = -1;  // -1: no bound
  std::string schedule;
  int observeRuns = 0;
  std::string program;  // empty: race-demo beside race-explore
  int timeoutSeconds = 10;
  int port = 8737;
  bool realThreads = false;
  bool noise = false;
  bool seedGiven = false;
  std::uint64_t seed = 0;
  std::string htmlFile;
  std::string workers;  // the worker file to explore; empty: race-demo's own
  bool json = false;
  unsigned threads = 0;   // for the search; 0: one for each core
  bool progress = false;  // show the search's progress on standard error, terminal or not
  std::uint64_t memoryMegabytes = 0;  // the search's budget; 0: half of the machine's memory
};

// False, with the reason in `error`, for a command line that asks for nothing sensible.
bool parseCommandLine(int argc, char const* const* argv, Settings& settings, std::string& error);

// The --help text, within 80 columns.
std::string helpText();

}  // namespace race_explore

#endif
