// Which registers a suspended worker's point may leave out: only those that no path from the
// platform call's return reads again. A register wrongly called dead would merge states that
// go on differently, so every case that cannot be followed for certain must keep it.
#include "explore/simulation/register_liveness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace liveness = race_simulation::liveness;

namespace {

// Code of four-byte instructions from 0x100 on, in objdump's layout; "@N" in an operand is
// the address of instruction N. Instruction 0 calls the platform, so the answer is for 0x104.
std::string disassemblyOf(std::vector<std::string> const& instructions) {
  // Targets and line heads both take their addresses from here, so a jump lands exactly on the
  // line it names: index 4 gives 0x110 in both places.
  auto const addressOf = [](std::size_t index) { return 0x100 + 4 * index; };
  std::string text = "\n0000000000000100 <work>:\n";
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    std::string line = instructions[i];
    std::string::size_type const at = line.find('@');
    // Only an @ followed by a digit is a target. The @ of "<lockSharedString()@plt>" is followed
    // by a letter, so call operands go through unchanged. Only the first @ of an instruction is
    // looked at.
    if (at != std::string::npos && at + 1 < line.size() && std::isdigit(line[at + 1])) {
      // stoul stops at the first character that is no digit, and what follows the number is
      // dropped below, so a target has to end its instruction. "je     @4" becomes "je     110
      // <work+0x10>".
      std::size_t const target = std::stoul(line.substr(at + 1));
      char address[32];
      std::snprintf(address, sizeof address, "%zx <work+0x%zx>", addressOf(target),
                    addressOf(target) - 0x100);
      line = line.substr(0, at) + address;
    }
    char head[32];
    // The bytes are the same whatever the instruction, so a case says what it means only by the
    // text after the second tab.
    std::snprintf(head, sizeof head, "%8zx:\t90 90 90 90 \t", addressOf(i));
    text += head + line + "\n";
  }
  return text;
}

// The cases write these names with "@plt" after them and they are compared here without it, so
// they must arrive stripped of it. A name not listed, such as that of _M_append, counts as a call
// that may unwind.
bool returnsPlainly(std::string_view name) {
  return name == "lockSharedString()" || name == "__wrap_strlen";
}

// Narrower than returnsPlainly: __wrap_strlen is stepped over on a path, but its own return gets
// no answer.
bool suspends(std::string_view name) { return name == "lockSharedString()"; }

// The liveness constants are bit positions; these masks have the form of the answer, so a case can
// join several with | and compare them in one go.
unsigned const r15 = 1u << liveness::r15;
unsigned const r14 = 1u << liveness::r14;
unsigned const r13 = 1u << liveness::r13;
unsigned const r12 = 1u << liveness::r12;
unsigned const rbx = 1u << liveness::rbx;
unsigned const none = 0;

struct LivenessCase {
  char const* name;
  // The first entry is instruction 1, since the test puts the call before it; count targets from
  // there. In OneOfTwoPathsReads, @4 is therefore the nop, which falls through to the read of
  // %r14.
  std::vector<std::string> code;  // after the call
  // Compared for equality, so a register kept without need fails a case just as one wrongly left
  // out does.
  unsigned dead;                  // the registers left out at the return
};

class RegisterLiveness : public testing::TestWithParam<LivenessCase> {};

TEST_P(RegisterLiveness, LeavesOutOnlyWhatNoPathReads) {
  // This call makes 0x104 a return at which a worker may be suspended; without it the case's code
  // would have no answer to look up.
  std::vector<std::string> code{"call   1000 <lockSharedString()@plt>"};
  code.insert(code.end(), GetParam().code.begin(), GetParam().code.end());
  auto const dead = liveness::deadAfterCalls(disassemblyOf(code), returnsPlainly, suspends);
  auto const found = dead.find(0x104);
  // A return without an entry counts as no dead registers, so a case that expects none passes
  // whether the map holds 0 for it or leaves it out.
  unsigned const seen = found == dead.end() ? 0 : found->second;
  EXPECT_EQ(seen, GetParam().dead)
      << "expected dead registers 0x" << std::hex << GetParam().dead << ", seen 0x" << seen << "\n"
      << disassemblyOf(code);
}

