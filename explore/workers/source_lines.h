// The places in source that addresses of a worker library stand at, told by addr2line from
// the library's debug lines: for each address the function and line, and those of the
// calls the compiler inlined there, innermost first. Asked once for each address and kept;
// several threads may ask at once.
#ifndef RACE_EXPLORE_SOURCE_LINES_H
#define RACE_EXPLORE_SOURCE_LINES_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace race_worker_build {

struct SourcePlace {
  std::string function;  // "thread1(void*)"
  std::string file;
  int line = 0;  // 0 where the debug lines tell none
};

class SourceLines {
 public:
  // `library`: the library file; `source`: the worker file as its debug lines name it, and
  // `copy`, the copy of it that was compiled, as some of them name it still.
  SourceLines(std::string library, std::string source, std::string copy);

  // What stands at each of these addresses of the library file (return addresses: the call
  // before each is meant), innermost first.
  std::vector<SourcePlace> placesOf(std::vector<std::uint64_t> const& frames);

  // The innermost of them that lies in the worker file itself.
  SourcePlace workerPlaceOf(std::vector<std::uint64_t> const& frames);

 private:
  void learn(std::vector<std::uint64_t> const& addresses);

  std::string library_;
  std::string source_;
  std::string copy_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::vector<SourcePlace>> known_;
};

}  // namespace race_worker_build

#endif
