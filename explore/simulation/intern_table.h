// Numbers for byte strings: equal strings get the same number, and a number gives its string
// back, with what was noted of it when it was first seen. A state of the search holds such
// numbers for each worker's saved stack, the string's content and the file's variables, so
// that it is a few words whatever lies behind them.
#ifndef RACE_EXPLORE_INTERN_TABLE_H
#define RACE_EXPLORE_INTERN_TABLE_H

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "byte_hash.h"

template <class Note>
class InternTable {
 public:
  // The number of `bytes`; a string seen for the first time is kept with `note`.
  std::uint32_t intern(std::string_view bytes, Note const& note = Note()) {
    std::uint64_t const hash = hashBytes(bytes);
    if (2 * (entries_.size() + 1) > slots_.size()) {
      grow();
    }
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      std::uint32_t const slot = slots_[i];
      if (slot == 0) {
        if (entries_.size() >= 0xFFFFFFF0u) {
          throw std::length_error("too many distinct states to number");
        }
        entries_.push_back(Entry{hash, std::string(bytes), note});
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        return slots_[i] - 1;
      }
      Entry const& entry = entries_[slot - 1];
      if (entry.hash == hash && entry.bytes == bytes) {
        return slot - 1;
      }
    }
  }

  std::string const& bytes(std::uint32_t id) const { return entries_[id].bytes; }
  Note const& note(std::uint32_t id) const { return entries_[id].note; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t hash;
    std::string bytes;
    Note note;
  };

  void grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 64 : slots_.size() * 2);
    std::size_t const mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < entries_.size(); ++id) {
      std::size_t i = entries_[id].hash & mask;
      while (slots[i] != 0) {
        i = (i + 1) & mask;
      }
      slots[i] = id + 1;
    }
    slots_.swap(slots);
  }

  std::deque<Entry> entries_;  // a deque, so that a string once given back stays where it is
  std::vector<std::uint32_t> slots_;  // an entry's number + 1; 0 for a free slot
};

#endif
