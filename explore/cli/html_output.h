// Where --html may write: never over a file the same command reads. Files are compared by
// device and inode, so that another spelling of a path, a symbolic link or a hard link to
// an input is caught as well.
#ifndef RACE_EXPLORE_HTML_OUTPUT_H
#define RACE_EXPLORE_HTML_OUTPUT_H

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"
#include "course.h"
#include "printable.h"

// A file the command reads, and how a message names it.
struct InputFile {
  std::string path;
  std::string named;  // "the --workers file", "lessons/lock-none.cpp"
};

// What --html reads: the --workers file, and the course folder's list and lesson files.
// Throws Refusal, as the course does, when the list names a file that cannot be read.
inline std::vector<InputFile> htmlInputs(Settings const& settings,
                                         std::string const& lessonsFolder) {
  std::vector<InputFile> inputs;
  if (!settings.workers.empty()) {
    inputs.push_back({settings.workers, "the --workers file"});
  }
  inputs.push_back({lessonsFolder + "/course.txt", "lessons/course.txt"});
  std::string problem;  // a list that cannot be read is reported where the course is made
  for (WorkerFile const& file : courseFiles(lessonsFolder, problem)) {
    inputs.push_back({file.path, file.name});
  }
  return inputs;
}

// Why `output` cannot be written, within one line of 80 columns with "race-explore: "
// before it; empty when it is none of `inputs`. An output or input that does not exist, or
// cannot be looked at, is none.
inline std::string overwrittenInput(std::string const& output,
                                    std::vector<InputFile> const& inputs) {
  struct stat written {};
  if (stat(output.c_str(), &written) != 0) {
    return "";
  }
  for (InputFile const& input : inputs) {
    struct stat readFile {};
    if (stat(input.path.c_str(), &readFile) == 0 && readFile.st_dev == written.st_dev &&
        readFile.st_ino == written.st_ino) {
      std::string const over = " would write over " + shortened(input.named, 36);
      long const room = 66 - 7 - static_cast<long>(over.size());
      return "--html " + shortened(output, static_cast<std::size_t>(std::max(room, 12L))) + over;
    }
  }
  return "";
}

#endif
