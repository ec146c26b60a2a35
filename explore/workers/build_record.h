// What a build in the cache records of itself, so that it is used only while it is whole
// and every file that went into it is as it was: beside each file it made, that file's
// digest; and in its "inputs", the digest of each file its compile read.
#ifndef RACE_EXPLORE_BUILD_RECORD_H
#define RACE_EXPLORE_BUILD_RECORD_H

#include <time.h>

#include <string>
#include <vector>

namespace race_worker_build {

// The digest of the file at `path`; false when it cannot be read.
bool digestOfFile(std::string const& path, std::string& digest);

// Writes the digest of `file` beside it, to file + ".sha256".
void recordDigestOf(std::string const& file);

// Whether `file` can be read and has the digest recorded beside it.
bool intact(std::string const& file);

// The change time the file system gives a file made now in `folder`: a file changed after
// this has a change time no earlier.
timespec changeTimeNow(std::string const& folder);

// The record of the files a compile read: `inside`, named relative to the build's folder
// `folder` (the copy of the worker file compiled), then those of `outside` by their absolute
// paths, sorted. Empty when one of them changed at or after `started`, so that what the
// compiler read may not be what was digested; throws Refusal when one cannot be read.
std::string inputsRecord(std::string const& folder, std::string const& inside,
                         std::vector<std::string> const& outside, timespec const& started);

// Whether `record`, read from the build's folder `folder`, is well formed, names `inside`
// first, and every file it names has the digest it records.
bool inputsCurrent(std::string const& folder, std::string const& record, std::string const& inside);

}  // namespace race_worker_build

#endif