// Every case ends by reading all five, through the return, unless it says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterLiveness,
    testing::Values(
        LivenessCase{"WrittenWholeBeforeAnyRead", {"mov    %rax,%r14", "ret"}, r14},
        LivenessCase{"ReadFirst", {"mov    %r14,%rdi", "mov    %rax,%r14", "ret"}, none},
        LivenessCase{"ReadInTheAddressOfItsOwnLoad", {"mov    0x8(%r14),%r14", "ret"}, none},
        LivenessCase{"ThirtyTwoBitWriteClearsTheRest", {"mov    $0x1,%r12d", "ret"}, r12},
        LivenessCase{"ByteWriteKeepsTheRest", {"mov    %al,%r12b", "ret"}, none},
        LivenessCase{"SixteenBitWriteKeepsTheRest", {"mov    %ax,%bx", "ret"}, none},
        LivenessCase{"ZeroingByXorWrites", {"xor    %ebx,%ebx", "ret"}, rbx},
        LivenessCase{"XorWithAnotherReads", {"xor    %eax,%ebx", "ret"}, none},
        LivenessCase{"LoadAndPopWrite",
                     {"lea    0x10(%rax),%r13", "pop    %r15", "movzbl (%rax),%ebx", "ret"},
                     r13 | r15 | rbx},
        LivenessCase{"ConditionalMoveReads", {"cmovne %rax,%r14", "ret"}, none},
        LivenessCase{"OneOfTwoPathsReads",
                     {"je     @4", "mov    %rax,%r14", "ret", "nop", "mov    %r14,%rdi", "ret"},
                     none},
        LivenessCase{
            "BothPathsWrite",
            {"je     @4", "mov    %rax,%r14", "jmp    @5", "nop", "mov    %rdx,%r14", "ret"},
            r14},
        LivenessCase{"ALoopAndThenARead",
                     {"add    $0x1,%rax", "call   1000 <lockSharedString()@plt>", "jne    @1",
                      "mov    %r14,%rdi", "ret"},
                     none},
        LivenessCase{"ALoopAndThenAWrite",
                     {"add    $0x1,%rax", "jne    @1", "mov    %rax,%r14", "ret"},
                     r14},
        LivenessCase{"AnEndlessLoopReadsNone",
                     {"mov    %rax,%r14", "jmp    @1"},
                     r15 | r14 | r13 | r12 | rbx},
        LivenessCase{"APlainCallIsSteppedOver",
                     {"call   1000 <__wrap_strlen@plt>", "mov    %rax,%r14", "ret"},
                     r14},
        LivenessCase{"ACallThatMayUnwindReadsAll",
                     {"call   2000 <std::string::_M_append(char const*, unsigned long)>",
                      "mov    %rax,%r14", "ret"},
                     none},
        LivenessCase{"AnIndirectCallReadsAll", {"call   *%rax", "mov    %rax,%r14", "ret"}, none},
        LivenessCase{"AnIndirectJumpReadsAll", {"jmp    *%rax"}, none},
        LivenessCase{"AnInstructionThatReadsItUnnamedReadsAll",
                     {"lock cmpxchg16b (%rdi)", "mov    %rax,%rbx", "ret"},
                     none},
        LivenessCase{"RunningOffTheCodeReadsAllNotWritten", {"mov    %rax,%r14"}, r14},
        LivenessCase{"ATrapReadsAll", {"ud2"}, none},
        LivenessCase{"ARegisterNotNamedPasses",
                     {"mov    %rax,%rdi", "add    $0x1,%rdx", "mov    %rax,%r14", "ret"},
                     r14},
        LivenessCase{"AllFiveWritten",
                     {"mov    %rax,%r15", "mov    %rax,%r14", "mov    %rax,%r13",
                      "mov    %rax,%r12", "mov    %rax,%rbx", "ret"},
                     r15 | r14 | r13 | r12 | rbx}),
    [](testing::TestParamInfo<LivenessCase> const& param) { return param.param.name; });

TEST(RegisterLivenessOfCalls, OnlyCallsInWhichAWorkerMaySuspendAreAnswered) {
  std::string const code =
      disassemblyOf({"call   2000 <std::string::_M_append(char const*, unsigned long)>",
                     "call   1000 <__wrap_strlen@plt>", "mov    %rax,%r14", "ret"});
  // After the second call, %r14 is written before any read, so an answer for that return would
  // name it dead. The map must be empty all the same, because suspends accepts neither call.
  EXPECT_TRUE(liveness::deadAfterCalls(code, returnsPlainly, suspends).empty());
}

}  // namespace
