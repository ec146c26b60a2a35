// The options as a table, one line each: what value an option takes, which option it needs,
// whether it chooses what race-explore does (no two such combine), and where its value goes.
// The reading is the same for all: one message on one line, in this program's words.
#include "explore/cli/command_line.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/printable.h"
#include "common/whole_number.h"

using common::readWholeNumber;
using common::shortened;

namespace race_explore {

namespace {

// The kind of value an option takes. The bounds are inclusive and count only for `number`; the
// other kinds leave them at 0 and nothing reads them.
struct Value {
  enum Kind { none, number, schedule, path, file } kind;
  std::uint64_t lowest;
  std::uint64_t highest;

  // Worded to end both "--port must be ..." and "--port needs ...", so a missing number and a bad
  // one tell the user the same range: "a whole number from 0 to 65535".
  std::string described() const {
    switch (kind) {
      case number:
        return "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
      case schedule:
        return "a schedule";
      case path:
        return "a path";
      case file:
        return "a file name";
      case none:
        break;
    }
    return "no value";
  }
};

constexpr Value flag{Value::none, 0, 0};
constexpr Value wholeNumber(std::uint64_t lowest, std::uint64_t highest) {
  return Value{Value::number, lowest, highest};
}
constexpr Value text(Value::Kind kind) { return Value{kind, 0, 0}; }

using Store = void (*)(Settings&, std::string const& text, std::uint64_t number);

// One row of the table. `needs` is a single option name, `excludes` a list of names separated by
// single spaces. `store` runs only once the value has passed its check; it gets the number 0 for a
// value that is not a number, and an empty text for a flag.
struct Option {
  char const* name;
  Value value;
  char const* needs;     // the option it works with, if any
  char const* excludes;  // options it cannot be used with, besides other modes
  bool choosesMode;
  Store store;
};

// The cast loses nothing as long as the row's upper bound fits the target type, as 65535 fits an
// int for --port. Raising a bound in the table means checking the type here too.
template <class Number>
Number as(std::uint64_t number) {
  return static_cast<Number>(number);
}

// The order of rows shows in messages: the combination check walks the table, not the command
// line, and of two equally near names the earlier is suggested. --max-preemptions counts as
// choosing a mode although it stores none, which keeps it from being combined with --replay,
// --observe, --serve or --html. --help and --version need no such mark, as they are settled before
// combinations are checked.
Option const options[] = {
    {"--max-preemptions", wholeNumber(0, 1000), nullptr, nullptr, true,
     [](Settings& s, std::string const&, std::uint64_t n) { s.maxPreemptions = as<int>(n); }},
    {"--threads", wholeNumber(1, 1024), nullptr, nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t n) { s.threads = as<unsigned>(n); }},
    {"--memory", wholeNumber(16, 1 << 24), nullptr, nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t n) { s.memoryMegabytes = n; }},
    {"--progress", flag, nullptr, nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t) { s.progress = true; }},
    {"--replay", text(Value::schedule), nullptr, nullptr, true,
     [](Settings& s, std::string const& t, std::uint64_t) {
       s.mode = Mode::replay, s.schedule = t;
     }},
    {"--real", flag, "--replay", nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t) { s.realThreads = true; }},
    {"--observe", wholeNumber(1, 100000), nullptr, nullptr, true,
     [](Settings& s, std::string const&, std::uint64_t n) {
       s.mode = Mode::observe, s.observeRuns = as<int>(n);
     }},
    {"--noise", flag, "--observe", nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t) { s.noise = true; }},
    {"--seed", wholeNumber(0, 999999999999999999), "--noise", nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t n) { s.seedGiven = true, s.seed = n; }},
    {"--program", text(Value::path), "--observe", nullptr, false,
     [](Settings& s, std::string const& t, std::uint64_t) { s.program = t; }},
    {"--timeout", wholeNumber(1, 3600), "--observe", nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t n) { s.timeoutSeconds = as<int>(n); }},
    {"--json", flag, nullptr, "--serve --html", false,
     [](Settings& s, std::string const&, std::uint64_t) { s.json = true; }},
    {"--serve", flag, nullptr, nullptr, true,
     [](Settings& s, std::string const&, std::uint64_t) { s.mode = Mode::serve; }},
    {"--port", wholeNumber(0, 65535), "--serve", nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t n) { s.port = as<int>(n); }},
    {"--html", text(Value::file), nullptr, nullptr, true,
     [](Settings& s, std::string const& t, std::uint64_t) { s.mode = Mode::html, s.htmlFile = t; }},
    {"--workers", text(Value::path), nullptr, nullptr, false,
     [](Settings& s, std::string const& t, std::uint64_t) { s.workers = t; }},
    {"--version", flag, nullptr, nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t) { s.mode = Mode::version; }},
    {"--help", flag, nullptr, nullptr, false,
     [](Settings& s, std::string const&, std::uint64_t) { s.mode = Mode::help; }},
};

