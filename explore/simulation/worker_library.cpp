#include "explore/simulation/worker_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/whole_file.h"

using common::readWholeFile;

namespace race_simulation {

namespace {

// The bytes of `path` in a memory file, whose /proc/self/fd name no other copy shares while
// it stays open.
int memoryFileOf(std::string const& path) {
  std::string bytes;
  if (!readWholeFile(path, bytes)) {
    throw std::runtime_error("cannot read " + path);
  }
  int const file = memfd_create("race-explore-workers", MFD_CLOEXEC);
  if (file < 0) {
    throw std::runtime_error("cannot make a memory file for " + path);
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t const n = write(file, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      close(file);
      throw std::runtime_error("cannot copy " + path + " into memory");
    }
    written += static_cast<std::size_t>(n);
  }
  return file;
}

struct SegmentSearch {
  std::uintptr_t bias;
  AddressRange image{~std::uintptr_t{0}, 0};
  std::vector<AddressRange> writable;
  AddressRange relocationReadOnly;
  bool found = false;
};

int visitObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<SegmentSearch*>(data);
  if (info->dlpi_addr != search->bias) {
    return 0;
  }
  search->found = true;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    ElfW(Phdr) const& header = info->dlpi_phdr[i];
    AddressRange const range{info->dlpi_addr + header.p_vaddr,
                             info->dlpi_addr + header.p_vaddr + header.p_memsz};
    if (header.p_type == PT_LOAD) {
      search->image.begin = std::min(search->image.begin, range.begin);
      search->image.end = std::max(search->image.end, range.end);
      if ((header.p_flags & PF_W) != 0) {
        search->writable.push_back(range);
      }
    } else if (header.p_type == PT_GNU_RELRO) {
      search->relocationReadOnly = range;
    }
  }
  return 1;
}

// The writable ranges less the part that the loader makes read-only after relocating.
std::vector<AddressRange> without(std::vector<AddressRange> const& ranges, AddressRange cut) {
  std::vector<AddressRange> left;
  for (AddressRange const& range : ranges) {
    if (cut.end <= range.begin || cut.begin >= range.end) {
      left.push_back(range);
      continue;
    }
    if (cut.begin > range.begin) {
      left.push_back(AddressRange{range.begin, cut.begin});
    }
    if (cut.end < range.end) {
      left.push_back(AddressRange{cut.end, range.end});
    }
  }
  return left;
}

// Held while a copy is loaded or unloaded, which the loader does one at a time anyway. A copy
// that one thread unloads may be mapped again at the same address for another, and the
// loader's own unmapping is not seen by ThreadSanitizer: without this lock it takes the
// second copy's constructors for a race with the first one's destructors.
std::mutex loading;

}  // namespace

WorkerLibrary::WorkerLibrary(std::string const& path) : file_(memoryFileOf(path)) {
  std::string const name = "/proc/self/fd/" + std::to_string(file_);
  {
    std::lock_guard<std::mutex> const lock(loading);
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle_ == nullptr) {
    char const* const reason = dlerror();
    close(file_);
    throw std::runtime_error("cannot load the worker library " + path + ": " +
                             (reason != nullptr ? reason : "unknown reason"));
  }
  findSegments();
}

WorkerLibrary::~WorkerLibrary() {
  {
    std::lock_guard<std::mutex> const lock(loading);
    dlclose(handle_);
  }
  close(file_);
}

void* WorkerLibrary::symbol(char const* name) const {
  void* const found = dlsym(handle_, name);
  if (found == nullptr) {
    throw std::runtime_error(std::string("the worker library has no ") + name);
  }
  return found;
}

void WorkerLibrary::findSegments() {
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw std::runtime_error("cannot find where the worker library was loaded");
  }
  bias_ = map->l_addr;
  SegmentSearch search;
  search.bias = bias_;
  dl_iterate_phdr(&visitObject, &search);
  if (!search.found) {
    throw std::runtime_error("cannot find the worker library's segments");
  }
  image_ = search.image;
  variables_ = without(search.writable, search.relocationReadOnly);
}

}  // namespace race_simulation
