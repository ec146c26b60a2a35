// The lessons the page offers: race-demo's own workers first, then the worker files of the
// course folder in the order of its list (course.txt: one file name a line, '#' for a
// comment), then the learner's own file, if one was given.
#ifndef RACE_EXPLORE_COURSE_H
#define RACE_EXPLORE_COURSE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lesson.h"

// The files the course folder's list names, each named "lessons/FILE" as the page shows it.
// When the list cannot be read, none, with the reason in `problem`. Throws Refusal when the
// list names a file that cannot be read.
std::vector<WorkerFile> courseFiles(std::string const& folder, std::string& problem);

struct Course {
  std::vector<std::unique_ptr<WorkerProgram>> programs;  // the lessons' own, but race-demo's
  std::vector<Lesson> lessons;
};

using ExploreLesson = std::function<Exploration(WorkerProgram const&)>;

// The lessons: `own` (race-demo's own workers, kept by the caller), each of `files` built
// and explored, then `learners` (kept by the caller too) if it is not null. A file that does
// not build or does what cannot be followed is a lesson all the same, with the reason in its
// `refused`.
Course makeCourse(WorkerProgram const& own, std::vector<WorkerFile> const& files,
                  WorkerProgram const* learners, ExploreLesson const& explore);

#endif
