/*
 * Turns the gate's standard error text back into steps and stuck workers, in the order written.
 * The first word of each line picks the reader for its remaining fields, and reading stops at the
 * first line that fits neither form, a blank one included.
 */
#include "real/gate_account.h"

#include <sstream>

#include "common/choice_rule.h"

namespace real_programs {

namespace {

std::string unescaped(std::string const& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skipping the escaped character keeps pairs apart: two backslashes and an n give one
    // backslash and an n, not a line break. A lone backslash at the end stays.
    if (text[i] == '\\' && i + 1 < text.size()) {
      plain += text[++i] == 'n' ? '\n' : text[i];
    } else {
      plain += text[i];
    }
  }
  return plain;
}

bool readStep(std::istringstream& fields, GateStep& step) {
  int choice = 0;
  int preemption = 0;
  int ends = 0;
  if (!(fields >> step.worker >> choice >> preemption >> step.enabled >> step.call >>
        step.sleepMilliseconds >> step.printed >> step.lockHolder >> step.started >> ends) ||
      step.worker < 1 || step.worker > choice_rule::mostWorkers ||
      (step.call != "lock" && step.call != "sleep" && step.call != "wait")) {
    return false;
  }
  step.choice = choice == 1;
  step.preemption = preemption == 1;
  step.ends = ends == 1;
  std::string rest;
  std::getline(fields, rest);
  // Only the one separating space is dropped, so the content keeps its own leading spaces;
  // substr(1) would throw on an empty rest.
  step.content = unescaped(rest.empty() ? rest : rest.substr(1));
  return true;
}

bool readStuck(std::istringstream& fields, GateStuck& stuck) {
  return (fields >> stuck.worker >> stuck.call >> stuck.holder >> stuck.waitsFor) &&
         (stuck.call == "lock" || stuck.call == "wait");
}

}  // namespace

bool readGateAccount(std::string const& text, GateAccount& account, std::string& badLine) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    bool read = false;
    if (word == "step") {
      // The entry is added before it is read, so after a failure the last one may be partly
      // filled.
      account.steps.emplace_back();
      read = readStep(fields, account.steps.back());
    } else if (word == "stuck") {
      account.stuck.emplace_back();
      read = readStuck(fields, account.stuck.back());
    }
    if (!read) {
      badLine = line;
      return false;
    }
  }
  return true;
}

}  // namespace real_programs
