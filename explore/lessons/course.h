// The lessons the page offers: race-demo's own workers first, then the worker files of the
// course folder in the order of its list (course.txt: one file name a line, '#' for a
// comment), then the learner's own file, if one was given.
#ifndef RACE_EXPLORE_COURSE_H
#define RACE_EXPLORE_COURSE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "explore/lessons/lesson.h"

namespace race_lessons {

// The files the course folder's list names, each named "lessons/FILE" as the page shows it.
// When the list cannot be read, none, with the reason in `problem`. Throws Refusal when the
// list names a file that cannot be read.
std::vector<race_worker_build::WorkerFile> courseFiles(std::string const& folder,
                                                       std::string& problem);

struct Course {
  std::vector<std::shared_ptr<race_worker_build::WorkerProgram const>>
      programs;  // the lessons' own, but race-demo's
  std::vector<Lesson> lessons;
};

using ExploreLesson =
    std::function<race_search::Exploration(race_worker_build::WorkerProgram const&)>;

// A lesson named but not made yet: its id and title, and the file to build and explore.
struct LessonPlan {
  std::string id;
  std::string title;
  race_worker_build::WorkerFile file;
  race_worker_build::WorkerProgram const* program =
      nullptr;  // already built, kept by the caller; or null
};

// The lessons of makeCourse, named but not made: ids made unique in this order.
std::vector<LessonPlan> planCourse(race_worker_build::WorkerProgram const& own,
                                   std::vector<race_worker_build::WorkerFile> const& files,
                                   race_worker_build::WorkerProgram const* learners);

// The lesson of `plan`: its program built (into `built`, where the plan has none) and
// explored. A file that does not build or does what cannot be followed gives a lesson with
// the reason in its `refused`.
Lesson makeLesson(LessonPlan const& plan,
                  std::shared_ptr<race_worker_build::WorkerProgram const>& built,
                  ExploreLesson const& explore);

// The lessons: `own` (race-demo's own workers, kept by the caller), each of `files` built
// and explored, then `learners` (kept by the caller too) if it is not null. A file that does
// not build or does what cannot be followed is a lesson all the same, with the reason in its
// `refused`.
Course makeCourse(race_worker_build::WorkerProgram const& own,
                  std::vector<race_worker_build::WorkerFile> const& files,
                  race_worker_build::WorkerProgram const* learners, ExploreLesson const& explore);

}  // namespace race_lessons

#endif
