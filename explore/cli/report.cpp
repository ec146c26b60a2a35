/*
 * Turns a search, a replay or a tally of real runs into text on the caller's stream, as aligned
 * columns or as indented JSON. The readable forms shorten blocks through one routine and print a
 * shared legend for its symbols, while the JSON carries the full text. The tally is judged against
 * a search's blocks, so that search must be finished first. Nothing is kept from one call to the
 * next.
 */
#include "report.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "demo_output.h"

namespace {

using Json = nlohmann::ordered_json;

// The letters and numbers here must agree with those that abbreviate builds. The doubled backslash
// prints a visible \n and keeps the legend's text on its line.
char const legend[] =
    "C1, C2: the creation texts \"\\nString created by thread1\" and \"...thread2\"; "
    "a1, a2: the addition texts \", added by thread1\" and \", added by thread2\"";

// Compares whole texts exactly, in a linear scan, because the catalogue is ordered by length first
// and not by text alone.
bool isCatalogued(Exploration const& exploration, std::string const& block) {
  return std::any_of(exploration.blocks.begin(), exploration.blocks.end(),
                     [&](CatalogueEntry const& entry) { return entry.block == block; });
}

// The set iterates in ascending order without duplicates, so lengths 44, 0 and 26 come out as "0
// 26 44".
std::string lengthsText(std::set<std::size_t> const& lengths) {
  std::string text;
  for (std::size_t length : lengths) {
    text += (text.empty() ? "" : " ") + std::to_string(length);
  }
  return text;
}

}  // namespace

// Reads the block from left to right, matching one of four known texts at each position and
// jumping past it. A creation text of thread1 followed by an addition text of thread2 gives "C1
// a2"; an empty block gives an empty string.
std::string abbreviate(std::string const& block) {
  std::string shortText;
  std::string::size_type position = 0;
  while (position < block.size()) {
    bool matched = false;
    for (int worker = 0; worker < 2 && !matched; ++worker) {
      for (auto const& piece : {std::make_pair(demo_output::creationTexts[worker], 'C'),
                                std::make_pair(demo_output::additionTexts[worker], 'a')}) {
        std::size_t const length = std::strlen(piece.first);
        // compare shortens its range at the end of the block, so a text cut off there is a
        // mismatch and not an out-of-range read.
        if (block.compare(position, length, piece.first) == 0) {
          shortText += (shortText.empty() ? "" : " ") + std::string(1, piece.second) +
                       std::to_string(worker + 1);
          position += length;
          matched = true;
          break;
        }
      }
    }
    // One unknown stretch discards the symbols gathered so far: the whole block is returned in
    // quotes, with its newlines as they are, so no part is silently dropped.
    if (!matched) {
      return "\"" + block + "\"";
    }
  }
  return shortText;
}

void printCatalogue(std::ostream& out, Exploration const& exploration) {
  out << "Every block that race-demo's two workers can print"
      << (exploration.maxPreemptions >= 0
              ? " with at most " + std::to_string(exploration.maxPreemptions) + " preemptions"
              : "")
      << "\n(" << legend << ")\n\n";
  out << "length  preemptions  block              schedule\n";
  int most = 0;
  for (CatalogueEntry const& entry : exploration.blocks) {
    // setw holds for one item only, but left and right persist, so right is restored before the
    // next row's numbers. A block wider than its column is not cut; it pushes the schedule along.
    out << std::setw(6) << entry.block.size() << "  " << std::setw(11) << entry.minPreemptions
        << "  " << std::left << std::setw(17) << abbreviate(entry.block) << "  " << std::right
        << formatSchedule(entry.schedule) << "\n";
    most = std::max(most, entry.minPreemptions);
  }
  out << "\n" << exploration.blocks.size() << " distinct blocks";
  // A second pass is needed because the maximum is known only after the table. It names every tie:
  // with minimums 0, 1, 2 and 2, both blocks that need 2 are listed.
  if (!exploration.blocks.empty()) {
    out << "; the most preemptions any of them needs is " << most << ", by:";
    for (CatalogueEntry const& entry : exploration.blocks) {
      if (entry.minPreemptions == most) {
        out << " " << abbreviate(entry.block) << ";";
      }
    }
  }
  out << "\n"
      << exploration.states << " distinct states in " << exploration.runs << " runs ("
      << exploration.branchesSpared
      << " more branches spared: their first step was known to reach an explored state)\n"
      << "string lengths reached: " << lengthsText(exploration.lengths) << "\n";
  // A search timed at zero seconds reports a rate of 0 instead of dividing by zero.
  out << "explored in " << std::fixed << std::setprecision(3) << exploration.seconds << " s ("
      << std::setprecision(0)
      << (exploration.seconds > 0 ? static_cast<double>(exploration.states) / exploration.seconds
                                  : 0.0)
      << " states per second)\n";
  // The fixed notation would otherwise stay set on the caller's stream.
  out.unsetf(std::ios::floatfield);
}

