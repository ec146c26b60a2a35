// The text report's layout: words wrapped under an indent, as worked out by hand, and a text
// of megabytes wrapped whole.
#include "explore/report/text_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/case_name.h"

using race_report::terminalWidth;
using race_report::wrapText;
using race_report::wrapWords;
using test_support::CaseName;

namespace {

struct Wrapping {
  char const* name;
  std::string text;
  std::size_t column;
  std::size_t indent;
  std::size_t width;
  std::string wrapped;
};

class WrapText : public testing::TestWithParam<Wrapping> {};

TEST_P(WrapText, BreaksLinesByTheWidthUnderTheIndent) {
  Wrapping const& c = GetParam();
  EXPECT_EQ(c.wrapped, wrapText(c.text, c.column, c.indent, c.width));
}

std::string const x76(76, 'x');

INSTANTIATE_TEST_SUITE_P(
    Texts, WrapText,
    testing::Values(Wrapping{"FitsOnItsLine", "C1 a1 a1", 0, 4, 80, "C1 a1 a1"},
                    Wrapping{"EndsExactlyAtTheWidth", "abcd efgh", 0, 0, 9, "abcd efgh"},
                    Wrapping{"OneByteOverTheWidth", "abcd efghi", 0, 0, 9, "abcd\nefghi"},
                    Wrapping{"GoesOnFromTheCallersColumn", "C1 a1 a1", 4, 4, 10, "C1 a1\n    a1"},
                    Wrapping{"BlanksOfAnyKindSeparate", "  a\n\tb  c\r\n", 0, 0, 80, "a b c"},
                    Wrapping{"Nothing", " \n ", 3, 2, 80, ""},
                    Wrapping{"AWordOfAWholeLine", "abcd", 0, 2, 6, "abcd"},
                    Wrapping{"ALongWordIsCut", "abcdefghij", 0, 2, 6, "abcd\n  efgh\n  ij"},
                    Wrapping{"ALongWordAfterAnotherBeginsALine", "ab cdefghijkl", 0, 0, 4,
                             "ab\ncdef\nghij\nkl"},
                    Wrapping{"ALongWordInTheMiddle", "C1 abcdefghijkl a2", 2, 2, 8,
                             "C1\n  abcdef\n  ghijkl\n  a2"},
                    Wrapping{"ABlockOfTwoHundredCharacters", std::string(200, 'x'), 4, 4, 80,
                             x76 + "\n    " + x76 + "\n    " + std::string(48, 'x')}),
    CaseName());

TEST(WrapWords, JoinsTheWordsGiven) {
  EXPECT_EQ("one two\n  three", wrapWords({"one", "two", "three"}, 5, 2, 12));
}

// Each line of an 8 MB block holds as much of it as fits, the last what is left.
TEST(WrapMegabytes, WrapsABlockOfEightMegabytes) {
  std::size_t const size = 8u << 20;
  std::string const wrapped = wrapText(std::string(size, 'x'), 4, 4);
  std::size_t const room = terminalWidth - 4;
  std::size_t const lines = (size + room - 1) / room;
  ASSERT_EQ(size + (lines - 1) * 5, wrapped.size());
  for (std::size_t line = 0; line + 1 < lines; ++line) {
    ASSERT_EQ("\n    ", wrapped.substr(line * (room + 5) + room, 5)) << "line " << line;
  }
  EXPECT_EQ(std::string::npos, wrapped.find_first_not_of("x\n "));
}

// Words of every length that fits a line, 8 MB of them: each line ends by the width, and the
// words are all there, in their order.
TEST(WrapMegabytes, WrapsEightMegabytesOfWords) {
  std::size_t const room = terminalWidth - 2;
  std::string text;
  for (std::size_t length = 1; text.size() < (8u << 20); length = length % room + 1) {
    text += (text.empty() ? "" : " ") + std::string(length, 'w');
  }
  std::string const wrapped = wrapText(text, 0, 2);
  std::string joined;
  for (std::size_t start = 0, end; start < wrapped.size(); start = end + 3) {
    end = std::min(wrapped.find("\n  ", start), wrapped.size());
    ASSERT_LE(end - start + (start == 0 ? 0 : 2), terminalWidth) << "at byte " << start;
    joined.append(start == 0 ? "" : " ").append(wrapped, start, end - start);
  }
  EXPECT_TRUE(joined == text) << "the words joined again are not the text";
}

}  // namespace
