#include "explore/web/page.h"

#include <cstddef>
#include <set>
#include <stdexcept>

#include "explore/replay/replay.h"
#include "explore/report/json_report.h"
#include "explore/report/json_writer.h"

using race_lessons::Lesson;
using race_model::Choices;
using race_model::formatSchedule;
using race_replay::replay;
using race_report::catalogueJson;
using race_report::jsonText;
using race_report::JsonWriter;
using race_report::replayJson;
using race_report::sourceJson;
using race_search::CatalogueEntry;
using race_search::CrashEntry;
using race_search::DeadlockEntry;
using race_search::EndlessEntry;
using race_worker_build::WorkerFile;

namespace race_web {

extern "C" {
extern char const page_html[];
extern std::size_t const page_html_size;
}

namespace {

char const placeholder[] = "__RACE_DATA__";
char const policyMeta[] = "<meta http-equiv=\"Content-Security-Policy\"";
char const policyContent[] = "content=\"";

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

// The traces of the usual order and of every schedule in the lesson's catalogue (blocks,
// deadlocks, crashes, runs that never end and data races), by schedule.
std::string tracesOf(Lesson const& lesson) {
  JsonWriter traces;
  traces.beginObject();
  std::set<std::string> written;
  auto add = [&](Choices const& schedule) {
    std::string const text = formatSchedule(schedule);
    if (written.insert(text).second) {
      traces.key(text);
      traces.raw(replayJson(replay(*lesson.program, schedule)));
    }
  };
  add(Choices());
  for (CatalogueEntry const& entry : lesson.exploration.blocks) {
    add(entry.schedule);
  }
  for (DeadlockEntry const& entry : lesson.exploration.deadlocks) {
    add(entry.schedule);
  }
  for (CrashEntry const& entry : lesson.exploration.crashes) {
    add(entry.schedule);
  }
  for (EndlessEntry const& entry : lesson.exploration.endless) {
    add(entry.schedule);
  }
  for (races::DataRaceEntry const& entry : lesson.exploration.dataRaces) {
    add(entry.schedule);
  }
  traces.endObject();
  return traces.text();
}

// A lesson as the page gets it: always its id and title; with `whole`, its source and
// catalogue too, and with `traces`, the traces of its schedules. A refused lesson has only
// the reason besides, as "refused"; one not explored yet has "exploring": true.
void writeLesson(JsonWriter& data, Lesson const& lesson, bool whole, bool traces) {
  data.beginObject();
  data.key("id");
  data.string(lesson.id);
  data.key("title");
  data.string(lesson.title);
  if (!lesson.refused.empty() || lesson.pending) {
    data.key(lesson.pending ? "exploring" : "refused");
    if (lesson.pending) {
      data.boolean(true);
    } else {
      data.string(lesson.refused);
    }
    data.endObject();
    return;
  }
  if (whole) {
    WorkerFile const& file = lesson.program->file();
    data.key("source");
    data.raw(jsonText(sourceJson(file)));
    data.key("catalogue");
    data.raw(jsonText(catalogueJson(lesson.exploration, file)));
  }
  if (traces) {
    data.key("traces");
    data.raw(tracesOf(lesson));
  }
  data.endObject();
}

std::string pageWith(char const* mode, std::vector<Lesson> const& lessons, bool standalone,
                     std::vector<std::string> const& restart) {
  JsonWriter data;
  data.beginObject();
  data.key("mode");
  data.string(mode);
  if (!restart.empty()) {
    data.key("restart");
    data.beginArray();
    for (std::string const& word : restart) {
      data.string(word);
    }
    data.endArray();
  }
  data.key("lessons");
  data.beginArray();
  for (std::size_t i = 0; i < lessons.size(); ++i) {
    writeLesson(data, lessons[i], standalone || i == 0, standalone);
  }
  data.endArray();
  data.endObject();
  std::string page(page_html, page_html_size);
  std::string::size_type const at = page.find(placeholder);
  if (at == std::string::npos) {
    throw std::logic_error("the page has no place for its data");
  }
  return page.replace(at, sizeof placeholder - 1, scriptSafe(data.text()));
}

}  // namespace

std::string pagePolicy() {
  std::string const page(page_html, page_html_size);
  std::string::size_type const meta = page.find(policyMeta);
  std::string::size_type const start =
      meta == std::string::npos ? meta : page.find(policyContent, meta);
  std::string::size_type const end =
      start == std::string::npos ? start : page.find('"', start + sizeof policyContent - 1);
  if (end == std::string::npos) {
    throw std::logic_error("the page sets no Content-Security-Policy");
  }
  std::size_t const from = start + sizeof policyContent - 1;
  return page.substr(from, end - from);
}

std::string servedPage(std::vector<Lesson> const& lessons,
                       std::vector<std::string> const& restart) {
  return pageWith("serve", lessons, false, restart);
}

std::string standalonePage(std::vector<Lesson> const& lessons) {
  return pageWith("file", lessons, true, {});
}

}  // namespace race_web
