// A whole number as a person writes it on a command line or in a query: digits only, no sign,
// no blanks, nothing after, within a range.
#ifndef RACE_DEMO_WHOLE_NUMBER_H
#define RACE_DEMO_WHOLE_NUMBER_H

#include <cstdint>
#include <string>

// False when `text` is not such a number from `lowest` to `highest`.
inline bool readWholeNumber(std::string const& text, std::uint64_t lowest, std::uint64_t highest,
                            std::uint64_t& value) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoull(text);
  return value >= lowest && value <= highest;
}

#endif
