/*
 * Writes the results of a search, of a replay and of a comparison with real runs to a stream as
 * text for a person. Each of the three printers reads its finished result and changes nothing in
 * it, so they can be called in any order. They share the helpers that name the text pieces and
 * word the two accesses of a race, and they hand long sentences to the wrapping functions together
 * with the column already reached. What persists between the helpers is the stream and its
 * formatting flags, so code that switches to left alignment for a column switches back to right
 * for the numbers that follow.
 */
#include "explore/report/text_report.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "explore/report/text_layout.h"

using race_model::abbreviated;
using race_model::Choices;
using race_model::describeCrash;
using race_model::describeDeadlock;
using race_model::describeEndless;
using race_model::formatSchedule;
using race_model::quotedText;
using race_model::TextPiece;
using race_observe::BlockCount;
using race_observe::cataloguedSeen;
using race_observe::Observation;
using race_observe::outsideCatalogue;
using race_replay::Action;
using race_replay::actionName;
using race_replay::Replay;
using race_replay::replay;
using race_replay::TraceStep;
using race_search::CatalogueEntry;
using race_search::CrashEntry;
using race_search::DeadlockEntry;
using race_search::EndlessEntry;
using race_search::Exploration;
using race_search::isCatalogued;
using race_simulation::AccessKind;

