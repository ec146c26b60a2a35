// A program that switches to a new fiber and back once, for a debugger to step through the
// switch instruction by instruction.
#include "fiber.h"

namespace {

Fiber* mainFiber = nullptr;

void backAtOnce(void* self) {
  for (;;) {
    static_cast<Fiber*>(self)->switchTo(*mainFiber);
  }
}

}  // namespace

int main() {
  Fiber self;
  mainFiber = &self;
  Fiber other(64 * 1024);
  other.reset(&backAtOnce, &other);
  self.switchTo(other);
  return 0;
}
