// How race-explore itself was built, so that it builds worker files the same way: the
// compiler and its flags, the project's headers, and the objects of race-demo's driver and
// platforms that a worker file is linked with; and where the course's lessons lie. Made by
// the build (build_settings.cpp) for the build folder, and found beside an installed
// race-explore (installed_layout.cpp).
#ifndef RACE_EXPLORE_BUILD_SETTINGS_H
#define RACE_EXPLORE_BUILD_SETTINGS_H

#include <string>
#include <vector>

namespace race_worker_build {

enum class RealProgram { demo, noisy, gated };
const int realProgramCount = 3;

struct BuildSettings {
  std::string version;
  std::string compiler;
  std::string addressToLine;              // addr2line, to tell the line of an address in a library
  std::string disassembler;               // objdump, to read a library's machine code
  std::vector<std::string> compileFlags;  // as race-explore's own code was compiled
  // Added for the library the simulation loads: position independence, frame pointers to
  // walk a suspended worker's frames by, and what the sanitizers need where the simulation
  // saves and puts back stacks and variables as plain words.
  std::vector<std::string> libraryCompileFlags;
  std::vector<std::string> libraryLinkFlags;
  std::vector<std::string> programLinkFlags;
  std::string includeDirectory;                               // the project's src/
  std::vector<std::string> libraryObjects;                    // linked into every worker library
  std::vector<std::string> programObjects[realProgramCount];  // by RealProgram
  std::string lessonsDirectory;                               // lessons/, with course.txt
};

// Where an installed race-explore finds what it needs, each folder relative to the one
// race-explore lies in (as cmake --install lays them out).
struct InstalledLayout {
  // The project's headers in include/; the objects that each build links, in a folder of its
  // own: worker-library/ for every worker library, and one named after each real program.
  std::string libraryFolder;
  std::string lessonsFolder;
  std::string compiler;  // the compiler's own path, behind any link such as /usr/bin/c++
};

// In the build folder, as the build made them: headers and lessons in the source, objects in
// the build folder.
BuildSettings buildFolderSettings();
InstalledLayout installedLayout();

// `built` with the compiler, the headers, the objects and the lessons of the layout
// installed in `folder`, where race-explore lies: each object has the name it has in the
// build folder, in the folder of what links it.
BuildSettings installedSettings(BuildSettings built, InstalledLayout const& layout,
                                std::string const& folder);

// Those of the layout race-explore runs in: installed when its library folder lies where the
// layout puts it beside this program, otherwise the build folder's.
BuildSettings const& buildSettings();

// "race-demo", "race-demo-noisy" or "race-demo-gated".
char const* realProgramName(RealProgram program);

}  // namespace race_worker_build

#endif
