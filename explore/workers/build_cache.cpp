/*
 * Finds the cache's root and handles the files around a build: a caller makes a new folder under
 * the root, fills it, then has it renamed to its final name. Both names lie in the same directory,
 * so the rename shows other processes either no build or a whole one.
 */
#include "build_cache.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "refusal.h"

namespace {

void makeFolders(std::string const& path) {
  // The search starts at 1 to skip the leading slash. For /a/b it makes /a, then /a/b, where find
  // gives npos and substr takes everything.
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
  return root;
}

std::string newBuildFolder(std::string const& root) {
  std::string pattern = root + "/building-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so pattern holds the result afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw Refusal("cannot make a folder in " + root + ": " + std::strerror(errno));
  }
  return pattern;
}

void putInPlace(std::string const& built, std::string const& place, bool replace) {
  if (replace && exists(place)) {
    // A rename cannot replace a folder that has files in it, so the old build first moves aside,
    // to a name derived from this build's own.
    std::string const old = built + "-replaced";
    if (std::rename(place.c_str(), old.c_str()) == 0) {
      removeFolder(old);
    }
  }
  if (std::rename(built.c_str(), place.c_str()) != 0) {
    removeFolder(built);  // another build is in place already
  }
}

void putFileInPlace(std::string const& built, std::string const& place) {
  if (std::rename(built.c_str(), place.c_str()) != 0) {
    int const failure = errno;
    std::remove(built.c_str());
    if (exists(place)) {
      return;  // another race-explore put the same build there first
    }
    errno = failure;
    throw Refusal("cannot put " + place + " in place: " + std::strerror(errno));
  }
}

void removeFolder(std::string const& folder) {
  if (DIR* const listing = opendir(folder.c_str())) {
    while (dirent* const entry = readdir(listing)) {
      std::string const name = entry->d_name;
      if (name != "." && name != "..") {
        std::string const path = folder + "/" + name;
        struct stat status;
        // lstat does not follow symbolic links, so a link to a folder is unlinked and its target
        // left alone.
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

bool exists(std::string const& path) { return access(path.c_str(), F_OK) == 0; }

void writeWholeFile(std::string const& path, std::string const& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Tested after close, because buffered text may fail to be written only then.
  if (!out) {
    throw Refusal("cannot write " + path);
  }
}
