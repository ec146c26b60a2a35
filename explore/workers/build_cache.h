// The folder where race-explore keeps what it builds from worker files, each build found
// again by the digest of everything that went into it: $XDG_CACHE_HOME/race-explore, or
// ~/.cache/race-explore where XDG_CACHE_HOME is not set. A build is made in a folder of its
// own and put in place in one step, so that two race-explores building at once never see
// half of one.
#ifndef RACE_EXPLORE_BUILD_CACHE_H
#define RACE_EXPLORE_BUILD_CACHE_H

#include <string>

// The cache's folder, made if missing. Throws Refusal when there is no place for it.
std::string cacheRoot();

// A new empty folder inside the cache's, for one build.
std::string newBuildFolder(std::string const& root);

// Puts the folder `built` at `place`, replacing what was there; a build that another
// race-explore put there first is kept instead (and `built` removed).
void putInPlace(std::string const& built, std::string const& place, bool replace);

// Puts the file `built` at `place` in one step.
void putFileInPlace(std::string const& built, std::string const& place);

void removeFolder(std::string const& folder);
bool exists(std::string const& path);

void writeWholeFile(std::string const& path, std::string const& content);

#endif
