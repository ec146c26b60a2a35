/*
 * Hands out 4096-byte blocks from one free list under a spin lock, mapping another 2 MB chunk when
 * the list is too short. Blocks in the list are poisoned for AddressSanitizer and unpoisoned once
 * taken. Chunks are unmapped only by the destructor, so no block may be used after it.
 */
#include "block_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RACE_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define RACE_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define RACE_POISON(address, bytes) ((void)(address), (void)(bytes))
#define RACE_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace {

const std::size_t chunkBytes = std::size_t{2} << 20;

// Twice the size asked for, and the part that is not aligned given back: the system aligns
// a mapping only to a page.
void* alignedChunk() {
  void* const mapped = mmap(nullptr, 2 * chunkBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  auto const start = reinterpret_cast<std::uintptr_t>(mapped);
  // A mapping at 3 MB is rounded up to 4 MB: 1 MB is cut in front and 1 MB behind. One already
  // aligned loses nothing in front, and munmap refuses a length of zero, hence the test.
  std::uintptr_t const aligned = (start + chunkBytes - 1) & ~(chunkBytes - 1);
  if (aligned != start) {
    munmap(mapped, aligned - start);
  }
  munmap(reinterpret_cast<void*>(aligned + chunkBytes), start + chunkBytes - aligned);
  void* const chunk = reinterpret_cast<void*>(aligned);
  madvise(chunk, chunkBytes, MADV_HUGEPAGE);
  return chunk;
}

}  // namespace

BlockPool::~BlockPool() {
  for (void* chunk : chunks_) {
    munmap(chunk, chunkBytes);
  }
}

void BlockPool::addChunk() {
  char* const chunk = static_cast<char*>(alignedChunk());
  chunks_.push_back(chunk);
  // Pushed from the chunk's end down, as take() pops from the back: the lowest address goes out
  // first.
  for (std::size_t offset = chunkBytes; offset != 0; offset -= blockBytes) {
    free_.push_back(chunk + offset - blockBytes);
  }
  RACE_POISON(chunk, chunkBytes);
}

void BlockPool::take(std::size_t count, void** blocks) {
  {
    std::lock_guard<SpinLock> const lock(lock_);
    // A count above 512, the blocks in a chunk, may need several rounds.
    while (free_.size() < count) {
      addChunk();
    }
    for (std::size_t i = 0; i < count; ++i) {
      blocks[i] = free_.back();
      free_.pop_back();
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    RACE_UNPOISON(blocks[i], blockBytes);
  }
}

void BlockPool::give(std::size_t count, void* const* blocks) {
  // Poisoned before they are listed: afterwards another thread could already have taken them.
  for (std::size_t i = 0; i < count; ++i) {
    RACE_POISON(blocks[i], blockBytes);
  }
  std::lock_guard<SpinLock> const lock(lock_);
  free_.insert(free_.end(), blocks, blocks + count);
}

std::size_t BlockPool::bytes() const {
  std::lock_guard<SpinLock> const lock(lock_);
  return chunks_.size() * chunkBytes;
}
