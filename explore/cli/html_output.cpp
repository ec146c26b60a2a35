/*
 * Finds out whether a --html run would overwrite a file it reads. In main.cpp, run() hands the
 * list from htmlInputs to overwrittenInput before building any worker, and a non-empty answer ends
 * the run with status 2, the output untouched.
 */
#include "explore/cli/html_output.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/printable.h"
#include "explore/lessons/course.h"

using common::shortened;
using race_lessons::courseFiles;
using race_worker_build::WorkerFile;

namespace race_explore {

std::vector<InputFile> htmlInputs(Settings const& settings, std::string const& lessonsFolder) {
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

std::string overwrittenInput(std::string const& output, std::vector<InputFile> const& inputs) {
  struct stat written {};
  if (stat(output.c_str(), &written) != 0) {
    return "";
  }
  for (InputFile const& input : inputs) {
    struct stat readFile {};
    if (stat(input.path.c_str(), &readFile) == 0 && readFile.st_dev == written.st_dev &&
        readFile.st_ino == written.st_ino) {
      std::string const over = " would write over " + shortened(input.named, 36);
      // 80 columns less the 14 of "race-explore: " leave 66, and "--html " takes 7. With "the
      // --workers file", over has 36 characters, so room is 23. Signed, so a long over cannot wrap
      // around.
      long const room = 66 - 7 - static_cast<long>(over.size());
      return "--html " + shortened(output, static_cast<std::size_t>(std::max(room, 12L))) + over;
    }
  }
  return "";
}

}  // namespace race_explore
