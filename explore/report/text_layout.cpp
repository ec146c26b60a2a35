/*
 * Wraps words under an indent and counts nouns, for the text reports. wrapText only splits its
 * text and leaves the line breaking to wrapWords, which tracks the column as it appends.
 */
#include "text_layout.h"

#include <sstream>

std::string wrapWords(std::vector<std::string> const& words, std::size_t column, std::size_t indent,
                      std::size_t width) {
  std::string text;
  std::string const newLine = "\n" + std::string(indent, ' ');
  // At least 1, even when the indent reaches the width, so that the cutting below always shortens
  // the word and ends.
  std::size_t const room = width > indent ? width - indent : 1;
  bool first = true;
  for (std::string word : words) {
    std::size_t separator = first ? 0 : 1;
    // With width 6 and indent 2, "aa bb" reaches column 5; "cc" would end at 5 + 1 + 2 = 8, so it
    // starts a new line. At or before the indent no break is made, since it would only leave an
    // empty line.
    if (column + separator + word.size() > width && column > indent) {
      text += newLine;
      column = indent;
      separator = 0;
    }
    while (word.size() > room) {
      text += word.substr(0, room) + newLine;
      word.erase(0, room);
    }
    text += std::string(separator, ' ') + word;
    column += separator + word.size();
    first = false;
  }
  return text;
}

// Line breaks and runs of blanks in the text are not kept: each becomes a single space or a new
// break.
std::string wrapText(std::string const& text, std::size_t column, std::size_t indent,
                     std::size_t width) {
  std::vector<std::string> words;
  std::istringstream split(text);
  std::string word;
  while (split >> word) {
    words.push_back(word);
  }
  return wrapWords(words, column, indent, width);
}

// Only 1 takes the singular, so 0 reads as "0 blocks".
std::string counted(std::size_t count, char const* singular, char const* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}
