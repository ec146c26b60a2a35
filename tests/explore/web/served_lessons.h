// The lessons the server's tests serve: race-demo's own workers alone, or the whole course
// as race-explore --serve offers it, from the project's lessons folder. Each lesson is
// explored at most once for the whole test program, and only when a test asks for it:
// exploring takes seconds, under the sanitizers far more, and each test case runs in a
// process of its own.
#ifndef RACE_EXPLORE_TEST_SERVED_LESSONS_H
#define RACE_EXPLORE_TEST_SERVED_LESSONS_H

#include <set>
#include <string>
#include <vector>

#include "explore/lessons/course.h"

namespace web_test_support {

// race-demo's own workers, explored.
race_lessons::Lesson const& raceDemoLesson();

// race-demo's own workers with their exploration left empty, which costs no search: for the
// servers of tests that ask nothing of the catalogue, such as those of requests refused and
// of what connections and the server's limits do.
race_lessons::Lesson unexploredRaceDemoLesson();

// race-demo's own workers, then the lessons folder's files, each built: those whose ids
// `explored` names are explored, and the others are served with their ids, titles and code
// but an empty exploration, for the tests that ask nothing of their catalogues.
std::vector<race_lessons::Lesson> courseLessons(std::set<std::string> const& explored);

// The real programs of a lesson: race-demo's own those of this build, the others built from
// the lesson's file.
std::string realProgramOfLesson(race_lessons::Lesson const& lesson,
                                race_worker_build::RealProgram which);

}  // namespace web_test_support

#endif
