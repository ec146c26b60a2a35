// How race-explore itself was built, so that it builds worker files the same way: the
// compiler and its flags, the project's headers, and the objects of race-demo's driver and
// platforms that a worker file is linked with. Made by the build (build_settings.cpp).
#ifndef RACE_EXPLORE_BUILD_SETTINGS_H
#define RACE_EXPLORE_BUILD_SETTINGS_H

#include <string>
#include <vector>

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
};

BuildSettings const& buildSettings();

// "race-demo", "race-demo-noisy" or "race-demo-gated".
char const* realProgramName(RealProgram program);

#endif
