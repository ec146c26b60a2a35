#include "page.h"

#include <cstddef>
#include <set>
#include <stdexcept>

#include "json_report.h"
#include "json_writer.h"
#include "replay.h"

extern "C" {
extern char const page_html[];
extern std::size_t const page_html_size;
}

namespace {

char const placeholder[] = "__RACE_DATA__";

// Inside a script element, JSON must not hold "</script>" or "<!--": every '<' is written as
// its escape, which leaves the JSON's meaning as it was.
std::string scriptSafe(std::string const& json) {
  std::string safe;
  safe.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

// `traces`: the members of the traces object, written as JSON, or empty for none.
std::string pageWith(char const* mode, WorkerProgram const& program, Exploration const& catalogue,
                     std::string const& traces) {
  JsonWriter data;
  data.beginObject();
  data.key("mode");
  data.string(mode);
  data.key("source");
  data.raw(jsonText(sourceJson(program.file())));
  data.key("catalogue");
  data.raw(jsonText(catalogueJson(catalogue, program.file())));
  if (!traces.empty()) {
    data.key("traces");
    data.raw(traces);
  }
  data.endObject();
  std::string page(page_html, page_html_size);
  std::string::size_type const at = page.find(placeholder);
  if (at == std::string::npos) {
    throw std::logic_error("the page has no place for its data");
  }
  return page.replace(at, sizeof placeholder - 1, scriptSafe(data.text()));
}

}  // namespace

std::string servedPage(WorkerProgram const& program, Exploration const& catalogue) {
  return pageWith("serve", program, catalogue, "");
}

std::string standalonePage(WorkerProgram const& program, Exploration const& catalogue) {
  JsonWriter traces;
  traces.beginObject();
  std::set<std::string> written;
  auto add = [&](Choices const& schedule) {
    std::string const text = formatSchedule(schedule);
    if (written.insert(text).second) {
      traces.key(text);
      traces.raw(replayJson(replay(program, schedule)));
    }
  };
  add(Choices());
  for (CatalogueEntry const& entry : catalogue.blocks) {
    add(entry.schedule);
  }
  for (DeadlockEntry const& entry : catalogue.deadlocks) {
    add(entry.schedule);
  }
  traces.endObject();
  return pageWith("file", program, catalogue, traces.text());
}
