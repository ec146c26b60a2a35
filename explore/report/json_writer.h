// JSON written straight into text, value by value, for the replay that the page asks for at
// each of a learner's clicks: building it as a tree of JSON values first costs several times
// more than the simulation of the whole run.
#ifndef RACE_EXPLORE_JSON_WRITER_H
#define RACE_EXPLORE_JSON_WRITER_H

#include <string>
#include <string_view>
#include <vector>

namespace race_report {

class JsonWriter {
 public:
  // indent 0: all on one line; otherwise each member and element on a line of its own.
  explicit JsonWriter(int indent = 0) : indent_(indent) { out_.reserve(1 << 16); }

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // Inside an object, before each member's value.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(long long value);
  void boolean(bool value);
  void null();
  // A value already written as JSON text.
  void raw(std::string_view json);

  std::string const& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newLine();
  void quoted(std::string_view text);

  std::string out_;
  int indent_;
  std::vector<bool> empty_;  // for each open container, whether it holds nothing yet
  bool afterKey_ = false;
};

}  // namespace race_report

#endif
