// A whole file in one string, read in large pieces: a character at a time, as a string made
// from stream iterators reads, a worker library of some hundred kilobytes takes a millisecond,
// and race-explore reads one for every thread of its search.
#ifndef RACE_WHOLE_FILE_H
#define RACE_WHOLE_FILE_H

#include <string>

namespace common {

// False, with "" in `content`, when the file cannot be opened or read to its end.
bool readWholeFile(std::string const& path, std::string& content);

}  // namespace common

#endif
