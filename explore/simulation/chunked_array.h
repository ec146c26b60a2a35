// An array indexed by 32-bit numbers that grows without moving what it holds: chunk k holds
// 2^(firstBits + k) elements, made by the first thread that needs it. So one thread may
// write element n while others read elements already written, with no lock: a number is
// handed to a reader only after its element is written, through whatever passed it on.
#ifndef RACE_EXPLORE_CHUNKED_ARRAY_H
#define RACE_EXPLORE_CHUNKED_ARRAY_H

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace race_simulation {

template <class T, unsigned firstBits = 10>
class ChunkedArray {
 public:
  ChunkedArray() = default;
  ChunkedArray(ChunkedArray const&) = delete;
  ChunkedArray& operator=(ChunkedArray const&) = delete;
  ~ChunkedArray() {
    for (unsigned k = 0; k < mostChunks; ++k) {
      release(chunks_[k].load(std::memory_order_relaxed), std::size_t{1} << (firstBits + k));
    }
  }

  // Element n, its chunk made first if need be.
  T& made(std::uint32_t n) {
    Place const place = placeOf(n);
    std::atomic<T*>& slot = chunks_[place.chunk];
    T* chunk = slot.load(std::memory_order_acquire);
    if (chunk == nullptr) {
      // Made under a lock: threads that race for a chunk of megabytes would each make one.
      std::lock_guard<std::mutex> const lock(making_);
      chunk = slot.load(std::memory_order_acquire);
      if (chunk == nullptr) {
        chunk = allocate(std::size_t{1} << (firstBits + place.chunk));
        slot.store(chunk, std::memory_order_release);
      }
    }
    return chunk[place.index];
  }

  // Element n, whose chunk exists.
  T& operator[](std::uint32_t n) { return at(n); }
  T const& operator[](std::uint32_t n) const { return at(n); }

  // What the chunks made so far take.
  std::size_t bytes() const {
    std::size_t total = 0;
    for (unsigned k = 0; k < mostChunks; ++k) {
      if (chunks_[k].load(std::memory_order_relaxed) != nullptr) {
        total += (std::size_t{1} << (firstBits + k)) * sizeof(T);
      }
    }
    return total;
  }

 private:
  static constexpr unsigned mostChunks = 32 - firstBits + 1;
  static constexpr std::size_t hugePage = std::size_t{2} << 20;

  // A chunk of a few megabytes or more lies in huge pages where the system gives them: the
  // search reads its states at random, and with small pages it would wait on the TLB.
  static T* allocate(std::size_t count) {
    std::size_t const bytes = count * sizeof(T);
    void* memory = nullptr;
    if (bytes >= hugePage) {
      memory = std::aligned_alloc(hugePage, (bytes + hugePage - 1) / hugePage * hugePage);
      if (memory != nullptr) {
        madvise(memory, bytes, MADV_HUGEPAGE);
      }
    } else {
      memory = std::malloc(bytes);
    }
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    T* const elements = static_cast<T*>(memory);
    for (std::size_t i = 0; i < count; ++i) {
      new (&elements[i]) T();
    }
    return elements;
  }
  static void release(T* elements, std::size_t count) {
    if (elements == nullptr) {
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      elements[i].~T();
    }
    std::free(elements);
  }

  struct Place {
    unsigned chunk;
    std::size_t index;
  };
  static Place placeOf(std::uint32_t n) {
    std::uint64_t const shifted = std::uint64_t{n} + (std::uint64_t{1} << firstBits);
    unsigned const top = 63 - static_cast<unsigned>(__builtin_clzll(shifted));
    return Place{top - firstBits, static_cast<std::size_t>(shifted - (std::uint64_t{1} << top))};
  }
  T& at(std::uint32_t n) const {
    Place const place = placeOf(n);
    return chunks_[place.chunk].load(std::memory_order_acquire)[place.index];
  }

  std::array<std::atomic<T*>, mostChunks> chunks_{};
  std::mutex making_;
};

}  // namespace race_simulation

#endif
