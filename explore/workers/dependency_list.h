// The files a compile read, from the make rule that the compiler writes of them (-MMD -MF).
#ifndef RACE_EXPLORE_DEPENDENCY_LIST_H
#define RACE_EXPLORE_DEPENDENCY_LIST_H

#include <string>
#include <vector>

namespace race_worker_build {

// The prerequisites of the first rule in `rule`, in its order, with make's quoting undone as
// GCC writes it: a blank after an odd number of backslashes is part of a name (half of them
// before it are too), "\#" is '#', "$$" is '$', and a backslash at the end of a line goes on
// to the next.
std::vector<std::string> dependenciesIn(std::string const& rule);

}  // namespace race_worker_build

#endif
