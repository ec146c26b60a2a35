/*
 * Builds the expected outputs by joining demo_output's texts into blocks and setting these after
 * the banner, and turns Windows line ends into plain ones for comparison.
 */
#include "tests/support/expected_output.h"

#include "common/demo_output.h"

namespace test_support {

std::string block(int creator, std::string const& additions) {
  // Workers count from 1 and the tables from 0: creator 2 and the digit '2' both pick entry 1.
  std::string text = demo_output::creationTexts[creator - 1];
  for (char worker : additions) {
    text += demo_output::additionTexts[worker - '1'];
  }
  return text;
}

std::string usualOrderOutput() {
  std::string output = demo_output::banner;
  for (int i = 0; i < 6; ++i) {
    output += block(2, "222");
  }
  output += block(2, "211");
  for (int i = 0; i < 5; ++i) {
    output += block(1, "111");
  }
  return output + demo_output::trailer;
}

std::string workerOneAloneOutput() {
  std::string output = demo_output::banner;
  for (int i = 0; i < 6; ++i) {
    output += block(1, "111");
  }
  return output;
}

bool crlfToLf(std::string& text) {
  std::string converted;
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    // Skips only a CR directly before an LF; a lone CR is kept. `text` changes only on success.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      return false;
    }
    converted += text[i];
  }
  text = converted;
  return true;
}

}  // namespace test_support
