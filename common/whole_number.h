// A whole number as a person writes it on a command line or in a query: digits only, no sign,
// no blanks, nothing after, within a range. Leading zeros are taken at any length.
#ifndef RACE_DEMO_WHOLE_NUMBER_H
#define RACE_DEMO_WHOLE_NUMBER_H

#include <algorithm>
#include <cstdint>
#include <string>

namespace common {

// False when `text` is not such a number from `lowest` to `highest`.
inline bool readWholeNumber(std::string const& text, std::uint64_t lowest, std::uint64_t highest,
                            std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  std::string::size_type const first = std::min(text.find_first_not_of('0'), text.size() - 1);
  if (text.size() - first > 19) {
    return false;
  }
  value = std::stoull(text.substr(first));
  return value >= lowest && value <= highest;
}

}  // namespace common

#endif
