/*
 * Finds the cache's root, makes a private folder under it for one build, and moves the finished
 * folder to its final place. cacheRoot() gives a root of the kind that a BuildFolder is
 * constructed with; the build must be complete in path() before putAt() is called. The member
 * path_ carries ownership: while it is not empty the destructor deletes that folder, and only a
 * successful rename in putAt() clears it. Failing to make, check or lock something throws Refusal,
 * while failures during removal are ignored.
 */
#include "explore/workers/build_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "explore/simulation/refusal.h"

using race_simulation::Refusal;

namespace race_worker_build {

// A build runs its compile and its link for at most five minutes each.
int const abandonedBuildMinutes = 30;

namespace {

std::string const buildingPrefix = "building-";

// The search starts at index 1 so that the leading slash gives no empty prefix: "/a/b" makes "/a"
// and then, when no slash is left, the whole path. EEXIST is also what a plain file of that name
// gives; for the last part, checkOwnStatus() in cacheRoot() then refuses it.
void makeFolders(std::string const& path) {
  for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string const prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throw Refusal("cannot make the cache folder " + prefix + ": " + std::strerror(errno));
    }
    if (slash == std::string::npos) {
      return;
    }
  }
}

void checkOwnStatus(std::string const& folder, struct stat const& status) {
  if (!S_ISDIR(status.st_mode)) {
    throw Refusal("the cache folder " + folder + " is not a folder: remove it");
  }
  if (status.st_uid != geteuid()) {
    throw Refusal("the cache folder " + folder + " belongs to another user (uid " +
                  std::to_string(status.st_uid) +
                  "), and race-explore runs only code that it built itself: remove the "
                  "folder, or set XDG_CACHE_HOME to a folder of your own");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Refusal("the cache folder " + folder +
                  " can be written by other users, and race-explore runs only code that it "
                  "built itself: make it yours alone (chmod go-w) or remove it");
  }
}

// Folders of builds that an interrupted race-explore left behind.
void removeAbandonedBuilds(std::string const& root) {
  DIR* const listing = opendir(root.c_str());
  if (listing == nullptr) {
    return;
  }
  std::time_t const before = std::time(nullptr) - abandonedBuildMinutes * 60;
  while (dirent* const entry = readdir(listing)) {
    std::string const name = entry->d_name;
    std::string const path = root + "/" + name;
    struct stat status;
    // With lstat a link of such a name is not followed but passed over. A folder's modification
    // time moves when an entry directly in it is made, removed or renamed, so the age counts from
    // the last such change.
    if (name.compare(0, buildingPrefix.size(), buildingPrefix) == 0 &&
        lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == geteuid() && status.st_mtime < before) {
      removeFolder(path);
    }
  }
  closedir(listing);
}

}  // namespace

std::string cacheRoot() {
  char const* const cache = std::getenv("XDG_CACHE_HOME");
  char const* const home = std::getenv("HOME");
  std::string root;
  if (cache != nullptr && cache[0] == '/') {
    root = std::string(cache) + "/race-explore";
  } else if (home != nullptr && home[0] == '/') {
    root = std::string(home) + "/.cache/race-explore";
  } else {
    throw Refusal("there is no place to keep built worker files: set HOME or XDG_CACHE_HOME");
  }
  makeFolders(root);
  // The root may be a link to a folder elsewhere; the folder it leads to is checked.
  struct stat status;
  if (stat(root.c_str(), &status) != 0) {
    throw Refusal("cannot read the cache folder " + root + ": " + std::strerror(errno));
  }
  checkOwnStatus(root, status);
  return root;
}

void checkOwnFolder(std::string const& folder) {
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0) {
    throw Refusal("cannot read the cache folder " + folder + ": " + std::strerror(errno));
  }
  checkOwnStatus(folder, status);
}

BuildFolder::BuildFolder(std::string const& root) {
  removeAbandonedBuilds(root);
  std::string pattern = root + "/" + buildingPrefix + "XXXXXX";
  // mkdtemp writes the chosen name into pattern itself, so path_ can be set only afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw Refusal("cannot make a folder in " + root + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

BuildFolder::~BuildFolder() {
  if (!path_.empty()) {
    removeFolder(path_);
  }
}

void BuildFolder::putAt(std::string const& place, std::function<bool()> const& current) {
  std::string const lockPath = place + ".lock";
  // The lock file stays when the work is done: were it deleted, one build could hold the lock on
  // the old file while another locked a new one. Each call opens it anew, so flock keeps threads
  // of one process apart too.
  int const lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    throw Refusal("cannot open " + lockPath + ": " + std::strerror(errno));
  }
  struct Unlock {
    int descriptor;
    ~Unlock() { close(descriptor); }
  } const unlock{lock};
  // A signal may end the wait with EINTR, and then the wait is taken up again.
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw Refusal("cannot lock " + lockPath + ": " + std::strerror(errno));
    }
  }
  // Asked only once the lock is held, so that a build that had to wait sees what the one before it
  // put there.
  if (current()) {
    return;  // the destructor removes this build
  }
  // A rename cannot replace a folder that still holds files, so the old one has to be moved away
  // first.
  if (exists(place)) {
    // Renamed aside first, under a name that marks it as a build to remove if this is
    // interrupted.
    std::string const old = path_ + "-replaced";
    if (std::rename(place.c_str(), old.c_str()) == 0) {
      removeFolder(old);
    }
  }
  if (std::rename(path_.c_str(), place.c_str()) == 0) {
    path_.clear();
  }
}

void removeFolder(std::string const& folder) {
  if (DIR* const listing = opendir(folder.c_str())) {
    while (dirent* const entry = readdir(listing)) {
      std::string const name = entry->d_name;
      if (name != "." && name != "..") {
        std::string const path = folder + "/" + name;
        struct stat status;
        // A link to a folder is unlinked itself, and what it leads to is left alone.
        if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
          removeFolder(path);
        } else {
          unlink(path.c_str());
        }
      }
    }
    closedir(listing);
  }
  rmdir(folder.c_str());
}

bool exists(std::string const& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

void writeWholeFile(std::string const& path, std::string const& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closed before the check, since buffered content may fail to reach the disk only here.
  out.close();
  if (!out) {
    throw Refusal("cannot write " + path);
  }
}

}  // namespace race_worker_build
