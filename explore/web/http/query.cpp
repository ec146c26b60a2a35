// Loose readings are what let "schedule=2*5=1" replay "1" or "%u0031" mean "1": here each is
// a bad request that says what is wrong.
#include "explore/web/http/query.h"

#include <algorithm>

#include "common/printable.h"

using common::printable;

namespace race_http {

namespace {

// Splits a raw query at '&' and each pair at its first '=', then decodes name and value apart and
// keeps them in the map that value() looks in. Splitting comes before decoding, so an escaped %26
// or %3D stays part of the text. Reading stops at the first bad pair and leaves those before it
// stored, so the values count only after read() has returned true.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// %HH escapes and '+' for a space; false, with the reason, for anything else or a byte
// outside printable ASCII.
bool decode(std::string const& encoded, std::string& decoded, std::string& error) {
  decoded.clear();
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Both digits must lie inside the string, so "%4" at its end fails. A bad high digit makes
      // low -1 too, which leaves one test for both.
      int const high = i + 2 < encoded.size() ? hexDigit(encoded[i + 1]) : -1;
      int const low = high < 0 ? -1 : hexDigit(encoded[i + 2]);
      if (low < 0) {
        error =
            "malformed escape \"" + printable(encoded.substr(i, 3)) + "\" in the query: write %HH";
        return false;
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    // %FF fails whether char is signed (-1, below ' ') or unsigned (255, above '~').
    if (c < ' ' || c > '~') {
      error = "the query holds the byte " + printable(std::string(1, c)) +
              ", which is not printable ASCII";
      return false;
    }
    decoded += c;
  }
  return true;
}

}  // namespace

bool Query::read(std::string const& encoded, std::vector<std::string> const& known,
                 std::string& error) {
  values_.clear();
  if (encoded.empty()) {
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t const end = std::min(encoded.find('&', start), encoded.size());
    std::string const pair = encoded.substr(start, end - start);
    std::size_t const equals = pair.find('=');
    std::string name;
    std::string value;
    if (equals == std::string::npos || !decode(pair.substr(0, equals), name, error) ||
        !decode(pair.substr(equals + 1), value, error)) {
      // A trailing '&' ends here as well: "a=1&" leaves an empty last pair.
      if (equals == std::string::npos) {
        error = "\"" + printable(pair) + "\" in the query is not name=value";
      }
      return false;
    }
    // Searches the raw pair, since the decoded value may rightly hold an '=' that came as %3D.
    if (pair.find('=', equals + 1) != std::string::npos) {
      error = "the value of " + name + " holds a bare '=': write it as %3D";
      return false;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      error = "unknown parameter \"" + name + "\"";
      return false;
    }
    if (!values_.emplace(name, value).second) {
      error = name + " is given twice";
      return false;
    }
    if (end == encoded.size()) {
      return true;
    }
    start = end + 1;
  }
}

std::string Query::value(std::string const& name, std::string const& otherwise) const {
  auto const found = values_.find(name);
  return found == values_.end() ? otherwise : found->second;
}

}  // namespace race_http
