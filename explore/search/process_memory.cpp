/*
 * Reads one field of /proc/self/status afresh on each call and gives it in bytes.
 */
#include "explore/search/process_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace race_search {

namespace {

std::size_t statusBytes(std::string const& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon is compared too, so a longer name that begins alike does not match.
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      std::istringstream value(line.substr(field.size() + 1));
      std::size_t kilobytes = 0;
      value >> kilobytes;
      // "2048 kB" gives 2097152.
      return kilobytes * 1024;
    }
  }
  return 0;
}

}  // namespace

std::size_t residentBytes() { return statusBytes("VmRSS"); }
std::size_t peakResidentBytes() { return statusBytes("VmHWM"); }

}  // namespace race_search
