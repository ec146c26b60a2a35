#include "course.h"

#include <fstream>

#include "refusal.h"
#include "trimmed.h"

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

void addLesson(Course& course, WorkerProgram const& program, std::string const& id,
               std::string const& title, ExploreLesson const& explore) {
  Lesson lesson;
  lesson.id = unusedId(course.lessons, id);
  lesson.title = title;
  lesson.program = &program;
  try {
    lesson.exploration = explore(program);
  } catch (Refusal const& refusal) {
    lesson.refused = refusal.what();
  }
  course.lessons.push_back(std::move(lesson));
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

Course makeCourse(WorkerProgram const& own, std::vector<WorkerFile> const& files,
                  WorkerProgram const* learners, ExploreLesson const& explore) {
  Course course;
  addLesson(course, own, ownWorkersLesson, "race-demo's own workers", explore);
  for (WorkerFile const& file : files) {
    course.programs.push_back(std::make_unique<WorkerProgram>(file));
    addLesson(course, *course.programs.back(), lessonIdOf(file.name), lessonTitleOf(file), explore);
  }
  if (learners != nullptr) {
    addLesson(course, *learners, lessonIdOf(learners->file().name), lessonTitleOf(learners->file()),
              explore);
  }
  return course;
}
