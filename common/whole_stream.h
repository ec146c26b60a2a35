// What is left of a stream, read in large pieces: a character at a time, as a string made
// from stream iterators reads, a worker library of some hundred kilobytes takes a millisecond,
// and race-explore reads one for every thread of its search.
#ifndef RACE_WHOLE_STREAM_H
#define RACE_WHOLE_STREAM_H

#include <istream>
#include <string>

// False when the stream failed for another reason than its end.
bool readWholeStream(std::istream& in, std::string& content);

#endif
