/*
 * Builds the course once, on first use, and keeps it for the whole process, and gives the path of
 * the real program that belongs to a lesson.
 */
#include "served_lessons.h"

#include <gtest/gtest.h>

#include "programs.h"

Lesson const& raceDemoLesson() { return courseLessons().front(); }

std::vector<Lesson> const& courseLessons() {
  static Course const* const course = [] {
    std::string problem;
    std::vector<WorkerFile> const files = courseFiles(RACE_SOURCE_DIR "/lessons", problem);
    EXPECT_EQ("", problem);
    // Never deleted, so references to its lessons stay valid even during the clean-up at exit.
    return new Course(makeCourse(raceDemoProgram(), files, nullptr,
                                 [](WorkerProgram const& program) { return explore(program); }));
  }();
  return course->lessons;
}

std::string realProgramOfLesson(Lesson const& lesson, RealProgram which) {
  if (lesson.id != ownWorkersLesson) {
    return lesson.program->realProgram(which);
  }
  return which == RealProgram::demo    ? RACE_DEMO
         : which == RealProgram::noisy ? RACE_DEMO_NOISY
                                       : RACE_DEMO_GATED;
}
