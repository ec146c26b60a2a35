// race-demo's driver names itself "race-demo:" in its messages. The programs that run the
// same driver on other platforms put their own name there instead, on its way to standard
// error, so that a message says which program wrote it.
#ifndef RACE_DEMO_OWN_NAME_H
#define RACE_DEMO_OWN_NAME_H

#include <iostream>
#include <streambuf>
#include <string>

class OwnName : public std::streambuf {
 public:
  // Renames on std::cerr until destroyed.
  explicit OwnName(std::string const& name)
      : target_(std::cerr.rdbuf()), own_(name + ":"), previous_(std::cerr.rdbuf(this)) {}
  ~OwnName() override {
    pass();
    std::cerr.rdbuf(previous_);
  }
  OwnName(OwnName const&) = delete;
  OwnName& operator=(OwnName const&) = delete;

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      held_ += static_cast<char>(c);
      if (c == '\n') {
        pass();
      }
    }
    return c == traits_type::eof() ? 0 : c;
  }
  std::streamsize xsputn(char const* text, std::streamsize size) override {
    for (std::streamsize i = 0; i < size; ++i) {
      overflow(static_cast<unsigned char>(text[i]));
    }
    return size;
  }
  // std::cerr flushes after every insertion; a line's start is held until it is known not to
  // be the driver's name.
  int sync() override {
    if (!(atLineStart_ && driver_.compare(0, held_.size(), held_) == 0)) {
      pass();
    }
    return target_->pubsync();
  }

 private:
  void pass() {
    if (atLineStart_ && held_.compare(0, driver_.size(), driver_) == 0) {
      held_.replace(0, driver_.size(), own_);
    }
    target_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
    atLineStart_ = held_.empty() ? atLineStart_ : held_.back() == '\n';
    held_.clear();
  }

  std::string const driver_ = "race-demo:";
  std::streambuf* target_;
  std::string own_;
  std::streambuf* previous_;
  std::string held_;
  bool atLineStart_ = true;
};

#endif
