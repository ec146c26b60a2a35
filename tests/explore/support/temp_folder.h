// A folder of its own under /tmp for one test, removed with everything in it afterwards.
#ifndef RACE_EXPLORE_TEST_TEMP_FOLDER_H
#define RACE_EXPLORE_TEST_TEMP_FOLDER_H

#include <stdlib.h>

#include <fstream>
#include <string>

#include "explore/workers/build_cache.h"

namespace explore_test_support {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/race-explore-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { race_worker_build::removeFolder(path_); }
  TempFolder(TempFolder const&) = delete;
  TempFolder& operator=(TempFolder const&) = delete;

  std::string const& path() const { return path_; }
  // Writes `content` to the file `name` in the folder and gives its path.
  std::string write(std::string const& name, std::string const& content) const {
    std::string const file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace explore_test_support

#endif
