// Numbers for byte strings: equal strings get the same number, and a number gives its string
// back, with what was noted of it when it was first seen. A state of the search holds such
// numbers for each worker's saved stack, the string's content and the file's variables, so
// that it is a few words whatever lies behind them.
//
// Several threads may number strings at once: the index is split into shards by hash, each
// with its own lock, and numbers are handed out from one counter, so that they stay dense.
// Reading a number's string back takes no lock: entries never move.
#ifndef RACE_EXPLORE_INTERN_TABLE_H
#define RACE_EXPLORE_INTERN_TABLE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "explore/simulation/byte_hash.h"
#include "explore/simulation/chunked_array.h"

namespace race_simulation {

template <class Note>
class InternTable {
 public:
  InternTable() = default;
  InternTable(InternTable const&) = delete;
  InternTable& operator=(InternTable const&) = delete;

  // The number of `bytes`; a string seen for the first time is kept with `note`.
  std::uint32_t intern(std::string_view bytes, Note const& note = Note()) {
    std::uint64_t const hash = hashBytes(bytes);
    Shard& shard = shards_[hash >> (64 - shardBits)];
    std::lock_guard<std::mutex> const lock(shard.mutex);
    if (2 * (shard.count + 1) > shard.slots.size()) {
      grow(shard);
    }
    std::size_t const mask = shard.slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      std::uint32_t const slot = shard.slots[i];
      if (slot == 0) {
        std::uint32_t const id = add(hash, bytes, note);
        shard.slots[i] = id + 1;
        ++shard.count;
        return id;
      }
      Entry const& entry = entryOf(slot - 1);
      if (entry.hash == hash && entry.bytes == bytes) {
        return slot - 1;
      }
    }
  }

  std::string const& bytes(std::uint32_t id) const { return entryOf(id).bytes; }
  Note const& note(std::uint32_t id) const { return entryOf(id).note; }
  std::size_t size() const { return next_.load(std::memory_order_acquire); }

 private:
  static constexpr unsigned shardBits = 6;

  struct Entry {
    std::uint64_t hash;
    std::string bytes;
    Note note;
  };
  struct alignas(64) Shard {
    std::mutex mutex;
    std::vector<std::uint32_t> slots;  // an entry's number + 1; 0 for a free slot
    std::size_t count = 0;
  };

  Entry const& entryOf(std::uint32_t id) const { return entries_[id]; }

  std::uint32_t add(std::uint64_t hash, std::string_view bytes, Note const& note) {
    if (next_.load(std::memory_order_relaxed) >= 0xFFFFFFF0u) {
      throw std::length_error("too many distinct states to number");
    }
    std::uint32_t const id = next_.fetch_add(1, std::memory_order_relaxed);
    entries_.made(id) = Entry{hash, std::string(bytes), note};
    return id;
  }

  void grow(Shard& shard) {
    std::vector<std::uint32_t> slots(shard.slots.empty() ? 64 : shard.slots.size() * 2);
    std::size_t const mask = slots.size() - 1;
    for (std::uint32_t slot : shard.slots) {
      if (slot != 0) {
        std::size_t i = entryOf(slot - 1).hash & mask;
        while (slots[i] != 0) {
          i = (i + 1) & mask;
        }
        slots[i] = slot;
      }
    }
    shard.slots.swap(slots);
  }

  std::array<Shard, std::size_t{1} << shardBits> shards_;
  std::atomic<std::uint32_t> next_{0};
  ChunkedArray<Entry, 8> entries_;
};

}  // namespace race_simulation

#endif
