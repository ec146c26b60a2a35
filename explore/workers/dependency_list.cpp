/*
 * Splits the text of a make rule into file names in one pass, gathering each name character by
 * character and storing it at an unquoted blank, a continued line or the end.
 */
#include "explore/workers/dependency_list.h"

namespace race_worker_build {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> dependenciesIn(std::string const& rule) {
  std::vector<std::string> files;
  std::string name;
  auto endName = [&] {
    if (!name.empty()) {
      files.push_back(name);
      name.clear();
    }
  };
  // Starts at the blank after the target's colon; without ": " the loop is skipped and the list is
  // empty.
  std::string::size_type i = rule.find(": ");
  i = i == std::string::npos ? rule.size() : i + 1;
  while (i < rule.size()) {
    char const c = rule[i];
    if (c == '\\') {
      std::string::size_type run = 0;
      while (i + run < rule.size() && rule[i + run] == '\\') {
        ++run;
      }
      // What a run of backslashes means depends on the character after it. Before a blank, one
      // gives "a b" as a single name, while two leave one backslash and end the name.
      char const next = i + run < rule.size() ? rule[i + run] : '\0';
      if (next == '\n') {
        name.append(run - 1, '\\');
        endName();
        i += run + 1;
      } else if (blank(next)) {
        name.append(run / 2, '\\');
        if (run % 2 == 1) {
          name += next;
          i += run + 1;
        } else {
          i += run;
        }
      } else if (next == '#') {
        name.append(run - 1, '\\');
        name += '#';
        i += run + 1;
      } else {
        name.append(run, '\\');
        i += run;
      }
    } else if (c == '$' && i + 1 < rule.size() && rule[i + 1] == '$') {
      name += '$';
      i += 2;
    } else if (c == '\n') {
      break;  // the end of the rule
    } else if (blank(c)) {
      endName();
      ++i;
    } else {
      name += c;
      ++i;
    }
  }
  endName();
  return files;
}

}  // namespace race_worker_build
