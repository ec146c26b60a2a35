/*
 * Turns objdump text into a list of instructions sorted by address, then searches forward from the
 * return address of each accepted call, once per register, for a path that may read the register
 * before overwriting it whole. Parsing comes in two stages: each line first gives an address, a
 * length and its raw text, and the operands are split when a search or a call check first needs
 * them. The instructions hold views into the caller's text, so that text must stay alive as long
 * as they do. A register is reported dead when its search runs out of paths without meeting a
 * read.
 */
#include "explore/simulation/register_liveness.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace race_simulation {

namespace liveness {

namespace {

// Until decode() has run, just the address, length and text mean anything; the string views point
// into the disassembly and own nothing.
struct Instruction {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  std::string_view text;      // what follows the bytes
  bool decoded = false;       // the rest is read from the text
  std::string_view mnemonic;  // prefixes left out
  // AT&T order: the destination last. An instruction of more operands than there is room
  // for counts as reading every register.
  std::array<std::string_view, 4> operands;
  std::size_t operandCount = 0;
  bool tooManyOperands = false;
  bool hasTarget = false;  // a direct jump or call
  std::uint64_t target = 0;
  std::string_view targetName;  // "@plt" left out; empty where objdump names none
};

// What one instruction does to one register on a path through it.
enum class Effect { passes, reads, writes };

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// Matching on the first three letters takes in forms such as "rex.W". An empty word is no prefix,
// which is what ends the loop in decode() on a line of prefixes alone.
bool isPrefix(std::string_view word) {
  return word.substr(0, 3) == "rex" ||
         isOneOf(word, {"rep", "repz", "repe", "repnz", "repne", "lock", "bnd", "notrack", "data16",
                        "data32", "addr32", "cs", "ds", "es", "fs", "gs", "ss"});
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string_view trimmed(std::string_view text) {
  std::string_view::size_type const first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Stops at the first character that is not a lowercase hex digit, so "7180 <name>" gives 0x7180;
// "1f" gives 1, then 1 * 16 + 15 = 31.
std::uint64_t hexValue(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!isHex(c)) {
      break;
    }
    value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return value;
}

// Operands split at the commas outside parentheses and angle brackets.
void splitOperands(std::string_view text, Instruction& out) {
  // The depth keeps "-0x38(%rbp,%rax,8),%rdi" at two operands, and the commas in a demangled
  // parameter list inside one.
  int depth = 0;
  std::string_view::size_type begin = 0;
  auto const add = [&](std::string_view operand) {
    if (out.operandCount == out.operands.size()) {
      out.tooManyOperands = true;
    } else {
      out.operands[out.operandCount++] = operand;
    }
  };
  for (std::string_view::size_type i = 0; i < text.size(); ++i) {
    char const c = text[i];
    if (c == '(' || c == '<') {
      ++depth;
    } else if (c == ')' || c == '>') {
      --depth;
    } else if (c == ',' && depth == 0) {
      add(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  // No comma follows the last operand, so it is added here; an empty text adds none.
  if (begin < text.size()) {
    add(text.substr(begin));
  }
}

// "    7545:\t48 8b 7d c8          \tmov    -0x38(%rbp),%rdi   # comment": the address, the
// length and the text, which decode() reads once a path meets the instruction.
bool parseLine(std::string_view line, Instruction& out) {
  // Symbol headings end in a colon without a tab and are turned away here.
  std::string_view::size_type const colon = line.find(":\t");
  if (colon == std::string_view::npos || colon > 20) {
    return false;
  }
  std::string_view const address = trimmed(line.substr(0, colon));
  if (address.empty() || !std::all_of(address.begin(), address.end(), isHex)) {
    return false;
  }
  // The constructor of Code passes the same object for each line, so what the last line left must
  // be cleared.
  out = Instruction();
  out.address = hexValue(address);
  std::string_view::size_type const text = line.find('\t', colon + 2);
  std::string_view const bytes = line.substr(
      colon + 2, text == std::string_view::npos ? std::string_view::npos : text - colon - 2);
  // Counts a byte at its first digit, the one at the start or after a space: "48 8b 7d c8" gives
  // 4.
  for (std::string_view::size_type i = 0; i < bytes.size(); ++i) {
    if (isHex(bytes[i]) && (i == 0 || bytes[i - 1] == ' ')) {
      ++out.length;
    }
  }
  // A line with bytes alone leaves the text empty, by which the constructor of Code knows it may
  // continue the instruction before it.
  if (text != std::string_view::npos) {
    out.text = line.substr(text + 1);
  }
  return out.length > 0;
}

void decode(Instruction& out) {
  out.decoded = true;
  // Cuts objdump's trailing comment, which would otherwise be taken as part of the last operand.
  std::string_view rest = out.text.substr(0, out.text.find('#'));
  for (;;) {
    rest = trimmed(rest);
    std::string_view const word = rest.substr(0, rest.find(' '));
    rest = rest.substr(word.size());
    if (!isPrefix(word)) {
      out.mnemonic = word;
      break;
    }
  }
  rest = trimmed(rest);
  splitOperands(rest, out);
  // A direct target: "7180 <lockSharedString()@plt>".
  std::string_view::size_type const open = rest.find('<');
  // A direct target starts with a bare hex digit, whereas an indirect one starts with "*", a
  // register with "%" and an immediate with "$".
  if (!rest.empty() && isHex(rest[0]) && open != std::string_view::npos) {
    out.hasTarget = true;
    out.target = hexValue(rest);
    // The last ">" closes the name, so one with template arguments of its own stays whole.
    std::string_view::size_type const close = rest.rfind('>');
    if (close != std::string_view::npos && close > open) {
      out.targetName = rest.substr(open + 1, close - open - 1);
      std::string_view const plt = "@plt";
      if (out.targetName.size() > plt.size() &&
          out.targetName.substr(out.targetName.size() - plt.size()) == plt) {
        out.targetName.remove_suffix(plt.size());
      }
    }
  }
}

// The names a register has in objdump's output, its whole and its 32-bit one first.
std::array<std::string_view, 5> const& namesOf(Register reg) {
  // Indexed by Register, so the rows must keep the order of that enum; isWholeRegister() relies on
  // the first two columns.
  static std::array<std::string_view, 5> const names[registerCount] = {
      {"r15", "r15d", "r15w", "r15b", "r15l"},
      {"r14", "r14d", "r14w", "r14b", "r14l"},
      {"r13", "r13d", "r13w", "r13b", "r13l"},
      {"r12", "r12d", "r12w", "r12b", "r12l"},
      {"rbx", "ebx", "bx", "bl", "bh"}};
  return names[reg];
}

// Compares complete names, so "(%r12,%rax,4)" and "%r12d" both mention r12, as part of an address
// or as part of the register.
bool mentions(std::string_view operand, Register reg) {
  for (std::string_view::size_type at = operand.find('%'); at != std::string_view::npos;
       at = operand.find('%', at + 1)) {
    std::string_view::size_type end = at + 1;
    while (end < operand.size() && std::isalnum(static_cast<unsigned char>(operand[end]))) {
      ++end;
    }
    std::string_view const name = operand.substr(at + 1, end - at - 1);
    std::array<std::string_view, 5> const& names = namesOf(reg);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      return true;
    }
  }
  return false;
}

// The operand is the register whole, or its 32-bit part, whose write clears the rest.
bool isWholeRegister(std::string_view operand, Register reg) {
  return operand.size() > 1 && operand[0] == '%' &&
         (operand.substr(1) == namesOf(reg)[0] || operand.substr(1) == namesOf(reg)[1]);
}

// Instructions that read these registers without naming them, or that no path is followed
// through.
bool stopsEveryPath(std::string_view mnemonic) {
  // At a return the register goes back to the caller with whatever it holds, and the caller may
  // read it.
  return mnemonic.substr(0, 3) == "ret" || mnemonic.substr(0, 4) == "iret" ||
         isOneOf(mnemonic,
                 {"ud2",     "ud1",      "ud0",     "hlt",    "int3",      "int",        "int1",
                  "into",    "(bad)",    "xlat",    "xlatb",  "cmpxchg8b", "cmpxchg16b", "cpuid",
                  "syscall", "sysenter", "sysexit", "sysret", "sysretq",   "enter"});
}

// Reading is the answer unless a case below proves otherwise. "mov %rax,(%rbx)" reads rbx for its
// address, and "mov $1,%bl" counts as a read because the other bits survive. Registers used
// without being named are not seen here: mayRead() has to ask stopsEveryPath() first.
Effect effectOn(Instruction const& instruction, Register reg) {
  if (instruction.tooManyOperands) {
    return Effect::reads;
  }
  std::string_view const* const ops = instruction.operands.data();
  std::size_t const count = instruction.operandCount;
  if (std::none_of(ops, ops + count,
                   [&](std::string_view operand) { return mentions(operand, reg); })) {
    return Effect::passes;
  }
  std::string_view const mnemonic = instruction.mnemonic;
  if (isOneOf(mnemonic, {"pop", "popq"}) && count == 1 && isWholeRegister(ops[0], reg)) {
    return Effect::writes;
  }
  // Needs the whole register: "xor %ebx,%ebx" is a write, but "xor %bl,%bl" clears one byte and
  // falls through to a read.
  if (isOneOf(mnemonic, {"xor", "xorl", "xorq", "sub", "subl", "subq"}) && count == 2 &&
      ops[0] == ops[1] && isWholeRegister(ops[1], reg)) {
    return Effect::writes;  // the value is zero whatever the register held
  }
  bool const plainMove =
      isOneOf(mnemonic, {"mov", "movl", "movq", "movabs", "movabsq", "lea", "leal", "leaq",
                         "movzbl", "movzwl", "movzbq", "movzwq", "movslq", "movsbl", "movswl",
                         "movsbq", "movswq", "movd"});
  // The source must not use the register either: "lea 0x8(%rbx),%rbx" needs the old value.
  if (plainMove && count == 2 && isWholeRegister(ops[1], reg) && !mentions(ops[0], reg)) {
    return Effect::writes;
  }
  return Effect::reads;
}

bool isCall(std::string_view mnemonic) { return mnemonic == "call" || mnemonic == "callq"; }

class Code {
 public:
  Code(std::string_view disassembly, ReturnsPlainly plain) : plain_(std::move(plain)) {
    Instruction instruction;
    for (std::string_view::size_type at = 0; at < disassembly.size();) {
      std::string_view::size_type end = disassembly.find('\n', at);
      end = end == std::string_view::npos ? disassembly.size() : end;
      if (parseLine(disassembly.substr(at, end - at), instruction)) {
        // Joined only when the addresses meet: 7 bytes at 0x10 followed by 3 bare bytes at 0x17
        // make one instruction of 10, so the next address comes out right.
        if (instruction.text.empty() && !instructions_.empty() &&
            instructions_.back().address + instructions_.back().length == instruction.address) {
          instructions_.back().length += instruction.length;  // a long one's bytes go on
        } else {
          instructions_.push_back(instruction);
        }
      }
      at = end + 1;
    }
    // indexOf() searches by halves and seen_ goes by index, so the order must be settled before
    // either is used.
    std::sort(instructions_.begin(), instructions_.end(),
              [](Instruction const& a, Instruction const& b) { return a.address < b.address; });
    seen_.resize(instructions_.size());
  }

  std::size_t size() const { return instructions_.size(); }
  // The instruction, decoded.
  Instruction const& operator[](std::size_t index) {
    Instruction& instruction = instructions_[index];
    if (!instruction.decoded) {
      decode(instruction);
    }
    return instruction;
  }
  // A direct call to a function that `names` accepts.
  bool callsOneOf(std::size_t index, ReturnsPlainly const& names) {
    // A cheap filter that may let through a jump to a name containing "call"; isCall() settles it
    // after decoding.
    if (instructions_[index].text.find("call") == std::string_view::npos) {
      return false;  // without decoding it
    }
    Instruction const& call = (*this)[index];
    return isCall(call.mnemonic) && call.hasTarget && !call.targetName.empty() &&
           names(call.targetName);
  }

  // The index of the instruction at `address`, or size().
  std::size_t indexOf(std::uint64_t address) const {
    // An address inside an instruction finds the one after it, fails the equality test and gives
    // size().
    auto const found = std::lower_bound(
        instructions_.begin(), instructions_.end(), address,
        [](Instruction const& instruction, std::uint64_t a) { return instruction.address < a; });
    return found != instructions_.end() && found->address == address
               ? static_cast<std::size_t>(found - instructions_.begin())
               : instructions_.size();
  }

  // Whether some path from `from` may read the register before it writes it whole.
  bool mayRead(std::uint64_t from, Register reg) {
    // A fresh number makes all marks of earlier searches stale without clearing seen_; it starts
    // from 1, so the initial zeros mean not yet met.
    ++search_;
    std::vector<std::uint64_t> pending{from};
    while (!pending.empty()) {
      std::size_t const index = indexOf(pending.back());
      pending.pop_back();
      // The path has left the known instructions, so what happens to the register there cannot be
      // told.
      if (index == size()) {
        return true;
      }
      // Each instruction is followed once per search, which ends loops; what the register meets
      // from here on does not depend on the way taken to it.
      if (seen_[index] == search_) {
        continue;
      }
      seen_[index] = search_;
      Instruction const& instruction = (*this)[index];
      std::string_view const mnemonic = instruction.mnemonic;
      if (instruction.length == 0 || mnemonic.empty() || stopsEveryPath(mnemonic)) {
        return true;
      }
      std::uint64_t const next = instruction.address + instruction.length;
      if (mnemonic[0] == 'j' || mnemonic.substr(0, 4) == "loop" || mnemonic == "xbegin") {
        if (!instruction.hasTarget) {
          return true;  // indirect
        }
        pending.push_back(instruction.target);
        // Any other jump may fall through, so both ways are searched.
        if (mnemonic != "jmp" && mnemonic != "jmpq") {
          pending.push_back(next);
        }
        continue;
      }
      if (isCall(mnemonic)) {
        if (!callsOneOf(index, plain_)) {
          return true;  // it may unwind to a handler that reads it, or never return
        }
        // The callee is not searched: the ABI has it give callee-saved registers back unchanged,
        // so the old value is still there at the next instruction.
        pending.push_back(next);
        continue;
      }
      // One read settles the whole search, while a write ends just this path, by adding nothing to
      // pending, and leaves the others to go on.
      switch (effectOn(instruction, reg)) {
        case Effect::reads:
          return true;
        case Effect::writes:
          break;
        case Effect::passes:
          pending.push_back(next);
          break;
      }
    }
    return false;
  }

 private:
  ReturnsPlainly plain_;
  std::vector<Instruction> instructions_;
  std::vector<std::uint32_t> seen_;  // the search that last met each instruction
  std::uint32_t search_ = 0;
};

}  // namespace

// A return address missing from the result has no register known to be dead. The keys are
// addresses as the disassembly prints them.
std::unordered_map<std::uint64_t, std::uint8_t> deadAfterCalls(std::string_view disassembly,
                                                               ReturnsPlainly const& plain,
                                                               ReturnsPlainly const& answered) {
  Code code(disassembly, plain);
  std::unordered_map<std::uint64_t, std::uint8_t> dead;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (!code.callsOneOf(i, answered) || !code.callsOneOf(i, plain)) {
      continue;
    }
    std::uint64_t const returnAddress = code[i].address + code[i].length;
    std::uint8_t mask = 0;
    for (unsigned reg = 0; reg < registerCount; ++reg) {
      if (!code.mayRead(returnAddress, static_cast<Register>(reg))) {
        // With r14 (1) and rbx (4) dead, the mask is 2 | 16 = 18.
        mask = static_cast<std::uint8_t>(mask | 1u << reg);
      }
    }
    if (mask != 0) {
      dead[returnAddress] = mask;
    }
  }
  return dead;
}

}  // namespace liveness

}  // namespace race_simulation
