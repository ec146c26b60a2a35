/*
 * Breaks text into lines that fit a given width and forms counted nouns for report sentences. The
 * wrapping is greedy: a running column decides whether the next word still fits, and text split at
 * whitespace goes through the same loop.
 */
#include "explore/report/text_layout.h"

#include <sstream>

namespace race_report {

std::string wrapWords(std::vector<std::string> const& words, std::size_t column, std::size_t indent,
                      std::size_t width) {
  std::string text;
  std::string const newLine = "\n" + std::string(indent, ' ');
  // An indent as wide as the line or wider gives a room of 1: the unsigned subtraction cannot wrap
  // round, and the cutting loop below still advances.
  std::size_t const room = width > indent ? width - indent : 1;
  bool first = true;
  for (std::string const& word : words) {
    std::size_t separator = first ? 0 : 1;
    // At column 78 a two-letter word needs 78 + 1 + 2 = 81 columns, so with width 80 it moves
    // down.
    if (column + separator + word.size() > width && column > indent) {
      text += newLine;
      column = indent;
      separator = 0;
    }
    // A word longer than a line is cut into whole lines from its start, walked by an offset
    // so that each byte is copied once.
    std::size_t start = 0;
    while (word.size() - start > room) {
      text.append(word, start, room);
      text += newLine;
      start += room;
    }
    text.append(separator, ' ');
    text.append(word, start, std::string::npos);
    column += separator + (word.size() - start);
    first = false;
  }
  return text;
}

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

std::string counted(std::size_t count, char const* singular, char const* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace race_report
