// Text that a program wrote, made fit to show on a terminal and to put in JSON: every byte
// outside printable ASCII is written as an escape, so that neither control bytes nor
// invalid UTF-8 reach either.
#ifndef RACE_DEMO_PRINTABLE_H
#define RACE_DEMO_PRINTABLE_H

#include <string>

namespace common {

// "\n", "\t" and "\r" for those, "\xNN" for every other byte outside ' ' to '~'.
inline std::string printable(std::string const& text) {
  static char const digits[] = "0123456789abcdef";
  std::string shown;
  for (char c : text) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte <= '~') {
      shown += c;
    } else if (c == '\n' || c == '\t' || c == '\r') {
      shown += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else {
      shown += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
    }
  }
  return shown;
}

// printable(text), with its middle cut out if it is longer than `most`, for one-line
// messages: the start and the end of a path or an argument say the most.
inline std::string shortened(std::string const& text, std::size_t most) {
  std::string const shown = printable(text);
  if (shown.size() <= most || most < 5) {
    return shown;
  }
  std::size_t const head = (most - 3) / 2;
  return shown.substr(0, head) + "..." + shown.substr(shown.size() - (most - 3 - head));
}

}  // namespace common

#endif
