// A program that runs a fiber up to a platform call and on to its end, for a debugger to
// step through both switches instruction by instruction: into the fiber, and out of it.
#include "explore/simulation/fiber.h"
#include "src/platform.h"

using race_simulation::Fiber;

namespace {

std::uint32_t suspendOnce(void*) {
  sleepMilliseconds(1);
  return 0;
}

}  // namespace

int main() {
  Fiber fiber(64 * 1024);
  fiber.begin(reinterpret_cast<void*>(&suspendOnce), nullptr);
  fiber.resume(nullptr);
  fiber.resume(nullptr);
  return 0;
}
