#include "tests/explore/web/served_lessons.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "tests/explore/support/programs.h"

namespace web_test_support {

using explore_test_support::raceDemoProgram;
using race_lessons::courseFiles;
using race_lessons::Lesson;
using race_lessons::LessonPlan;
using race_lessons::makeLesson;
using race_lessons::ownWorkersLesson;
using race_lessons::planCourse;
using race_search::Exploration;
using race_search::explore;
using race_worker_build::RealProgram;
using race_worker_build::WorkerFile;
using race_worker_build::WorkerProgram;

namespace {

// The exploration of the lesson `id`, made by the first to ask for it and kept for the whole
// test program. Kept past the end of main(), with the programs below, for servers that are
// still answering then.
Exploration const& exploredOnce(std::string const& id, WorkerProgram const& program) {
  static std::mutex mutex;
  static auto* const made = new std::map<std::string, Exploration>;
  std::lock_guard<std::mutex> const lock(mutex);
  auto found = made->find(id);
  if (found == made->end()) {
    found = made->emplace(id, explore(program)).first;
  }
  return found->second;
}

// The lesson of `plan`, whose program is built: explored, or with an empty exploration.
Lesson lessonOf(LessonPlan const& plan, bool explored) {
  std::shared_ptr<WorkerProgram const> built;  // stays empty: the plan has its program
  Lesson lesson = makeLesson(plan, built, [&](WorkerProgram const& program) {
    return explored ? exploredOnce(plan.id, program) : Exploration();
  });
  EXPECT_EQ("", lesson.refused) << plan.id;
  return lesson;
}

LessonPlan raceDemoPlan() { return planCourse(raceDemoProgram(), {}, nullptr).front(); }

// The course's lessons as race-explore --serve plans them, each with its program, built
// once for the whole test program.
std::vector<LessonPlan> const& coursePlans() {
  static std::vector<LessonPlan> const* const plans = [] {
    std::string problem;
    std::vector<WorkerFile> const files = courseFiles(RACE_SOURCE_DIR "/lessons", problem);
    EXPECT_EQ("", problem);
    auto* const planned =
        new std::vector<LessonPlan>(planCourse(raceDemoProgram(), files, nullptr));
    for (LessonPlan& plan : *planned) {
      if (plan.program == nullptr) {
        plan.program = new WorkerProgram(plan.file);
      }
    }
    return planned;
  }();
  return *plans;
}

}  // namespace

Lesson const& raceDemoLesson() {
  static Lesson const* const lesson = new Lesson(lessonOf(raceDemoPlan(), true));
  return *lesson;
}

Lesson unexploredRaceDemoLesson() { return lessonOf(raceDemoPlan(), false); }

std::vector<Lesson> courseLessons(std::set<std::string> const& explored) {
  std::vector<Lesson> lessons;
  std::set<std::string> unknown = explored;
  for (LessonPlan const& plan : coursePlans()) {
    unknown.erase(plan.id);
    lessons.push_back(lessonOf(plan, explored.count(plan.id) > 0));
  }
  EXPECT_TRUE(unknown.empty()) << "the course has no lesson " << *unknown.begin();
  return lessons;
}

std::string realProgramOfLesson(Lesson const& lesson, RealProgram which) {
  if (lesson.id != ownWorkersLesson) {
    return lesson.program->realProgram(which);
  }
  return which == RealProgram::demo    ? RACE_DEMO
         : which == RealProgram::noisy ? RACE_DEMO_NOISY
                                       : RACE_DEMO_GATED;
}

}  // namespace web_test_support
