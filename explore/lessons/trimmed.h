// A line of a file without the spaces, tabs and carriage return around it.
#ifndef RACE_EXPLORE_TRIMMED_H
#define RACE_EXPLORE_TRIMMED_H

#include <string>

inline std::string trimmed(std::string const& text) {
  std::string::size_type const first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

#endif
