// Reading what race-demo-gated writes on standard error (gate.h): its steps and, where the
// run ends in a deadlock, who waits for ever. One reader for every program that runs the gate.
#ifndef RACE_DEMO_GATE_ACCOUNT_H
#define RACE_DEMO_GATE_ACCOUNT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace real_programs {

struct GateStep {
  int worker = 0;
  bool choice = false;
  bool preemption = false;
  unsigned enabled = 0;
  std::string call;  // "lock", "sleep" or "wait"
  std::uint32_t sleepMilliseconds = 0;
  std::size_t printed = 0;  // characters written to standard output
  int lockHolder = 0;
  int started = 0;
  bool ends = false;
  std::string content;  // the string after the step, unescaped
};

struct GateStuck {
  int worker = 0;
  std::string call;  // "lock" or "wait"
  int holder = 0;
  unsigned waitsFor = 0;
};

struct GateAccount {
  std::vector<GateStep> steps;
  std::vector<GateStuck> stuck;
};

// False, with the first line that is neither a step nor a stuck worker in `badLine`, when
// `text` is not such an account.
bool readGateAccount(std::string const& text, GateAccount& account, std::string& badLine);

}  // namespace real_programs

#endif
