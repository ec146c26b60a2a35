// The lessons the page offers: a worker file's title and id, the course folder's list, and the
// lessons made of them, in order and with ids of their own.
#include <gtest/gtest.h>

#include <string>

#include "explore/lessons/course.h"
#include "explore/simulation/refusal.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using explore_test_support::raceDemoProgram;
using explore_test_support::TempFolder;
using explore_test_support::variantProgram;
using race_lessons::Course;
using race_lessons::courseFiles;
using race_lessons::Lesson;
using race_lessons::lessonIdOf;
using race_lessons::lessonTitleOf;
using race_lessons::makeCourse;
using race_search::Exploration;
using race_simulation::Refusal;
using race_worker_build::WorkerFile;
using race_worker_build::WorkerProgram;
using test_support::CaseName;

namespace {

struct TitleCase {
  char const* name;
  char const* source;
  char const* title;
};

class LessonTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(LessonTitle, IsTheFirstLineWhenThatIsAComment) {
  // The file name doubles as the fallback title. Rows whose first line gives no title expect
  // my-fix.cpp, which is this name without its folder.
  WorkerFile const file{"lessons/my-fix.cpp", "", GetParam().source};
  EXPECT_EQ(GetParam().title, lessonTitleOf(file));
}

// The table below keeps only a pointer into this string, so it has to live as long as the tests
// do, which a namespace-scope object does.
std::string const longLine =
    "// A title that goes on and on past the end of a line of eighty characters, far too long";

// Only the first line counts: a comment on the second line is not used in place of a missing or
// empty one. In TooLong the title has 85 characters; cut after "far" it has 76, and the three dots
// make 79. Keeping "too" as well would give 83.
INSTANTIATE_TEST_SUITE_P(
    Sources, LessonTitle,
    testing::Values(
        TitleCase{"AComment", "// The fix: the lock held\n// more\n#include <string>\n",
                  "The fix: the lock held"},
        TitleCase{"SpacesAndCarriageReturnAround", "  //   Spaced out  \r\n", "Spaced out"},
        TitleCase{"NoCommentFirst", "#include \"workers.h\"\n// Late\n", "my-fix.cpp"},
        TitleCase{"AnEmptyComment", "//\n// Second\n", "my-fix.cpp"},
        TitleCase{"ABlockComment", "/* Not this */\n", "my-fix.cpp"},
        TitleCase{"AnEmptyFile", "", "my-fix.cpp"},
        TitleCase{
            "TooLong", longLine.c_str(),
            "A title that goes on and on past the end of a line of eighty characters, far..."}),
    CaseName());

TEST(LessonTitle, IsCutBetweenWordsWithinEightyCharacters) {
  WorkerFile const file{"x.cpp", "", longLine};
  // The limit of 80 includes the dots that mark the cut.
  EXPECT_LE(lessonTitleOf(file).size(), 80u);
}

struct IdCase {
  char const* name;
  char const* file;
  char const* id;
};

class LessonId : public testing::TestWithParam<IdCase> {};

TEST_P(LessonId, HoldsOnlyLowerCaseLettersDigitsAndDashes) {
  EXPECT_EQ(GetParam().id, lessonIdOf(GetParam().file));
}

// Only the last extension is dropped, and a run of other characters becomes one dash:
// two__appends.v2.cpp loses .cpp, then __ and the inner dot each turn into a dash. No dash is left
// at either end, and an id that would be empty becomes "lesson". The NotAscii literal is split in
// two because the b and e that follow would otherwise be read as further digits of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Files, LessonId,
    testing::Values(IdCase{"InAFolder", "lessons/lock-held.cpp", "lock-held"},
                    IdCase{"CapitalsAndSpaces", "/home/me/My Own Fix.cpp", "my-own-fix"},
                    IdCase{"UnderscoresAndDots", "two__appends.v2.cpp", "two-appends-v2"},
                    IdCase{"NotAscii",
                           "\xc3\xbc"
                           "ber2.cpp",
                           "ber2"},
                    IdCase{"NoExtension", "workers", "workers"},
                    IdCase{"OnlyAnExtension", ".cpp", "cpp"},
                    IdCase{"NothingLeft", "--.cpp", "lesson"}),
    CaseName());

