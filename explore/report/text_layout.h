// Text laid out for a terminal of 80 columns: words wrapped under an indent, counted nouns.
#ifndef RACE_EXPLORE_TEXT_LAYOUT_H
#define RACE_EXPLORE_TEXT_LAYOUT_H

#include <cstddef>
#include <string>
#include <vector>

namespace race_report {

const std::size_t terminalWidth = 80;

// The words joined by spaces, broken into lines that end by column `width`. The first line
// goes on from `column`, where the caller's text ends; the others begin with `indent`
// blanks. A word too long for a line of its own is cut.
std::string wrapWords(std::vector<std::string> const& words, std::size_t column, std::size_t indent,
                      std::size_t width = terminalWidth);

// The same, for a text whose words are separated by blanks.
std::string wrapText(std::string const& text, std::size_t column, std::size_t indent,
                     std::size_t width = terminalWidth);

// "1 preemption", "2 preemptions".
std::string counted(std::size_t count, char const* singular, char const* plural);

}  // namespace race_report

#endif
