// A lesson of the page: a worker file explored, with the name and title the page shows it by.
// race-demo's own workers are the first; the course folder's files follow, and a learner's
// own file (--workers) comes last.
#ifndef RACE_EXPLORE_LESSON_H
#define RACE_EXPLORE_LESSON_H

#include <string>

#include "explore/search/explorer.h"
#include "explore/workers/worker_file.h"
#include "explore/workers/worker_program.h"

namespace race_lessons {

// The id of the lesson of race-demo's own workers.
char const* const ownWorkersLesson = "race-demo";

struct Lesson {
  std::string id;  // as lesson=ID and the page's storage name it: a-z, 0-9 and '-'
  std::string title;
  race_worker_build::WorkerProgram const* program = nullptr;  // kept by whoever made the lesson
  race_search::Exploration exploration;
  // Why race-explore refused the lesson's file, when it did: then its exploration is empty,
  // and the page offers the lesson only to say why.
  std::string refused;
  // Named but not built and explored yet: race-explore --serve makes such a lesson once it
  // serves, and until then has only its id and title.
  bool pending = false;
};

// The title a worker file gives itself on its first line, when that is a comment:
// "// The fix: ..." gives "The fix: ...", cut at a word to fit 80 characters. Otherwise
// the file's name without its folders.
std::string lessonTitleOf(race_worker_build::WorkerFile const& file);

// An id made of the file's name without its folders and its extension: letters in lower
// case, digits, and '-' for anything else; "lesson" when nothing is left.
std::string lessonIdOf(std::string const& fileName);

}  // namespace race_lessons

#endif
