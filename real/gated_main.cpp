// race-demo-gated --schedule DIGITS: race-demo's own driver and the workers on real threads
// that take turns as the schedule says (platform_gate.cpp). DIGITS are workers' numbers, 1 to
// 4, one for each point at which more than one worker can go on, and may be empty. Everything
// written to standard output is race-demo's.
#include <cstring>
#include <iostream>
#include <string>

#include "real/gate.h"
#include "src/driver.h"

using real_programs::followSchedule;

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--schedule") != 0 ||
      std::string(argv[2]).find_first_not_of("1234") != std::string::npos) {
    std::cerr << "usage: race-demo-gated --schedule DIGITS  (DIGITS: workers' numbers, 1 to 4)\n";
    return 2;
  }
  std::vector<std::uint8_t> schedule;
  for (char const* c = argv[2]; *c != '\0'; ++c) {
    schedule.push_back(static_cast<std::uint8_t>(*c - '0'));
  }
  followSchedule(schedule);
  return raceDemo("race-demo-gated");
}
