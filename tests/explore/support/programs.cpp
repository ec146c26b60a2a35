#include "programs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

WorkerProgram const& raceDemoProgram() {
  static WorkerProgram const program(raceDemoWorkers());
  return program;
}

std::string variantPath(std::string const& name) {
  return std::string(RACE_VARIANTS) + "/" + name + ".cpp";
}

WorkerProgram const& variantProgram(std::string const& name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<WorkerProgram>> programs;
  std::lock_guard<std::mutex> const lock(mutex);
  std::unique_ptr<WorkerProgram>& program = programs[name];
  if (!program) {
    program = std::make_unique<WorkerProgram>(workerFileAt(variantPath(name)));
  }
  return *program;
}

int lineHolding(std::string const& file, std::string const& text) {
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find(text) != std::string::npos) {
      return number;
    }
  }
  return 0;
}

std::string fileWithChanges(std::string const& file, TextChanges const& changes) {
  std::ifstream in(file);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (auto const& [from, to] : changes) {
    std::string::size_type const at = text.find(from);
    EXPECT_NE(std::string::npos, at) << "no \"" << from << "\" in " << file;
    if (at != std::string::npos) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::string raceDemoWith(TextChanges const& changes) {
  return fileWithChanges(std::string(RACE_SOURCE_DIR) + "/src/workers.cpp", changes);
}