namespace race_report {

namespace {

std::string quotedSchedule(Choices const& schedule) {
  return "\"" + formatSchedule(schedule) + "\"";
}

// The set iterates in ascending order, so lengths 6, 0 and 3 come out as "0 3 6"; an empty set
// gives an empty text.
std::string lengthsText(std::set<std::size_t> const& lengths) {
  std::string text;
  for (std::size_t length : lengths) {
    text += (text.empty() ? "" : " ") + std::to_string(length);
  }
  return text;
}

// Measures the blocks in their abbreviated form, the one the table prints, and never returns less
// than 17, which is also the answer for an empty catalogue.
std::size_t widestBlock(Exploration const& exploration) {
  std::size_t widest = 17;
  for (CatalogueEntry const& entry : exploration.blocks) {
    widest = std::max(widest, abbreviated(entry.block, exploration.pieces).size());
  }
  return widest;
}

// One schedule and what it leads to, as the deadlocks, crashes and endless runs are listed.
void printReached(std::ostream& out, Choices const& schedule, int minPreemptions,
                  std::string const& what) {
  // The literal ends with a line break and four blanks, so the description starts at column 4 and
  // its further lines are indented to match. Change the blanks and both arguments together.
  out << "  " << quotedSchedule(schedule) << ", "
      << counted(static_cast<std::size_t>(minPreemptions), "preemption", "preemptions") << ":\n    "
      << wrapText(what, 4, 4) << "\n";
}

void printDeadlocks(std::ostream& out, Exploration const& exploration) {
  if (exploration.deadlocks.empty()) {
    // A negative maxPreemptions means that the search had no bound. From 0 upwards the claim holds
    // only for schedules within that bound, and the sentence has to say so.
    out << "No deadlock can happen" << (exploration.maxPreemptions >= 0 ? " within the bound" : "")
        << ".\n";
    return;
  }
  out << counted(exploration.deadlocks.size(), "deadlock", "deadlocks")
      << ", where no worker can ever go on:\n";
  for (DeadlockEntry const& entry : exploration.deadlocks) {
    printReached(out, entry.schedule, entry.minPreemptions, describeDeadlock(entry.workers));
  }
}

// Crashes and endless runs are said only where one can happen: the usual case is none.
void printCrashes(std::ostream& out, Exploration const& exploration) {
  // Each list ends with a blank line of its own, so that nothing, not even an empty line, appears
  // when there is neither a crash nor an endless run.
  if (!exploration.crashes.empty()) {
    out << counted(exploration.crashes.size(), "crash", "crashes")
        << ", where a worker's code ends the whole process:\n";
    for (CrashEntry const& entry : exploration.crashes) {
      printReached(out, entry.schedule, entry.minPreemptions, describeCrash(entry.crash));
    }
    out << "\n";
  }
  if (!exploration.endless.empty()) {
    out << counted(exploration.endless.size(), "run that never ends", "runs that never end")
        << ":\n";
    for (EndlessEntry const& entry : exploration.endless) {
      printReached(out, entry.schedule, entry.minPreemptions, describeEndless(entry.run));
    }
    out << "\n";
  }
}

// Finishes the line that printCatalogue began with the number of distinct blocks, hence the
// leading semicolon. The first pass finds the largest minPreemptions, the second gathers the
// blocks that have it: for counts 0, 2 and 2, the last two are named. The catalogue must hold at
// least one block, because back() on an empty vector is undefined.
void printHardest(std::ostream& out, Exploration const& exploration) {
  int most = 0;
  for (CatalogueEntry const& entry : exploration.blocks) {
    most = std::max(most, entry.minPreemptions);
  }
  std::vector<std::string> hardest;
  for (CatalogueEntry const& entry : exploration.blocks) {
    if (entry.minPreemptions == most) {
      // Block and semicolon form one word for wrapWords, so a line can break between two blocks
      // but never just before the semicolon. The last one is taken off after the loop.
      hardest.push_back(abbreviated(entry.block, exploration.pieces) + ";");
    }
  }
  hardest.back().pop_back();
  out << "; the most preemptions any of them needs is " << most << ", by:\n  "
      << wrapWords(hardest, 2, 2) << "\n";
}

// "worker 1 reads at line 16, worker 2 writes at line 25"
std::string racingAccesses(races::RacePair const& pair) {
  auto const side = [](races::RaceAccess const& access) {
    return "worker " + std::to_string(access.worker) +
           (access.kind == AccessKind::write ? " writes" : " reads") +
           (access.line > 0 ? " at line " + std::to_string(access.line) : "");
  };
  return side(pair.first) + ", " + side(pair.second);
}

// Each race as its two accesses, then a schedule that reaches both.
std::string raceLine(races::DataRaceEntry const& entry) {
  return racingAccesses(entry.accesses) + ": " + quotedSchedule(entry.schedule) + ", " +
         counted(static_cast<std::size_t>(entry.minPreemptions), "preemption", "preemptions");
}

// Called only when stepsRunWhole() holds. It comes before the list of blocks because its last
// paragraph limits what that list means.
void printDataRaces(std::ostream& out, Exploration const& exploration) {
  out << wrapText(counted(exploration.dataRaces.size(), "data race", "data races") + " can happen" +
                      (exploration.maxPreemptions >= 0 ? " within the bound" : "") +
                      ": two workers touch the same shared memory, at least one of them "
                      "writes, and neither the lock nor a thread's start or a wait for it "
                      "orders the two. In C++ that is undefined behaviour: there the real "
                      "program may print anything, or crash. This is why race-demo takes the "
                      "lock around each single operation on the string.",
                  0, 0)
      << "\n";
  // The first line of an entry starts at column 2, after the two blanks written here; its further
  // lines are indented to 4, so that the start of each race stands out.
  for (races::DataRaceEntry const& entry : exploration.dataRaces) {
    out << "  " << wrapText(raceLine(entry), 2, 4) << "\n";
  }
  out << wrapText(
             "So the blocks below are those of the program with each step between two "
             "points of choice run whole, not all that the real program may print.",
             0, 0)
      << "\n\n";
}

}  // namespace

// Gives a line such as A = "abc": what worker 1 appends, for a piece labelled A; without the
// appended flag the line says that the worker starts the string with it.
std::string legendOf(std::vector<TextPiece> const& pieces) {
  std::string legend;
  for (TextPiece const& piece : pieces) {
    std::string const line = piece.label + " = \"" + quotedText(piece.text) + "\": what worker " +
                             std::to_string(piece.worker) +
                             (piece.appended ? " appends" : " starts the string with");
    // A line that fits is kept as it is: wrapText splits at whitespace and joins with single
    // blanks, which would alter a run of blanks inside the quoted text.
    legend += (line.size() <= terminalWidth ? line : wrapText(line, 0, 6)) + "\n";
  }
  return legend;
}

// A search that stopped early says first what it proved.
void printStop(std::ostream& out, Exploration const& exploration) {
  if (exploration.stopped == Exploration::Stop::none) {
    return;
  }
  std::string const why = exploration.stopped == Exploration::Stop::memory
                              ? "The search stopped at its memory budget (--memory)"
                              : "The search was interrupted";
  // A negative completeUpToPreemptions means that not even the schedules without preemption were
  // all followed, so nothing can be promised. With 1, the text promises completeness for at most 1
  // preemption and warns about everything past that.
  std::string const proved =
      exploration.completeUpToPreemptions < 0
          ? "nothing below is complete: schedules of no preemption were not all searched"
          : "what follows is complete for schedules of at most " +
                counted(static_cast<std::size_t>(exploration.completeUpToPreemptions), "preemption",
                        "preemptions") +
                "; past that, blocks and outcomes may be missing";
  out << wrapText(why + " after " + std::to_string(exploration.states) + " states, with " +
                      std::to_string(exploration.choicesLeft) +
                      " states whose choices it had still to follow: " + proved + ".",
                  0, 0)
      << "\n\n";
}

// What limits the catalogue comes before it: an early stop, then data races, then crashes and
// endless runs. The table of blocks, the deadlocks and the figures of the search follow.
void printCatalogue(std::ostream& out, Exploration const& exploration, std::string const& file) {
  printStop(out, exploration);
  // The same test decides the sentence near the end that no data race can happen, so a report
  // holds either the list of races or that denial, never both.
  if (exploration.stepsRunWhole()) {
    printDataRaces(out, exploration);
  }
  printCrashes(out, exploration);
  out << wrapText("Every block that the workers of " + file + " can print" +
                      (exploration.maxPreemptions < 0
                           ? std::string()
                           : " with at most " +
                                 counted(static_cast<std::size_t>(exploration.maxPreemptions),
                                         "preemption", "preemptions")),
                  0, 0)
      << "\n"
      << legendOf(exploration.pieces);
  // Blocks up to 44 wide share a line with their schedule, since 44 + 36 = 80. The other columns
  // and gaps take 6 + 2 + 11 + 2 + 2 = 23 of the 36, which leaves 13 for the quoted schedule; a
  // longer schedule is not wrapped.
  std::size_t const width = widestBlock(exploration);
  // A block that no piece names (one torn by a data race, say) can be wider than a line:
  // then each block stands on lines of its own below its length, preemptions and schedule.
  bool const fits = width + 36 <= terminalWidth;
  // Left alignment stays set on the stream until it is changed, while setw holds for one item
  // only. So the heading ends by restoring right alignment, which the number columns in the loop
  // rely on.
  out << "\nlength  preemptions  " << std::left << std::setw(fits ? static_cast<int>(width) : 0)
      << (fits ? "block" : "schedule") << (fits ? "  schedule\n" : "\n") << std::right;
  for (CatalogueEntry const& entry : exploration.blocks) {
    std::string const block = abbreviated(entry.block, exploration.pieces);
    out << std::setw(6) << entry.block.size() << "  " << std::setw(11) << entry.minPreemptions
        << "  ";
    if (fits) {
      out << std::left << std::setw(static_cast<int>(width)) << block << "  " << std::right
          << quotedSchedule(entry.schedule) << "\n";
    } else {
      out << quotedSchedule(entry.schedule) << "\n    " << wrapText(block, 4, 4) << "\n";
    }
  }
  out << "\n" << counted(exploration.blocks.size(), "distinct block", "distinct blocks");
  // With no block the line ends here, as printHardest must not be called on an empty catalogue.
  if (exploration.blocks.empty()) {
    out << "\n";
  } else {
    printHardest(out, exploration);
  }
  printDeadlocks(out, exploration);
  if (!exploration.stepsRunWhole()) {
    out << "No data race can happen" << (exploration.maxPreemptions >= 0 ? " within the bound" : "")
        << ".\n";
  }
  std::ostringstream work;
  work << exploration.states << " distinct states explored; "
       << counted(exploration.stepsRun, "step", "steps") << " made by the workers' own code, "
       << exploration.stepsFromMemo << " taken from what those showed";
  // The fixed notation and the precisions stay in this local stream; set on the caller's stream
  // they would outlast the report. The precision changes on the way: three decimals for seconds,
  // none for the rate, one for the memory.
  std::ostringstream speed;
  speed << "explored in " << std::fixed << std::setprecision(3) << exploration.seconds << " s ("
        << std::setprecision(0)
        << (exploration.seconds > 0 ? static_cast<double>(exploration.states) / exploration.seconds
                                    : 0.0)
        << " states per second) on " << counted(exploration.threads, "thread", "threads")
        << "; peak memory " << std::setprecision(1)
        << static_cast<double>(exploration.peakBytes) / (1024 * 1024) << " MB";
  out << wrapText(work.str(), 0, 0) << "\n"
      << "string lengths reached: " << lengthsText(exploration.lengths) << "\n"
      << wrapText(speed.str(), 0, 0) << "\n";
}

namespace {

// The columns of a trace line; the note starts where the text column ends.
const std::size_t noteColumn = 50;

// The note of a step, with the data races it completes first.
std::string noteOf(TraceStep const& step) {
  // Races come before the step's own note, and each sentence ends with a blank so that the parts
  // can simply be joined. A step with neither gives an empty text, which traceLine tests for.
  std::string note;
  for (races::RacePair const& pair : step.dataRaces) {
    note += "DATA RACE: " + racingAccesses(pair) + ", and nothing orders the two. ";
  }
  // Here `first` is the worker that would have to go on before the step ends, and `second` is the
  // pair of accesses that would then race.
  for (auto const& beside : step.dataRacesBeside) {
    note += "DATA RACE if worker " + std::to_string(beside.first) +
            " goes on before this step ends: " + racingAccesses(beside.second) +
            ", and nothing orders the two. ";
  }
  return note + step.note;
}

// A text wider than its column (one that no piece names, as a data race can make) stands on
// lines of its own below the step's.
const std::size_t textColumnWidth = 15;

// Lays out one step: the fixed columns first, then the note, and last any text too wide for its
// column, on lines below.
std::string traceLine(TraceStep const& step, std::vector<TextPiece> const& pieces) {
  std::string length = std::to_string(step.lengthBefore);
  // A step that changes the length from 3 to 6 shows "3->6"; one that leaves it at 3 shows just
  // "3".
  if (step.lengthAfter != step.lengthBefore) {
    length += "->" + std::to_string(step.lengthAfter);
  }
  std::string const shown = step.text.empty() ? "" : abbreviated(step.text, pieces);
  bool const wide = shown.size() > textColumnWidth;
  std::ostringstream line;
  // The widths and gaps add up to noteColumn: 5 + 3 + 6 + 2 + 6 + 2 + 7 + 2 + 15 + 2 = 50.
  // Changing one of them means changing that constant and the heading in printReplay too, or the
  // wrapped notes no longer line up.
  line << std::setw(5) << step.number << (step.preemption ? " * " : "   ") << std::setw(6)
       << step.worker << "  " << std::left << std::setw(6) << actionName(step.action) << "  "
       << std::setw(7) << length << "  " << std::setw(static_cast<int>(textColumnWidth))
       << (wide ? "" : shown) << "  ";
  std::string text = line.str();
  std::string const note = noteOf(step);
  if (note.empty()) {
    // Without a note the padding of the last columns would be left as trailing blanks. The step
    // number is always there, so the search finds a character to stop at.
    text.erase(text.find_last_not_of(' ') + 1);
  } else {
    // The note starts at column 50 and its further lines return there, which leaves it 30 columns
    // a line.
    text += wrapText(note, noteColumn, noteColumn);
  }
  return wide ? text + "\n        " + wrapText(shown, 8, 8) : text;
}

bool anyPreemption(Replay const& replay) {
  return std::any_of(replay.trace.begin(), replay.trace.end(),
                     [](TraceStep const& step) { return step.preemption; });
}

// The schedule is shown as it was written; the normalised form is added only where the two differ.
// The star is explained only if some step in the trace carries one.
void printScheduleLine(std::ostream& out, Replay const& replay) {
  std::string const normalised = formatSchedule(replay.schedule);
  out << "Schedule \"" << replay.written << "\"";
  if (replay.written != normalised) {
    out << ", normalised \"" << normalised << "\"";
  }
  out << ": " << counted(static_cast<std::size_t>(replay.preemptions), "preemption", "preemptions")
      << (anyPreemption(replay) ? ", marked *" : "")
      << (replay.onRealThreads ? ", on real threads" : "") << "\n";
}

}  // namespace

// Prints the schedule and the legend, then the trace, then how the run ended, and at last the
// printed blocks gathered from the same trace.
void printReplay(std::ostream& out, Replay const& replay) {
  printScheduleLine(out, replay);
  if (replay.onRealThreads) {
    out << "(each worker on an OS thread of its own; they take turns as the schedule says)\n";
  }
  out << legendOf(replay.pieces);
  // These races belong to no step of the trace, so they are told before the table instead of in a
  // note.
  for (races::RacePair const& pair : replay.startRaces) {
    out << wrapText("DATA RACE as the workers begin: " + racingAccesses(pair) +
                        ", and nothing orders the two.",
                    0, 2)
        << "\n";
  }
  out << "\n step   worker  action  length   text             note\n";
  for (TraceStep const& step : replay.trace) {
    out << traceLine(step, replay.pieces) << "\n";
  }
  // The deadlock and the other ending are tested separately, and neither stops the report: the
  // blocks printed up to that point are still listed.
  if (replay.deadlocked) {
    out << "\n"
        << wrapText("Deadlock: " + describeDeadlock(replay.stuck) + ". No worker can go on.", 0, 0)
        << "\n";
  }
  if (!replay.ending.empty()) {
    out << "\n" << wrapText("The run ends otherwise: " + replay.ending + ".", 0, 0) << "\n";
  }
  out << "\nBlocks printed:\n";
  int number = 0;
  // A second pass over the trace picks out the print steps, so the blocks are numbered from 1 in
  // the order in which they were printed. The size is that of the full text, not of its
  // abbreviation.
  for (TraceStep const& step : replay.trace) {
    if (step.action == Action::print) {
      std::ostringstream line;
      line << std::setw(3) << ++number << ". " << std::setw(2) << step.text.size()
           << " characters, by worker " << step.worker << ": "
           << abbreviated(step.text, replay.pieces);
      out << wrapText(line.str(), 0, 6) << "\n";
    }
  }
  if (replay.onRealThreads) {
    out << "\n"
        << wrapText(replay.matchesSimulation
                        ? "The real threads did exactly what the simulation does: " +
                              counted(replay.output.size(), "character", "characters") + " printed."
                        : "The real threads did something else than the simulation does: "
                          "the simulation does not tell the truth here.",
                    0, 0)
        << "\n";
  }
}

namespace {

// Both forms share the sentence about the blocks. The plain one goes on along the same line, so it
// needs a leading blank; the noisy one has ended its line after the seeds. Ten runs from seed 5
// are given as seeds 5 to 14.
void printObservationHead(std::ostream& out, Observation const& observation,
                          Exploration const& catalogue, std::size_t distinct) {
  std::size_t const runs = static_cast<std::size_t>(observation.runs);
  if (!observation.noise) {
    out << "race-demo ran " << counted(runs, "time", "times");
  } else {
    out << "race-demo-noisy ran " << counted(runs, "time", "times") << " (seeds "
        << observation.firstSeed << " to " << observation.firstSeed + runs - 1 << ")\n";
  }
  out << (observation.noise ? "and printed " : " and printed ")
      << counted(static_cast<std::size_t>(observation.blocksPrinted()), "block", "blocks") << ", "
      << distinct << " of them distinct\n";
  if (observation.noise) {
    out << "seen " << cataloguedSeen(observation, catalogue) << " of " << catalogue.blocks.size()
        << " blocks\n"
        << wrapText(
               "A seed repeats the noise that race-demo-noisy makes, not what the operating "
               "system makes of it: the same seed can print other blocks another time.",
               0, 0)
        << "\n";
  }
}

}  // namespace

// Prints the totals, a row for each distinct block, and then a verdict on whether the catalogue
// covers what was seen.
void printObservation(std::ostream& out, Observation const& observation,
                      Exploration const& catalogue) {
  std::vector<BlockCount> const seen = observation.byCount();
  printObservationHead(out, observation, catalogue, seen.size());
  // The heading matches the rows below: widths 7, 6 and 12 with two blanks after each, and 10 + 2
  // for the seed, a column that exists only for noisy runs.
  out << legendOf(catalogue.pieces) << "\nprinted  length  in catalogue  "
      << (observation.noise ? "seed        " : "") << "block\n";
  // Inside this loop the name `counted` is the row and hides the function that forms counted
  // nouns, so that function cannot be called by its plain name here.
  for (BlockCount const& counted : seen) {
    out << std::setw(7) << counted.count << "  " << std::setw(6) << counted.block.size() << "  "
        << std::left << std::setw(12) << (isCatalogued(catalogue, counted.block) ? "yes" : "NO")
        << "  ";
    if (observation.noise) {
      out << std::setw(10) << observation.seeds.at(counted.block) << "  ";
    }
    // Right alignment is restored before the block, so that the numbers of the next row line up
    // again.
    out << std::right << abbreviated(counted.block, catalogue.pieces) << "\n";
  }
  out << "\n";
  if (catalogue.stepsRunWhole()) {
    out << wrapText(
               "The workers of this file have data races: the catalogue is of the "
               "program with each step between two points of choice run whole, and the "
               "real program's behaviour is undefined, so it may print blocks outside "
               "it, or crash.",
               0, 0)
        << "\n";
  }
  int const outside = outsideCatalogue(observation, catalogue);
  // The common end of both verdicts, as in "1 block seen is not in the catalogue of 12 blocks."
  std::string const ofCatalogue =
      " of " + counted(catalogue.blocks.size(), "block", "blocks") + ".\n";
  if (!observation.problems.empty()) {
    out << wrapText(std::to_string(observation.problems.size()) + " of " +
                        counted(static_cast<std::size_t>(observation.runs), "run", "runs") +
                        " failed or wrote what race-demo cannot; they are listed on standard "
                        "error and left out of the counts.",
                    0, 0)
        << "\n";
  }
  // Blocks outside the catalogue are reported whether or not runs failed. That every block is
  // inside is said only when there were no problems; with failed runs left out of the counts and
  // none outside, no verdict is printed.
  if (outside != 0) {
    out << (outside == 1 ? "1 block seen is not in the catalogue"
                         : std::to_string(outside) + " blocks seen are not in the catalogue")
        << ofCatalogue;
  } else if (observation.problems.empty()) {
    out << "Every block seen is in the catalogue" << ofCatalogue;
  }
}

}  // namespace race_report
