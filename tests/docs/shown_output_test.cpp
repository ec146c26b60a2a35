// What README.md and docs/ show a command print is what it prints. Each fenced block marked
// `console` holds commands, each on a line that begins with "$ ", and after each what it
// prints (standard output and standard error together, in the order written). The test runs
// every command with /bin/sh in a scratch folder in which src/, lessons/ and the other
// folders of the project are the source's own, and build/ holds this build's programs, and
// compares. A command must end with status 0: one that does not is shown with
// `; echo "exit status $?"`. Spaces at the end of a line, which markdown does not show, are
// not compared.
//
// Two marks stand for what varies or is left out:
//  - "…" alone on a line: any number of lines, none included;
//  - "…" within a line: any text within that line (timings, the machine's cores, the counts
//    of the search itself, which move with the build and from run to run).
//
// race-demo's own output depends on how the operating system schedules its threads, so
// build/race-demo here is race-demo-usual-order: race-demo's own driver and workers on a
// platform that forces the usual order, which is what an idle machine prints.
//
// Every other fenced block must say what it holds: `sh` (commands to type, nothing they
// print), `cpp` or `mermaid`; the two blocks marked `text` are the examples of
// docs/data-races.md and docs/misbehaving-code.md, which their own tests compare.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/run/run_program.h"

using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace {

namespace fs = std::filesystem;

std::string const ellipsis = "\xE2\x80\xA6";  // …

std::vector<std::string> listed(std::string const& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) {
      items.push_back(item);
    }
  }
  return items;
}

// The documents this build was configured with, relative to the source folder.
std::vector<std::string> documents() { return listed(RACE_DOCUMENTS); }

std::string contentOf(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

std::string withoutTrailingSpaces(std::string line) {
  line.erase(line.find_last_not_of(" \t") + 1);
  return line;
}

struct Block {
  std::string info;  // what follows the opening fence
  int line = 0;      // of the opening fence, from 1
  std::vector<std::string> lines;
};

bool isFence(std::string const& line) {
  std::size_t const start = line.find_first_not_of(' ');
  return start != std::string::npos && line.compare(start, 3, "```") == 0;
}

// Every fenced block, its lines without the fence's indentation.
std::vector<Block> blocksOf(std::string const& text) {
  std::vector<Block> blocks;
  std::vector<std::string> const lines = linesOf(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!isFence(lines[i])) {
      continue;
    }
    std::size_t const indent = lines[i].find_first_not_of(' ');
    Block block;
    block.info = withoutTrailingSpaces(lines[i].substr(indent + 3));
    block.line = static_cast<int>(i) + 1;
    for (++i; i < lines.size() && !isFence(lines[i]); ++i) {
      std::string const& line = lines[i];
      std::size_t const start =
          std::min(indent, std::min(line.find_first_not_of(' '), line.size()));
      block.lines.push_back(line.substr(start));
    }
    blocks.push_back(block);
  }
  return blocks;
}

// A line shown against a line printed: "…" in the shown one stands for any text.
bool lineMatches(std::string const& shown, std::string const& printed) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = shown.find(ellipsis, from)) != std::string::npos;) {
    parts.push_back(shown.substr(from, at - from));
    from = at + ellipsis.size();
  }
  parts.push_back(shown.substr(from));
  if (parts.size() == 1) {
    return shown == printed;
  }
  std::string const& first = parts.front();
  std::string const& last = parts.back();
  if (printed.size() < first.size() + last.size() || printed.compare(0, first.size(), first) != 0 ||
      printed.compare(printed.size() - last.size(), last.size(), last) != 0) {
    return false;
  }
  std::size_t at = first.size();
  std::size_t const end = printed.size() - last.size();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    std::size_t const found = printed.find(parts[i], at);
    if (found == std::string::npos || found + parts[i].size() > end) {
      return false;
    }
    at = found + parts[i].size();
  }
  return true;
}

