// The lessons the server's tests serve: race-demo's own workers alone, or the whole course
// as race-explore --serve offers it, from the project's lessons folder.
#ifndef RACE_EXPLORE_TEST_SERVED_LESSONS_H
#define RACE_EXPLORE_TEST_SERVED_LESSONS_H

#include <string>
#include <vector>

#include "course.h"

// race-demo's own workers, explored once for the whole test program.
Lesson const& raceDemoLesson();

// race-demo's own workers, then the lessons folder's files, each explored once.
std::vector<Lesson> const& courseLessons();

// The real programs of a lesson: race-demo's own those of this build, the others built from
// the lesson's file.
std::string realProgramOfLesson(Lesson const& lesson, RealProgram which);

#endif
