// Which callee-saved registers hold dead values where a call returns: read off the worker
// library's machine code (objdump's disassembly), so that two suspended workers that differ
// only in a value no path will read again count as one point. Every doubt counts as a read.
#ifndef RACE_EXPLORE_REGISTER_LIVENESS_H
#define RACE_EXPLORE_REGISTER_LIVENESS_H

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace race_simulation {

namespace liveness {

// The callee-saved registers besides the frame pointer, in the order a suspended fiber saves
// them; a set of them is a mask of bits 1 << register.
enum Register : unsigned { r15, r14, r13, r12, rbx, registerCount };

// Whether a call to the function `name` (as objdump names it, "@plt" left out) returns to
// the instruction after it, as the ABI says, and never unwinds through the caller.
using ReturnsPlainly = std::function<bool(std::string_view name)>;

// For each call in `disassembly` (`objdump -d -w -C` of a file) to a function that returns
// plainly and that `answered` names, the registers that no path from its return address
// reads before writing them whole, by return address. A path that reaches a return, an
// indirect jump, a call to a function that does not return plainly, or an instruction it
// cannot follow for certain reads every register.
std::unordered_map<std::uint64_t, std::uint8_t> deadAfterCalls(std::string_view disassembly,
                                                               ReturnsPlainly const& plain,
                                                               ReturnsPlainly const& answered);

}  // namespace liveness

}  // namespace race_simulation

#endif