// The lines shown against the lines printed: "…" alone on a line stands for any lines.
bool linesMatch(std::vector<std::string> const& shown, std::vector<std::string> const& printed) {
  // matches[i][j]: shown lines from i match printed lines from j.
  std::vector<std::vector<char>> matches(shown.size() + 1,
                                         std::vector<char>(printed.size() + 1, 0));
  matches[shown.size()][printed.size()] = 1;
  for (std::size_t i = shown.size(); i-- > 0;) {
    for (std::size_t j = printed.size() + 1; j-- > 0;) {
      if (shown[i] == ellipsis) {
        matches[i][j] = matches[i + 1][j] || (j < printed.size() && matches[i][j + 1]);
      } else {
        matches[i][j] =
            j < printed.size() && lineMatches(shown[i], printed[j]) && matches[i + 1][j + 1];
      }
    }
  }
  return matches[0][0] != 0;
}

struct Example {
  int line = 0;  // of the command, from 1
  std::string command;
  std::vector<std::string> output;
};

// The commands of a console block with what each prints. A command may go on over lines
// that end in a backslash.
std::vector<Example> examplesOf(Block const& block) {
  std::vector<Example> examples;
  bool continued = false;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    std::string const line = withoutTrailingSpaces(block.lines[i]);
    if (continued) {
      examples.back().command += "\n" + line;
    } else if (line.compare(0, 2, "$ ") == 0) {
      examples.push_back(Example{block.line + 1 + static_cast<int>(i), line.substr(2), {}});
    } else if (!examples.empty()) {
      examples.back().output.push_back(line);
      continue;
    } else {
      ADD_FAILURE() << "line " << block.line + 1 + static_cast<int>(i)
                    << ": a console block begins with a command (\"$ \")";
      continue;
    }
    continued = !line.empty() && line.back() == '\\';
  }
  return examples;
}

std::string quoted(std::string const& text) {
  std::string result = "'";
  for (char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

// The folder the commands run in: the source's folders and files, build/ with this build's
// programs in it, and nothing else.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/race-docs-test-XXXXXX";
    char const* const made = mkdtemp(pattern);
    if (made == nullptr) {
      throw std::runtime_error("cannot make a folder under /tmp");
    }
    path_ = made;
    for (fs::directory_entry const& entry : fs::directory_iterator(RACE_SOURCE_DIR)) {
      std::string const name = entry.path().filename().string();
      if (name.compare(0, 5, "build") != 0 && name != ".git") {
        fs::create_symlink(entry.path(), path_ / name);
      }
    }
    fs::create_directory(path_ / "build");
    std::map<std::string, std::string> const programs = {{"race-demo", RACE_DEMO_USUAL_ORDER},
                                                         {"race-explore", RACE_EXPLORE},
                                                         {"race-demo-noisy", RACE_DEMO_NOISY},
                                                         {"race-demo-gated", RACE_DEMO_GATED}};
    for (auto const& [name, program] : programs) {
      fs::create_symlink(program, path_ / "build" / name);
    }
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);  // removes the links, not what they point to
  }
  Scratch(Scratch const&) = delete;
  Scratch& operator=(Scratch const&) = delete;

  fs::path const& path() const { return path_; }

 private:
  fs::path path_;
};

std::string shown(std::vector<std::string> const& lines) {
  std::string text;
  for (std::string const& line : lines) {
    text += "  | " + line + "\n";
  }
  return text;
}

class ShownOutput : public testing::TestWithParam<std::string> {};

