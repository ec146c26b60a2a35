/*
 * Turns the course folder's list into worker files, those into an ordered plan of lessons, and
 * each plan into a lesson by building and exploring its program. planCourse settles ids and titles
 * without building anything, so a caller can name the lessons before makeLesson makes them one by
 * one. makeCourse does both in one go and keeps the programs it built beside the lessons that
 * point to them.
 */
#include "explore/lessons/course.h"

#include <fstream>

#include "common/trimmed.h"
#include "explore/simulation/refusal.h"

using common::trimmed;
using race_search::explore;
using race_simulation::Refusal;
using race_worker_build::WorkerFile;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;

namespace race_lessons {

namespace {

char const listName[] = "course.txt";

// A line of the list that names no file: empty, or a comment.
bool namesNoFile(std::string const& line) {
  std::string const text = trimmed(line, " \t\r");
  return text.empty() || text[0] == '#';
}

// The id `wanted`, or with "-2", "-3"... behind it when a lesson has it already.
std::string unusedId(std::vector<Lesson> const& lessons, std::string const& wanted) {
  std::string id = wanted;
  // The number goes behind `wanted`, not behind the last try, and each try is checked anew, since
  // a file's own name may end in a number: with "lock" and "lock-2" taken, "lock" becomes
  // "lock-3".
  for (int n = 2;; ++n) {
    bool taken = false;
    for (Lesson const& lesson : lessons) {
      taken = taken || lesson.id == id;
    }
    if (!taken) {
      return id;
    }
    id = wanted + "-" + std::to_string(n);
  }
}

}  // namespace

std::vector<WorkerFile> courseFiles(std::string const& folder, std::string& problem) {
  std::string const listPath = folder + "/" + listName;
  std::ifstream list(listPath);
  std::vector<WorkerFile> files;
  if (!list) {
    problem = "cannot read " + listPath;
    return files;
  }
  std::string line;
  while (std::getline(list, line)) {
    if (!namesNoFile(line)) {
      std::string const name = trimmed(line, " \t\r");
      WorkerFile file = workerFileAt(folder + "/" + name);
      file.name = "lessons/" + name;
      files.push_back(std::move(file));
    }
  }
  return files;
}

std::vector<LessonPlan> planCourse(WorkerProgram const& own, std::vector<WorkerFile> const& files,
                                   WorkerProgram const* learners) {
  std::vector<LessonPlan> plans;
  std::vector<Lesson> named;  // for the ids taken so far
  auto const add = [&](std::string const& id, std::string const& title, WorkerFile const& file,
                       WorkerProgram const* program) {
    Lesson lesson;
    lesson.id = unusedId(named, id);
    // Recorded at once, so that the next id is checked against it; race-demo's own workers come
    // first and so keep their id unchanged.
    named.push_back(lesson);
    plans.push_back(LessonPlan{lesson.id, title, file, program});
  };
  add(ownWorkersLesson, "race-demo's own workers", own.file(), &own);
  for (WorkerFile const& file : files) {
    add(lessonIdOf(file.name), lessonTitleOf(file), file, nullptr);
  }
  if (learners != nullptr) {
    add(lessonIdOf(learners->file().name), lessonTitleOf(learners->file()), learners->file(),
        learners);
  }
  return plans;
}

Lesson makeLesson(LessonPlan const& plan, std::shared_ptr<WorkerProgram const>& built,
                  ExploreLesson const& explore) {
  Lesson lesson;
  lesson.id = plan.id;
  lesson.title = plan.title;
  lesson.program = plan.program;
  // The lesson holds a bare pointer into `built`, so the caller must keep that alive as long as
  // the lesson. A refused build leaves both null; a refusal while exploring leaves the program in
  // place and the exploration empty.
  try {
    if (lesson.program == nullptr) {
      built = std::make_shared<WorkerProgram const>(plan.file);
      lesson.program = built.get();
    }
    lesson.exploration = explore(*lesson.program);
  } catch (Refusal const& refusal) {
    lesson.refused = refusal.what();
  }
  return lesson;
}

Course makeCourse(WorkerProgram const& own, std::vector<WorkerFile> const& files,
                  WorkerProgram const* learners, ExploreLesson const& explore) {
  Course course;
  for (LessonPlan const& plan : planCourse(own, files, learners)) {
    std::shared_ptr<WorkerProgram const> built;
    course.lessons.push_back(makeLesson(plan, built, explore));
    // Null where the plan brought its own program or the build was refused. Moving the shared
    // pointer does not move the program, so the lesson's pointer stays valid.
    if (built != nullptr) {
      course.programs.push_back(std::move(built));
    }
  }
  return course;
}

}  // namespace race_lessons
