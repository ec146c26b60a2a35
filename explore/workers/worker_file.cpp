#include "explore/workers/worker_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "explore/simulation/refusal.h"

using race_simulation::Refusal;

namespace race_worker_build {

extern "C" {
extern char const workers_source[];
extern std::size_t const workers_source_size;
}

std::size_t const maxWorkerFileBytes = 1024 * 1024;

namespace {

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { close(descriptor_); }
  Descriptor(Descriptor const&) = delete;
  Descriptor& operator=(Descriptor const&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Why a file of this kind is not read as a worker file; empty for a regular file.
std::string kindRefused(mode_t mode) {
  if (S_ISREG(mode)) {
    return "";
  }
  if (S_ISDIR(mode)) {
    return "is a directory";
  }
  if (S_ISFIFO(mode)) {
    return "is a FIFO (a named pipe)";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "is a device";
  }
  if (S_ISSOCK(mode)) {
    return "is a socket";
  }
  return "is not a regular file";
}

std::string tooLarge(std::string const& path) {
  return "--workers " + path + " is too large for a worker file: it holds more than " +
         std::to_string(maxWorkerFileBytes) + " bytes (1 MiB)";
}

}  // namespace

WorkerFile raceDemoWorkers() {
  return WorkerFile{"src/workers.cpp", "", std::string(workers_source, workers_source_size)};
}

// Opened without waiting, so that a FIFO cannot hold race-explore up, and judged by what the
// opened descriptor is, so that the file judged is the file read.
WorkerFile workerFileAt(std::string const& path) {
  int const opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    throw Refusal("cannot read the worker file " + path + ": " + std::strerror(errno));
  }
  Descriptor const descriptor(opened);
  struct stat status;
  if (fstat(descriptor.get(), &status) != 0) {
    throw Refusal("cannot read the worker file " + path + ": " + std::strerror(errno));
  }
  std::string const kind = kindRefused(status.st_mode);
  if (!kind.empty()) {
    throw Refusal("--workers " + path + " " + kind +
                  ", not a worker file: race-explore reads worker files only from regular "
                  "files");
  }
  if (static_cast<std::size_t>(status.st_size) > maxWorkerFileBytes) {
    throw Refusal(tooLarge(path));
  }
  // One byte more than the limit is asked for, so that a file that grew since is seen.
  std::string source(maxWorkerFileBytes + 1, '\0');
  std::size_t size = 0;
  while (size < source.size()) {
    ssize_t const got = read(descriptor.get(), &source[size], source.size() - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw Refusal("cannot read the worker file " + path + ": " + std::strerror(errno));
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  if (size > maxWorkerFileBytes) {
    throw Refusal(tooLarge(path));
  }
  if (size == 0) {
    throw Refusal("--workers " + path +
                  " is empty: a worker file defines thread1 and thread2 as workers.h declares "
                  "them");
  }
  source.resize(size);
  return WorkerFile{path, path, std::move(source)};
}

}  // namespace race_worker_build