TEST_P(ShownOutput, IsWhatEachCommandPrints) {
  std::string const document = GetParam();
  std::string const text = contentOf(std::string(RACE_SOURCE_DIR) + "/" + document);
  ASSERT_FALSE(text.empty()) << document << " is missing or empty";
  Scratch const scratch;
  int commands = 0;
  for (Block const& block : blocksOf(text)) {
    if (block.info != "console") {
      continue;
    }
    for (Example const& example : examplesOf(block)) {
      ++commands;
      RunOptions options;
      options.timeout = std::chrono::seconds(600);
      ProgramRun const run = runProgram(
          {"/bin/sh", "-c",
           "cd " + quoted(scratch.path().string()) + " || exit 99\nexec 2>&1\n" + example.command},
          options);
      std::string const where = document + ":" + std::to_string(example.line) + ": ";
      EXPECT_TRUE(run.succeeded()) << where << example.command << ": " << run.howItEnded() << "\n"
                                   << run.standardOutput;
      std::vector<std::string> printed;
      for (std::string const& line : linesOf(run.standardOutput)) {
        printed.push_back(withoutTrailingSpaces(line));
      }
      EXPECT_TRUE(linesMatch(example.output, printed)) << where << example.command << "\nshown:\n"
                                                       << shown(example.output) << "printed:\n"
                                                       << shown(printed);
    }
  }
  RecordProperty("commands", commands);
}

// Which blocks hold what, so that no output is shown where this test does not look.
TEST_P(ShownOutput, IsOnlyInConsoleBlocks) {
  std::string const document = GetParam();
  std::set<std::string> const kinds = {"console", "sh", "cpp", "mermaid"};
  std::set<std::string> const checkedElsewhere = {"docs/data-races.md", "docs/misbehaving-code.md"};
  int texts = 0;
  for (Block const& block : blocksOf(contentOf(std::string(RACE_SOURCE_DIR) + "/" + document))) {
    std::string const where = document + ":" + std::to_string(block.line);
    if (block.info == "text" && checkedElsewhere.count(document) != 0) {
      EXPECT_EQ(0, texts++) << where << ": one block of text is compared by its own test";
      continue;
    }
    EXPECT_EQ(1u, kinds.count(block.info))
        << where << ": a block marked \"" << block.info
        << "\"; output is shown in a console block, commands alone in an sh block";
    for (std::string const& line : block.info == "sh" ? block.lines : std::vector<std::string>()) {
      EXPECT_NE(0u, line.compare(0, 2, "$ ")) << where << ": an sh block holds commands alone";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, ShownOutput, testing::ValuesIn(documents()),
                         [](testing::TestParamInfo<std::string> const& param) {
                           std::string name;
                           for (char c : param.param) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// A document added since this build was configured would go unchecked until it is made
// again: the build's list must be the source's.
TEST(ShownOutputDocuments, AreEveryDocumentOfTheSource) {
  std::set<std::string> now = {"README.md"};
  for (fs::directory_entry const& entry :
       fs::directory_iterator(std::string(RACE_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") {
      now.insert("docs/" + entry.path().filename().string());
    }
  }
  std::vector<std::string> const configured = documents();
  EXPECT_EQ(now, std::set<std::string>(configured.begin(), configured.end()))
      << "configure the build again (cmake) to check the documents as they are now";
}

// The marks themselves, on made-up lines.
TEST(ShownOutputMarks, StandForWhatTheySay) {
  EXPECT_TRUE(lineMatches("explored in … s on … threads", "explored in 0.1 s on 15 threads"));
  EXPECT_TRUE(lineMatches("a…", "a"));
  EXPECT_FALSE(lineMatches("a…b", "ab c"));
  EXPECT_FALSE(lineMatches("ab…ba", "aba"));
  EXPECT_FALSE(lineMatches("exact", "exact "));
  EXPECT_TRUE(linesMatch({"one", "…", "four"}, {"one", "two", "three", "four"}));
  EXPECT_TRUE(linesMatch({"one", "…", "two"}, {"one", "two"}));
  EXPECT_FALSE(linesMatch({"one", "…"}, {"two"}));
  EXPECT_FALSE(linesMatch({"one", "two"}, {"one", "two", "three"}));
  EXPECT_FALSE(linesMatch({"one"}, {}));
  EXPECT_TRUE(linesMatch({}, {}));
}

}  // namespace
