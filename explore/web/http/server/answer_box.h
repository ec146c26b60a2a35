// Where the workers leave their answers for the connection loop, with a descriptor that the
// loop's epoll wakes on.
#ifndef RACE_EXPLORE_HTTP_ANSWER_BOX_H
#define RACE_EXPLORE_HTTP_ANSWER_BOX_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "explore/web/http/message.h"

namespace race_http {

struct Answer {
  std::uint64_t connection;
  Response response;
  bool head;  // the answer to a HEAD request: its headers only
};

class AnswerBox {
 public:
  AnswerBox();  // throws std::system_error when no eventfd can be made
  ~AnswerBox();
  AnswerBox(AnswerBox const&) = delete;
  AnswerBox& operator=(AnswerBox const&) = delete;

  int descriptor() const { return ready_; }
  void post(Answer answer);  // from any thread
  std::vector<Answer> take();

 private:
  int ready_;
  std::mutex mutex_;
  std::vector<Answer> answers_;
};

}  // namespace race_http

#endif