void printCatalogueJson(std::ostream& out, Exploration const& exploration) {
  Json blocks = Json::array();
  for (CatalogueEntry const& entry : exploration.blocks) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so
    // each entry here must keep that shape.
    blocks.push_back({{"text", entry.block},
                      {"length", entry.block.size()},
                      {"abbreviated", abbreviate(entry.block)},
                      {"min_preemptions", entry.minPreemptions},
                      {"schedule", formatSchedule(entry.schedule)}});
  }
  // A negative limit means that the search had none, and is written as null. Both arms are wrapped
  // in Json to give the conditional a single type.
  Json const report = {
      {"states", exploration.states},
      {"runs", exploration.runs},
      {"branches_spared", exploration.branchesSpared},
      {"branches_spared", exploration.branchesSpared},
      {"max_preemptions",
       exploration.maxPreemptions >= 0 ? Json(exploration.maxPreemptions) : Json(nullptr)},
      {"lengths", exploration.lengths},
      {"blocks", blocks},
      {"seconds", exploration.seconds}};
  out << report.dump(2) << "\n";
}

namespace {

std::string withoutTrailingBlanks(std::string line) {
  // For a line of blanks only, find_last_not_of returns npos, and adding 1 wraps it to 0, so the
  // whole line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Shows the length once if the step left it alone, and as "26->44" if it changed. The row is built
// in its own stream, which keeps the left alignment away from the caller's and lets the padding of
// an empty last column be trimmed.
std::string traceLine(TraceStep const& step) {
  std::string length = std::to_string(step.lengthBefore);
  if (step.lengthAfter != step.lengthBefore) {
    length += "->" + std::to_string(step.lengthAfter);
  }
  std::ostringstream line;
  line << std::setw(5) << step.number << (step.preemption ? " * " : "   ") << std::setw(6)
       << step.worker << "  " << std::left << std::setw(6) << actionName(step) << "  "
       << std::setw(7) << length << "  " << std::setw(15)
       << (step.text.empty() ? "" : abbreviate(step.text)) << "  " << step.note;
  return withoutTrailingBlanks(line.str());
}

}  // namespace

void printReplay(std::ostream& out, Replay const& replay) {
  out << "Schedule: " << (replay.schedule.empty() ? "(none)" : formatSchedule(replay.schedule))
      << " (" << replay.preemptions << " preemptions, marked *)\n(" << legend << ")\n\n";
  out << " step   worker  action  length   text             note\n";
  for (TraceStep const& step : replay.trace) {
    out << traceLine(step) << "\n";
  }
  out << "\nBlocks printed:\n";
  // Counts print steps only, so these numbers are not the step numbers of the table above.
  int number = 0;
  for (TraceStep const& step : replay.trace) {
    if (step.action == Action::print) {
      out << std::setw(3) << ++number << ". " << std::setw(2) << step.text.size()
          << " characters, by worker " << step.worker << ": " << abbreviate(step.text) << "\n";
    }
  }
}

// Printed blocks get no list of their own here; a reader picks them out of the trace by action.
void printReplayJson(std::ostream& out, Replay const& replay) {
  Json trace = Json::array();
  for (TraceStep const& step : replay.trace) {
    trace.push_back({{"step", step.number},
                     {"worker", step.worker},
                     {"action", actionName(step)},
                     {"length_before", step.lengthBefore},
                     {"length_after", step.lengthAfter},
                     {"text", step.text},
                     {"preemption", step.preemption},
                     {"note", step.note}});
  }
  Json const report = {{"schedule", formatSchedule(replay.schedule)},
                       {"preemptions", replay.preemptions},
                       {"output", replay.output},
                       {"trace", trace}};
  out << report.dump(2) << "\n";
}

// The result counts distinct blocks, not sightings: one uncatalogued block seen five times adds 1.
// It is the same for both output forms.
int printObservation(std::ostream& out, Observation const& observation,
                     Exploration const& catalogue, bool json) {
  int outside = 0;
  Json blocks = Json::array();
  std::vector<std::pair<int, std::string>> byCount;
  for (auto const& counted : observation.blockCounts) {
    byCount.emplace_back(counted.second, counted.first);
    outside += isCatalogued(catalogue, counted.first) ? 0 : 1;
  }
  // Reverse iterators sort in descending order, by count and then by text, which is why the count
  // comes first in the pair. Counts of 3 for "a", 3 for "b" and 5 for "c" give c, b, a.
  std::sort(byCount.rbegin(), byCount.rend());
  if (json) {
    for (auto const& counted : byCount) {
      blocks.push_back({{"text", counted.second},
                        {"count", counted.first},
                        {"catalogued", isCatalogued(catalogue, counted.second)}});
    }
    out << Json{{"runs", observation.runs},
                {"blocks", blocks},
                {"outside_catalogue", outside},
                {"problems", observation.problems}}
               .dump(2)
        << "\n";
    return outside;
  }
  out << "race-demo run " << observation.runs << " times: " << byCount.size()
      << " distinct blocks\n(" << legend << ")\n\n";
  out << "  count  length  catalogued  block\n";
  for (auto const& counted : byCount) {
    out << std::setw(7) << counted.first << "  " << std::setw(6) << counted.second.size() << "  "
        << std::left << std::setw(10) << (isCatalogued(catalogue, counted.second) ? "yes" : "NO")
        << "  " << std::right << abbreviate(counted.second) << "\n";
  }
  out << "\n"
      << (outside == 0 ? "Every block seen is in the catalogue"
                       : std::to_string(outside) + " blocks seen are not in the catalogue")
      << " of " << catalogue.blocks.size() << " blocks.\n";
  // Problems leave the return value unchanged, so a result of 0 does not mean that every run
  // succeeded.
  for (std::string const& problem : observation.problems) {
    out << "problem: " << problem << "\n";
  }
  return outside;
}
