// The folder where race-explore keeps what it builds from worker files, each build found
// again by the digest of everything that went into it: $XDG_CACHE_HOME/race-explore, or
// ~/.cache/race-explore where XDG_CACHE_HOME is not set. The cache holds code that
// race-explore loads and runs, so its folders must be the user's own and writable by no one
// else. A build is made in a private folder of its own and put in place by one rename, so
// that builds running at once, in threads or processes, never see half of one.
#ifndef RACE_EXPLORE_BUILD_CACHE_H
#define RACE_EXPLORE_BUILD_CACHE_H

#include <functional>
#include <string>

namespace race_worker_build {

// The cache's folder, made if missing (mode 0700). Throws Refusal when there is no place for
// it, or when it is not the user's own.
std::string cacheRoot();

// Throws Refusal, naming `folder`, unless it is a folder (not a link to one) that the user
// owns and that neither its group nor others can write.
void checkOwnFolder(std::string const& folder);

// A new private folder inside the cache's for one build, removed with all it holds unless it
// is put in place. Making one first removes what interrupted builds left, once it is old
// enough that no build can still be using it.
class BuildFolder {
 public:
  explicit BuildFolder(std::string const& root);
  ~BuildFolder();
  BuildFolder(BuildFolder const&) = delete;
  BuildFolder& operator=(BuildFolder const&) = delete;

  std::string const& path() const { return path_; }

  // Renames the folder to `place`, unless `current` says that what is there already is whole
  // and up to date: then that is kept and this folder removed. Builds of one place are put
  // there one at a time (under a lock on a file beside it), so that none replaces what
  // another has just put in place. Either way the folder is no longer this object's.
  void putAt(std::string const& place, std::function<bool()> const& current);

 private:
  std::string path_;
};

// How old a folder of a build must be before another race-explore takes it for abandoned.
extern int const abandonedBuildMinutes;

void removeFolder(std::string const& folder);
bool exists(std::string const& path);

void writeWholeFile(std::string const& path, std::string const& content);

}  // namespace race_worker_build

#endif
