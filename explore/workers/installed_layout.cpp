// Which layout race-explore runs in, and the paths of an installed one: what it compiles
// worker files against and links them with, found relative to race-explore's own folder, so
// that an installed race-explore needs neither the source nor the build folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "explore/workers/build_settings.h"

namespace race_worker_build {

namespace {

// Within the library folder, the folder of the objects every worker library links; each real
// program's objects are in a folder named after the program. explore/workers/CMakeLists.txt
// installs them there.
char const* const workerLibraryFolder = "worker-library";

// The folder this program lies in, behind any link; empty when it cannot be told.
std::string folderOfThisProgram() {
  std::string self(4096, '\0');
  ssize_t const length = readlink("/proc/self/exe", &self[0], self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
    return "";
  }
  self.resize(static_cast<std::size_t>(length));
  return std::filesystem::path(self).parent_path().string();
}

bool isFolder(std::string const& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string within(std::string const& folder, std::string const& relative) {
  return (std::filesystem::path(folder) / relative).lexically_normal().string();
}

// The objects named as in the build folder, in `folder`.
std::vector<std::string> movedTo(std::vector<std::string> const& objects,
                                 std::string const& folder) {
  std::vector<std::string> moved;
  for (std::string const& object : objects) {
    moved.push_back(within(folder, std::filesystem::path(object).filename().string()));
  }
  return moved;
}

}  // namespace

BuildSettings installedSettings(BuildSettings built, InstalledLayout const& layout,
                                std::string const& folder) {
  std::string const library = within(folder, layout.libraryFolder);
  built.compiler = layout.compiler;
  built.includeDirectory = within(library, "include");
  built.libraryObjects = movedTo(built.libraryObjects, within(library, workerLibraryFolder));
  for (int program = 0; program < realProgramCount; ++program) {
    built.programObjects[program] =
        movedTo(built.programObjects[program],
                within(library, realProgramName(static_cast<RealProgram>(program))));
  }
  built.lessonsDirectory = within(folder, layout.lessonsFolder);
  return built;
}

BuildSettings const& buildSettings() {
  static BuildSettings const settings = [] {
    InstalledLayout const layout = installedLayout();
    std::string const here = folderOfThisProgram();
    if (!here.empty() && isFolder(within(here, layout.libraryFolder))) {
      return installedSettings(buildFolderSettings(), layout, here);
    }
    return buildFolderSettings();
  }();
  return settings;
}

}  // namespace race_worker_build
