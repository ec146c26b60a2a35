/*
 * Supplies worker files as text with a name and a path, either from the array linked into the
 * program or from disk.
 */
#include "worker_file.h"

#include <sys/stat.h>

#include "refusal.h"
#include "whole_file.h"

extern "C" {
extern char const workers_source[];
extern std::size_t const workers_source_size;
}

WorkerFile raceDemoWorkers() {
  return WorkerFile{"src/workers.cpp", "", std::string(workers_source, workers_source_size)};
}

WorkerFile workerFileAt(std::string const& path) {
  struct stat status;
  // A failed stat is not reported here; the read below then gives the error.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw Refusal("--workers " + path + " is a directory, not a worker file");
  }
  std::string source;
  if (!readWholeFile(path, source)) {
    throw Refusal("cannot read the worker file " + path);
  }
  return WorkerFile{path, path, std::move(source)};
}
