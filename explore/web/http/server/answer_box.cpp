// An eventfd counts the answers posted; the loop takes them all at once and resets it.
#include "explore/web/http/server/answer_box.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace race_http {

AnswerBox::AnswerBox() : ready_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (ready_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make an eventfd");
  }
}

AnswerBox::~AnswerBox() { close(ready_); }

void AnswerBox::post(Answer answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::uint64_t const one = 1;
  ssize_t const written = write(ready_, &one, sizeof one);
  static_cast<void>(written);  // a counter that cannot be added to is set already
}

std::vector<Answer> AnswerBox::take() {
  std::uint64_t count;
  ssize_t const got = read(ready_, &count, sizeof count);
  static_cast<void>(got);  // nothing to reset when nothing was posted
  std::vector<Answer> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(answers_);
  return taken;
}

}  // namespace race_http
