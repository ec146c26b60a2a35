// Keeps every core busy with spinning threads for as long as the object lives, so that runs
// of the program under test compete for the processor.
#ifndef RACE_DEMO_TEST_BUSY_CORES_H
#define RACE_DEMO_TEST_BUSY_CORES_H

#include <atomic>
#include <thread>
#include <vector>

namespace test_support {

class BusyCores {
 public:
  BusyCores() {
    unsigned const cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < (cores == 0 ? 2 : cores); ++i) {
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& spinner : spinners_) {
      spinner.join();
    }
  }
  BusyCores(BusyCores const&) = delete;
  BusyCores& operator=(BusyCores const&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

}  // namespace test_support

#endif