TEST(CourseFiles, AreTheListsFilesInItsOrderPastCommentsAndBlankLines) {
  TempFolder folder;
  folder.write("b.cpp", "// B\n");
  folder.write("a.cpp", "// A\n");
  // The list puts b.cpp before a.cpp, so sorting by name would fail the test. The last line names
  // a.cpp inside a comment and must not add a third entry.
  folder.write("course.txt", "# the order\n\nb.cpp\n  a.cpp  \r\n# a.cpp again? no\n");
  std::string problem;
  std::vector<WorkerFile> const files = courseFiles(folder.path(), problem);
  EXPECT_EQ("", problem);
  // This has to be an ASSERT, because the lines below index into the vector.
  ASSERT_EQ(2u, files.size());
  // The name always starts with lessons/, whatever the folder is called, while the path keeps the
  // real location.
  EXPECT_EQ("lessons/b.cpp", files[0].name);
  EXPECT_EQ("// B\n", files[0].source);
  EXPECT_EQ("lessons/a.cpp", files[1].name);
  EXPECT_EQ(folder.path() + "/a.cpp", files[1].path);
}

TEST(CourseFiles, WithoutAListAreNoneAndSayWhy) {
  TempFolder folder;
  std::string problem;
  // A list that cannot be read is no error to the caller: the result is empty and the reason goes
  // into problem. A listed file that is missing throws instead, as the next test shows.
  EXPECT_TRUE(courseFiles(folder.path() + "/nowhere", problem).empty());
  EXPECT_EQ("cannot read " + folder.path() + "/nowhere/course.txt", problem);
}

TEST(CourseFiles, ThatTheListNamesButAreMissingAreRefused) {
  TempFolder folder;
  folder.write("course.txt", "gone.cpp\n");
  std::string problem;
  EXPECT_THROW(courseFiles(folder.path(), problem), Refusal);
}

// Each lesson explored by a stand-in that only counts: the course's order and ids are what is
// tested here, not the explorations.
TEST(Course, IsRaceDemosOwnWorkersThenTheFilesThenTheLearnersEachWithAnIdOfItsOwn) {
  std::string problem;
  // The problem text is not checked here, but an unreadable list would give no files and the
  // comparison of ids below would fail.
  std::vector<WorkerFile> const files = courseFiles(RACE_SOURCE_DIR "/lessons", problem);
  int explored = 0;
  Course const course =
      makeCourse(raceDemoProgram(), files, &variantProgram("lock_held"), [&](WorkerProgram const&) {
        ++explored;
        return Exploration();
      });
  std::vector<std::string> ids;
  for (Lesson const& lesson : course.lessons) {
    ids.push_back(lesson.id);
  }
  // The learner's program would also be called lock-held, which the third lesson already has, so
  // it gets the suffix -2.
  EXPECT_EQ((std::vector<std::string>{"race-demo", "lock-none", "lock-held", "lock-forgotten",
                                      "lock-held-2"}),
            ids);
  // One exploration for race-demo, three for the listed files and one for the learner's program.
  EXPECT_EQ(5, explored);
  EXPECT_EQ("race-demo's own workers", course.lessons[0].title);
  // Comparing addresses shows that the lesson points to the very program passed in, not to a copy.
  EXPECT_EQ(&raceDemoProgram(), course.lessons[0].program);
  EXPECT_EQ("lessons/lock-forgotten.cpp", course.lessons[3].program->file().name);
  EXPECT_EQ(&variantProgram("lock_held"), course.lessons[4].program);
}

}  // namespace
