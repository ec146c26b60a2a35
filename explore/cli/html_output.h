// Where --html may write: never over a file the same command reads. Files are compared by
// device and inode, so that another spelling of a path, a symbolic link or a hard link to
// an input is caught as well.
#ifndef RACE_EXPLORE_HTML_OUTPUT_H
#define RACE_EXPLORE_HTML_OUTPUT_H

#include <string>
#include <vector>

#include "explore/cli/command_line.h"

namespace race_explore {

// A file the command reads, and how a message names it.
struct InputFile {
  std::string path;
  std::string named;  // "the --workers file", "lessons/lock-none.cpp"
};

// What --html reads: the --workers file, and the course folder's list and lesson files.
// Throws Refusal, as the course does, when the list names a file that cannot be read.
std::vector<InputFile> htmlInputs(Settings const& settings, std::string const& lessonsFolder);

// Why `output` cannot be written, within one line of 80 columns with "race-explore: "
// before it; empty when it is none of `inputs`. An output or input that does not exist, or
// cannot be looked at, is none.
std::string overwrittenInput(std::string const& output, std::vector<InputFile> const& inputs);

}  // namespace race_explore

#endif
