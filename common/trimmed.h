// A piece of text without the characters of `around` at either end: a line of a lesson file
// without its spaces, tabs and carriage return, an HTTP field's value without its spaces and
// tabs.
#ifndef RACE_TRIMMED_H
#define RACE_TRIMMED_H

#include <string>

namespace common {

inline std::string trimmed(std::string const& text, char const* around) {
  std::string::size_type const first = text.find_first_not_of(around);
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(around) - first + 1);
}

}  // namespace common

#endif
