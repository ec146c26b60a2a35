// A copy of a compiled worker library (the learner's worker file with race-demo's driver),
// loaded for one simulation: its own variables, its own std::cout, at addresses of its own.
// Each copy comes from a memory file of its own, since the dynamic loader hands back the copy
// it has already loaded for a path or file it has seen.
#ifndef RACE_EXPLORE_WORKER_LIBRARY_H
#define RACE_EXPLORE_WORKER_LIBRARY_H

#include <cstdint>
#include <string>
#include <vector>

namespace race_simulation {

struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool holds(std::uintptr_t address) const { return address >= begin && address < end; }
  std::size_t size() const { return end - begin; }
};

class WorkerLibrary {
 public:
  // Throws std::runtime_error with the loader's reason when the library cannot be loaded.
  explicit WorkerLibrary(std::string const& path);
  ~WorkerLibrary();
  WorkerLibrary(WorkerLibrary const&) = delete;
  WorkerLibrary& operator=(WorkerLibrary const&) = delete;

  // A symbol the library defines; throws if it has none of that name.
  void* symbol(char const* name) const;
  // From its lowest mapped address to its highest: code, texts and variables.
  AddressRange image() const { return image_; }
  // Where its variables lie: what is writable once it is loaded and relocated.
  std::vector<AddressRange> const& variables() const { return variables_; }
  // Added to an address of the library file to give the address in this copy.
  std::uintptr_t loadBias() const { return bias_; }

 private:
  void findSegments();

  int file_ = -1;
  void* handle_ = nullptr;
  std::uintptr_t bias_ = 0;
  AddressRange image_;
  std::vector<AddressRange> variables_;
};

}  // namespace race_simulation

#endif
