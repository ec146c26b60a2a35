// race-demo-gated --schedule DIGITS: race-demo's own driver and workers on real threads that
// take turns as the schedule says (platform_gate.cpp). DIGITS are 1s and 2s, one for each
// point at which both workers can go on, and may be empty. The driver's source is compiled
// here with its entry renamed, so that this entry can read the schedule first; everything
// written to standard output is race-demo's.
#include <cstring>
#include <iostream>
#include <string>

#include "gate.h"
#include "own_name.h"

int raceDemoMain();

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--schedule") != 0 ||
      std::string(argv[2]).find_first_not_of("12") != std::string::npos) {
    std::cerr << "usage: race-demo-gated --schedule DIGITS  (DIGITS: 1s and 2s)\n";
    return 2;
  }
  std::vector<std::uint8_t> schedule;
  for (char const* c = argv[2]; *c != '\0'; ++c) {
    schedule.push_back(static_cast<std::uint8_t>(*c - '0'));
  }
  followSchedule(schedule);
  OwnName const named("race-demo-gated");
  return raceDemoMain();
}