// Exact names only, with -h as another spelling of --help. The result points into the static
// table, so it stays valid; null means no such option.
Option const* find(std::string const& name) {
  std::string const wanted = name == "-h" ? "--help" : name;
  for (Option const& option : options) {
    if (wanted == option.name) {
      return &option;
    }
  }
  return nullptr;
}

// The fewest single-character insertions, deletions and replacements that turn `a` into `b`,
// worked out with one row of the usual table: "--sed" to "--seed" is 1. After round i, row[j] is
// the distance from the first i characters of `a` to the first j of `b`.
std::size_t editDistance(std::string const& a, std::string const& b) {
  std::vector<std::size_t> row(b.size() + 1);
  // From an empty text, the first j characters of `b` take j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous round's value for j - 1, which the row itself has already
    // overwritten when column j needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t const above = row[j];
      // The cheapest of deleting a character of `a`, inserting one of `b`, or replacing one by the
      // other, which is free when they are equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option the user most likely meant: one it begins, or one a slip or two away.
std::string nearest(std::string const& typed) {
  // Missing dashes are supplied before comparing, so "seed" and "-seed" are both looked up as
  // "--seed" and do not use up the allowed distance.
  std::string const dashed = typed.compare(0, 2, "--") == 0 ? typed
                             : typed[0] == '-'              ? "-" + typed
                                                            : "--" + typed;
  std::string best;
  // One more than the largest distance accepted: the comparison below is strict, so only 1 or 2
  // gives a suggestion.
  std::size_t bestDistance = 3;
  for (Option const& option : options) {
    std::string const name = option.name;
    // A beginning counts as one slip however much is missing, but only with at least two
    // characters after the dashes, since a single letter says too little. "--pro" begins both
    // --progress and --program; both get 1, and the earlier row, --progress, stays the best.
    std::size_t const distance = name.compare(0, dashed.size(), dashed) == 0 && dashed.size() > 3
                                     ? 1
                                     : editDistance(dashed, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best.empty() ? " (see race-explore --help)" : " (did you mean " + best + "?)";
}

// Checks the value against the option's kind and only then lets the row's `store` write to the
// settings, so a refused value changes nothing. "--port 70000" stops here with "--port must be a
// whole number from 0 to 65535".
bool storeValue(Option const& option, std::string const& value, Settings& settings,
                std::string& error) {
  std::uint64_t number = 0;
  if (option.value.kind == Value::number &&
      !readWholeNumber(value, option.value.lowest, option.value.highest, number)) {
    error = std::string(option.name) + " must be " + option.value.described();
    return false;
  }
  // An empty schedule is let through, because it is a valid one: the usual order. An empty path or
  // file name is refused.
  if ((option.value.kind == Value::path || option.value.kind == Value::file) && value.empty()) {
    error = std::string(option.name) + " needs " + option.value.described() + ", not an empty one";
    return false;
  }
  option.store(settings, value, number);
  return true;
}

// One argument, with the next one as its value where it takes one; `next` moves past both.
bool readArgument(int argc, char const* const* argv, int& next, std::set<std::string>& given,
                  Settings& settings, std::string& error) {
  // The caller guarantees that `next` is below `argc`.
  std::string const argument = argv[next++];
  // Only an argument with two dashes is split, and at its first '=', so a value may contain
  // further ones: "--html=a=b" gives the file name "a=b". Without a split, `equals` is npos and
  // the whole argument is the name.
  std::string::size_type const equals =
      argument.compare(0, 2, "--") == 0 ? argument.find('=') : std::string::npos;
  std::string const name = argument.substr(0, equals);
  Option const* const option = find(name);
  if (option == nullptr) {
    std::string const what = argument[0] == '-' ? "unknown option " : "unexpected argument ";
    std::string const hint = nearest(name);
    // One line of 80 columns holds "race-explore: " and this message.
    long const room = 66 - static_cast<long>(what.size() + hint.size());
    // With "unknown option " and the hint for --seed, 28 columns are left for the name. The lower
    // bound of 10 keeps a long hint from making the room negative, which the cast would turn into
    // a huge size.
    error = what + shortened(name, static_cast<std::size_t>(std::max(room, 10L))) + hint;
    return false;
  }
  // The table's name is recorded, not the typed one, so -h followed by --help is also a
  // repetition. The later checks look names up in this set in the same spelling.
  if (!given.insert(option->name).second) {
    error = std::string(option->name) + " was given twice";
    return false;
  }
  // Any '=' after a flag is an error, even with nothing behind it, as in "--json=".
  if (option->value.kind == Value::none) {
    error = equals == std::string::npos ? "" : std::string(option->name) + " takes no value";
    return error.empty() && storeValue(*option, "", settings, error);
  }
  // An attached value is taken as it stands, even when it is empty or spelled like an option.
  // "--html=--json" therefore names a file "--json", which the separate form below refuses.
  if (equals != std::string::npos) {
    return storeValue(*option, argument.substr(equals + 1), settings, error);
  }
  // An option's name is not swallowed as a value: "--replay --real" reports that --replay needs a
  // schedule. Other text with a dash goes on to the value check, so "--port -5" gets the message
  // with the range. The test against `argc` must come first, as it guards the read of argv[next].
  if (next == argc || find(argv[next]) != nullptr) {
    error = std::string(option->name) + " needs " + option->value.described();
    return false;
  }
  return storeValue(*option, argv[next++], settings, error);
}

// That each option given has what it needs and nothing it cannot be used with.
bool checkCombination(std::set<std::string> const& given, std::string& error) {
  // The name of the mode-choosing option met so far, in table order; null until there is one.
  char const* mode = nullptr;
  for (Option const& option : options) {
    if (given.count(option.name) == 0) {
      continue;
    }
    // Needs form chains: --seed needs --noise, which needs --observe. Each given option is checked
    // for its own need alone, which covers the whole chain. With "--noise --seed 1", the row of
    // --noise comes first and its missing --observe is what gets reported.
    if (option.needs != nullptr && given.count(option.needs) == 0) {
      error = std::string(option.name) + " requires " + option.needs;
      return false;
    }
    for (Option const& other : options) {
      // Spaces around both the list and the name make this a match of whole names, so an option
      // whose name merely begins another one in the list is not taken for it.
      bool const excluded =
          option.excludes != nullptr &&
          (std::string(" ") + option.excludes + " ").find(std::string(" ") + other.name + " ") !=
              std::string::npos;
      // An exclusion needs to stand in only one of the two rows: every given option is visited, so
      // --json with --serve is caught whichever was typed first.
      if (excluded && given.count(other.name) != 0) {
        error = std::string(option.name) + " cannot be used with " + other.name;
        return false;
      }
    }
    // The message names the later row first: --replay and --serve together give "--serve cannot be
    // used with --replay" in either order of typing.
    if (option.choosesMode && mode != nullptr) {
      error = std::string(option.name) + " cannot be used with " + mode;
      return false;
    }
    mode = option.choosesMode ? option.name : mode;
  }
  return true;
}

}  // namespace

// Reads every argument first, then checks how they combine, because an option may come before the
// one it needs. On false, `error` holds the message and `settings` may already have taken the
// values of earlier arguments, so the caller should not go on with them.
bool parseCommandLine(int argc, char const* const* argv, Settings& settings, std::string& error) {
  std::set<std::string> given;
  // Starts behind the program's name. The loop has no step of its own, since readArgument moves
  // `next` by one or two.
  for (int next = 1; next < argc;) {
    if (!readArgument(argc, argv, next, given, settings, error)) {
      return false;
    }
  }
  // Help wins over version in either order, overriding whatever mode was stored last. Both skip
  // the combination check, so "--help --seed 1" still gives help, but an unknown option or a bad
  // value anywhere on the line has already failed above.
  if (given.count("--help") != 0 || given.count("--version") != 0) {
    settings.mode = given.count("--help") != 0 ? Mode::help : Mode::version;
    return true;
  }
  return checkCombination(given, error);
}

// The text is written by hand and not made from the table: a new option, a changed range such as 1
// to 100000 for --observe, or a changed rule on combinations has to be entered in both places. The
// raw string starts right at "Usage" and ends with a line break, so it can be printed without
// adding one.
std::string helpText() {
  return R"(Usage: race-explore [OPTIONS]

Runs race-demo's own workers, or those of a worker file of yours, under a
scheduler that decides every interleaving, explores them all, and prints the
catalogue of every block the workers can print and every deadlock they can
reach, each with the fewest preemptions that reach it and a schedule that does.

Options:
  --workers FILE       explore the workers of FILE, a worker file of the same
                       shape as race-demo's src/workers.cpp, in every mode below
                       (default: race-demo's own); it is compiled as
                       race-explore was, and kept in ~/.cache/race-explore
  --max-preemptions K  explore only schedules with at most K preemptions
                       (0 to 1000)
  --threads N          search on N threads (1 to 1024; default: one for each
                       core); the catalogue is the same for any N
  --memory MB          stop the search once it takes more than MB megabytes
                       (default: half of the machine's memory) and print what
                       it proved: the catalogue complete up to a preemption
                       bound, which it names
  --progress           show the search's progress on standard error, even when
                       it is not a terminal (on a terminal it shows after 1 s)
  --replay SCHEDULE    run one schedule and explain it step by step
  --real               with --replay, run it on real threads that take turns as
                       the schedule says, and compare with the simulation
  --observe N          run the real race-demo (built from FILE, with --workers)
                       N times (1 to 100000) and compare the blocks it prints
                       with the catalogue; a run fails if it leaves a process
                       running or prints more than race-demo can
  --noise              with --observe, run race-demo-noisy: race-demo's own
                       code on real threads with noise at each step
  --seed S             with --noise, the first run's seed; run i has S+i-1
                       (default: from the clock)
  --program PATH       the race-demo (or race-demo-noisy) that --observe runs
                       (default: the one beside race-explore)
  --timeout SECONDS    with --observe, a run that takes longer has failed
                       (1 to 3600; default 10)
  --json               print JSON, for scripts
  --serve              serve the page, where you are the scheduler, and its
                       API on http://127.0.0.1:8737/ until interrupted; the
                       API answers only requests with the header Race-Explore
  --port N             the port for --serve (0 to 65535; 0 takes a free one)
  --html FILE          write the page to FILE, to be opened with no server:
                       the catalogue, the goals and every block's schedule
  --version            print the version
  -h, --help           print this help

Schedules:
  A schedule names, for each point at which more than one worker can go on,
  the worker that makes the next step, by its number: 1 to 4 (workers 1 and 2
  are race-demo's; a thread that a worker starts is numbered next). "2*30"
  stands for thirty 2s, and spaces or commas may separate the steps: "1*8 2*5
  1" is eight 1s, five 2s and a 1. When the schedule runs out, the run goes on
  without preemption. The empty schedule "" is the usual order: worker 1
  sleeps, worker 2 makes all its passes, then worker 1 makes its own.

Exit status:
  0  done
  1  a real run failed or printed a block outside the catalogue, real threads
     did other than the simulation, standard output could not be written, or
     the work itself failed
  2  a usage error: an unknown option, a bad number, a malformed schedule or
     one the run cannot follow; or a worker file that does not compile or
     does what race-explore cannot follow exactly
  3  the search stopped at its memory budget: the catalogue printed is complete
     only up to the preemption bound it names
  130, 143  ended by SIGINT or SIGTERM: --observe ends the run in progress and
     all it started, and reports what the runs before it printed; a search
     prints what it proved, as at its memory budget; a build of a worker file
     is ended with all it started, and nothing of it is kept

Examples:
  race-explore --replay "1*8 2*5 1"
  race-explore --observe 1000 --noise --seed 1
  race-explore --workers my_workers.cpp --serve
)";
}

}  // namespace race_explore
