// The lessons a server makes itself once it serves: until one is made, the list marks it and
// every question about it is answered with its search's progress, while the other lessons are
// served as ever; once made it is served like any other; and stopping the server ends a
// search in progress. A stand-in for the search holds it where each test wants it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "explore/report/json_report.h"
#include "explore/web/web_server.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/web/served_lessons.h"

using explore_test_support::variantProgram;
using race_lessons::Lesson;
using race_lessons::LessonPlan;
using race_replay::replay;
using race_report::catalogueJson;
using race_report::Json;
using race_search::Exploration;
using race_search::explore;
using race_search::ExploreOptions;
using race_search::ExploreProgress;
using race_web::pageHeader;
using race_web::ServeOptions;
using race_web::WebServer;
using race_worker_build::WorkerProgram;
using web_test_support::raceDemoLesson;
using web_test_support::realProgramOfLesson;

namespace {

using Json = nlohmann::json;

// A search that reports some progress, then waits until the test lets it go or the server
// stops it.
class HeldSearch {
 public:
  Exploration run(WorkerProgram const& program, ExploreOptions const& options) {
    options.onProgress(ExploreProgress{1234, 5678, 3, 0});
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
    // The server's stop is a flag, not a notification: it is looked at now and then, as the
    // search itself does between its levels.
    while (!released_ && !options.stop->load()) {
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (!released_) {
      stoppedByServer_ = true;
      Exploration stopped;
      stopped.stopped = Exploration::Stop::interrupted;
      return stopped;
    }
    lock.unlock();
    return explore(program);
  }
  void waitUntilStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  bool stoppedByServer() {
    std::lock_guard<std::mutex> const lock(mutex_);
    return stoppedByServer_;
  }
  void release() {
    std::lock_guard<std::mutex> const lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
  bool stoppedByServer_ = false;
};

class LessonsMadeWhileServing : public testing::Test {
 protected:
  void SetUp() override {
    ServeOptions options;
    options.port = 0;
    options.realProgram = realProgramOfLesson;
    options.explore = [this](WorkerProgram const& program, ExploreOptions const& given) {
      return search_.run(program, given);
    };
    LessonPlan plan{"lock-held", "The fix", variantProgram("lock_held").file(),
                    &variantProgram("lock_held")};
    server_ = std::make_unique<WebServer>(std::vector<Lesson>{raceDemoLesson()},
                                          std::vector<LessonPlan>{plan}, options);
    std::string error;
    ASSERT_TRUE(server_->bind(error)) << error;
    serving_ = std::thread([this] { server_->serve(); });
    search_.waitUntilStarted();
  }
  void TearDown() override {
    search_.release();
    if (server_ != nullptr) {
      server_->stop();
      serving_.join();
    }
  }

  // The status and body of a GET from the page.
  std::pair<int, Json> get(std::string const& path) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(120, 0);
    httplib::Result const result = client.Get(path.c_str(), {{pageHeader, "test"}});
    EXPECT_TRUE(result) << path;
    return result ? std::make_pair(result->status, Json::parse(result->body))
                  : std::make_pair(0, Json());
  }
  // Asks until the lesson is made, as the page does.
  Json madeCatalogue() {
    for (;;) {
      auto const [status, body] = get("/api/catalogue?lesson=lock-held");
      if (status != 503) {
        EXPECT_EQ(200, status) << body.dump();
        return body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  HeldSearch search_;
  std::unique_ptr<WebServer> server_;
  std::thread serving_;
};

TEST_F(LessonsMadeWhileServing, ALessonBeingExploredAnswersWithItsProgress) {
  auto const [listed, lessons] = get("/api/lessons");
  ASSERT_EQ(200, listed);
  ASSERT_EQ(2u, lessons.size());
  EXPECT_FALSE(lessons[0].contains("exploring")) << lessons.dump();
  EXPECT_EQ(true, lessons[1].value("exploring", false)) << lessons.dump();
  for (char const* path : {"/api/catalogue?lesson=lock-held", "/api/source?lesson=lock-held",
                           "/api/replay?lesson=lock-held&schedule=1"}) {
    auto const [status, body] = get(path);
    EXPECT_EQ(503, status) << path << ": " << body.dump();
    Json const progress = body.value("exploring", Json());
    EXPECT_EQ(false, progress.value("building", true)) << path << ": " << body.dump();
    EXPECT_EQ(1234, progress.value("states", 0)) << path;
    EXPECT_EQ(2, progress.value("complete_up_to_preemptions", -1)) << path;
  }
}

TEST_F(LessonsMadeWhileServing, TheOtherLessonsAreServedMeanwhile) {
  auto const [status, replay] = get("/api/replay?lesson=race-demo&schedule=1");
  EXPECT_EQ(200, status) << replay.dump();
  auto const [catalogued, catalogue] = get("/api/catalogue?lesson=race-demo");
  EXPECT_EQ(200, catalogued);
  EXPECT_EQ(38u, catalogue.at("blocks").size());
}

TEST_F(LessonsMadeWhileServing, AMadeLessonIsServedAsTheCommandLineExploresIt) {
  search_.release();
  Json const catalogue = madeCatalogue();
  WorkerProgram const& program = variantProgram("lock_held");
  EXPECT_EQ(Json::parse(catalogueJson(explore(program), program.file()).dump()), catalogue);
  auto const [listed, lessons] = get("/api/lessons");
  EXPECT_FALSE(lessons[1].contains("exploring")) << lessons.dump();
}

TEST_F(LessonsMadeWhileServing, StoppingTheServerEndsTheSearchInProgress) {
  server_->stop();
  serving_.join();
  server_.reset();  // waits for the lesson being made
  EXPECT_TRUE(search_.stoppedByServer());
}

}  // namespace
