// A pipe whose write end is written once: what was written is never read, so the read end
// stays readable for every poll that comes after.
#include "common/run/cancellation.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace run_program {

Cancellation::Cancellation() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
}

Cancellation::~Cancellation() {
  close(readEnd_);
  close(writeEnd_);
}

void Cancellation::cancel() const {
  if (!cancelled()) {
    char const mark = 1;
    ssize_t const written = write(writeEnd_, &mark, 1);
    static_cast<void>(written);  // a full pipe is cancelled already
  }
}

bool Cancellation::cancelled() const {
  pollfd ready{readEnd_, POLLIN, 0};
  return poll(&ready, 1, 0) > 0;
}

}  // namespace run_program
