/*
 * Reads a file's raw bytes into a string, and leaves the string empty on failure.
 */
#include "common/whole_file.h"

#include <fstream>

namespace common {

bool readWholeFile(std::string const& path, std::string& content) {
  content.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  char piece[64 * 1024];
  // The last, shorter piece fails the read but still has a count, so it is appended too.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    content.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    content.clear();
    return false;
  }
  return true;
}

}  // namespace common
