/*
 * Writes and checks the digests by which a build is judged whole and up to date. For the files a
 * build made, recordDigestOf() writes what intact() later compares. For the files it read,
 * changeTimeNow() has to be called before the compile, and its result goes to inputsRecord() after
 * it; inputsCurrent() then reads that record back and digests each file again. The two sides share
 * one format: a fixed first line, then lines of a digest, a space and a name.
 */
#include "explore/workers/build_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "common/whole_file.h"
#include "explore/simulation/refusal.h"
#include "explore/workers/build_cache.h"
#include "explore/workers/sha256.h"

using common::readWholeFile;
using race_simulation::Refusal;

namespace race_worker_build {

namespace {

std::string const recordStart = "race-explore inputs 1\n";
std::size_t const digestSize = 64;

bool isDigest(std::string const& text) {
  return text.size() == digestSize && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Equal times count as not before, since a change in the same clock tick as the start cannot be
// told from a later one.
bool notBefore(timespec const& time, timespec const& start) {
  return time.tv_sec > start.tv_sec ||
         (time.tv_sec == start.tv_sec && time.tv_nsec >= start.tv_nsec);
}

std::string lineOf(std::string const& digest, std::string const& name) {
  // A line break in a name would split its entry in two when inputsCurrent() reads the record by
  // lines.
  if (name.find('\n') != std::string::npos) {
    throw Refusal("cannot keep a build that reads " + name + ": its name holds a line break");
  }
  return digest + " " + name + "\n";
}

}  // namespace

bool digestOfFile(std::string const& path, std::string& digest) {
  std::string content;
  if (!readWholeFile(path, content)) {
    return false;
  }
  Sha256 sha;
  sha.add(content);
  digest = sha.hex();
  return true;
}

void recordDigestOf(std::string const& file) {
  std::string digest;
  if (!digestOfFile(file, digest)) {
    throw Refusal("cannot read " + file + ", which race-explore has just built");
  }
  writeWholeFile(file + ".sha256", digest + "\n");
}

bool intact(std::string const& file) {
  std::string recorded;
  std::string digest;
  return readWholeFile(file + ".sha256", recorded) && recorded.size() == digestSize + 1 &&
         recorded.back() == '\n' && digestOfFile(file, digest) && recorded == digest + "\n";
}

timespec changeTimeNow(std::string const& folder) {
  std::string const marker = folder + "/started";
  writeWholeFile(marker, "");
  // The time is taken from a file just written, not from the system clock, so that it compares
  // with the change times that the file system gives.
  struct stat status;
  if (stat(marker.c_str(), &status) != 0) {
    throw Refusal("cannot read " + marker + ", which race-explore has just written");
  }
  return status.st_ctim;
}

std::string inputsRecord(std::string const& folder, std::string const& inside,
                         std::vector<std::string> const& outside, timespec const& started) {
  std::string digest;
  if (!digestOfFile(folder + "/" + inside, digest)) {
    throw Refusal("cannot read " + folder + "/" + inside + ", which race-explore has just written");
  }
  std::string record = recordStart + lineOf(digest, inside);
  std::vector<std::string> sorted = outside;
  std::sort(sorted.begin(), sorted.end());
  // unique() drops only neighbours that are equal, so it needs the sorted order.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (std::string const& file : sorted) {
    if (!digestOfFile(file, digest)) {
      throw Refusal("cannot read " + file + ", which the compile read");
    }
    // Checked after the digest: a change while it was read shows as well.
    struct stat status;
    if (stat(file.c_str(), &status) != 0 || notBefore(status.st_ctim, started)) {
      return "";
    }
    record += lineOf(digest, file);
  }
  return record;
}

bool inputsCurrent(std::string const& folder, std::string const& record,
                   std::string const& inside) {
  // An empty record fails the first comparison, so back() is never called on an empty string. The
  // closing line break shows that the last line was not cut short.
  if (record.compare(0, recordStart.size(), recordStart) != 0 || record.back() != '\n') {
    return false;
  }
  std::istringstream lines(record.substr(recordStart.size()));
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    // The shortest line has 66 characters: 64 of digest, a space and one of name. So name is not
    // empty when name[0] is read below.
    if (line.size() < digestSize + 2 || line[digestSize] != ' ') {
      return false;
    }
    std::string const recorded = line.substr(0, digestSize);
    std::string const name = line.substr(digestSize + 1);
    if (!isDigest(recorded) || (first && name != inside) || (!first && name[0] != '/')) {
      return false;
    }
    std::string digest;
    if (!digestOfFile(first ? folder + "/" + name : name, digest) || digest != recorded) {
      return false;
    }
    first = false;
  }
  // Still true when the record held no line after its start, and such a record is not current.
  return !first;
}

}  // namespace race_worker_build
