/*
 * Derives a lesson's title from the first line of its worker file and its id from the file's name,
 * each with a fallback so that neither comes out empty for a named file.
 */
#include "explore/lessons/lesson.h"

#include <cctype>

#include "common/trimmed.h"

using common::trimmed;
using race_worker_build::WorkerFile;

namespace race_lessons {

namespace {

const std::size_t longestTitle = 80;

std::string withoutFolders(std::string const& name) {
  std::string::size_type const slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// At most `longest` characters, cut between words, with "..." where it was cut.
std::string fitted(std::string const& text, std::size_t longest) {
  if (text.size() <= longest) {
    return text;
  }
  // The search starts at longest - 3 to leave room for the dots: for 80, a space at index 77 or
  // before, so at most 77 + 3 characters. A first word too long for that is cut in the middle.
  std::string::size_type cut = text.rfind(' ', longest - 3);
  if (cut == std::string::npos || cut == 0) {
    cut = longest - 3;
  }
  return text.substr(0, cut) + "...";
}

}  // namespace

std::string lessonTitleOf(WorkerFile const& file) {
  std::string const firstLine = file.source.substr(0, file.source.find('\n'));
  std::string const text = trimmed(firstLine, " \t\r");
  if (text.compare(0, 2, "//") == 0) {
    std::string const title = trimmed(text.substr(2), " \t\r");
    if (!title.empty()) {
      return fitted(title, longestTitle);
    }
  }
  return withoutFolders(file.name);
}

std::string lessonIdOf(std::string const& fileName) {
  std::string stem = withoutFolders(fileName);
  std::string::size_type const dot = stem.rfind('.');
  // A dot in front is part of the name, not the start of an extension.
  if (dot != std::string::npos && dot > 0) {
    stem.erase(dot);
  }
  std::string id;
  for (char c : stem) {
    bool const kept = std::isalnum(static_cast<unsigned char>(c)) != 0 && (c & 0x80) == 0;
    char const made = kept ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '-';
    // A run of other characters gives one '-', and none at the start: "02_Lost  Update.cpp"
    // becomes "02-lost-update".
    if (made != '-' || (!id.empty() && id.back() != '-')) {
      id += made;
    }
  }
  while (!id.empty() && id.back() == '-') {
    id.pop_back();
  }
  return id.empty() ? "lesson" : id;
}

}  // namespace race_lessons
