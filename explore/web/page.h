// The web page, one self-contained HTML file compiled into race-explore, with the data it
// starts from written into it: the lessons, and for a page opened from disk each lesson's
// catalogue, source and the traces of its catalogue's schedules as well.
#ifndef RACE_EXPLORE_PAGE_H
#define RACE_EXPLORE_PAGE_H

#include <string>
#include <vector>

#include "explore/lessons/lesson.h"

namespace race_web {

// The page as race-explore --serve serves it: it holds the first lesson's catalogue and
// source, and asks the server for every other lesson's and for every replay.
// `restart`: how to start this server again, as its program and the options besides --serve
// and --port, for the page to show should the server stop.
std::string servedPage(std::vector<race_lessons::Lesson> const& lessons,
                       std::vector<std::string> const& restart = {});

// The page as race-explore --html writes it, to be opened with no server: in every lesson it
// can play the schedule of every block and deadlock in the catalogue, and the usual order.
std::string standalonePage(std::vector<race_lessons::Lesson> const& lessons);

// The Content-Security-Policy that the page's own <meta> element sets.
std::string pagePolicy();

}  // namespace race_web

#endif
