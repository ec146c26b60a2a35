/*
 * Finds pairs of conflicting accesses that nothing puts in order. History holds, for each agent,
 * the accesses of others that it does not know to have come before; a new access that conflicts
 * with one of these is a race. Steps must be applied in the order they were made, because accesses
 * add to these sets while locks, waits and acquiring atomics take away from them. racesSideBySide
 * uses no History and compares the events of two steps directly.
 */
#include "explore/races/happens_before.h"

#include <algorithm>

using race_simulation::AccessKind;
using race_simulation::CallKind;
using race_simulation::maxWorkers;
using race_simulation::StepEvent;
using race_simulation::StepEvents;
using race_simulation::workerBit;

namespace races {

namespace {

// Ranges are joined within a group alone, so a race found later can still be told by its line and
// kind.
bool sameGroup(Unknown const& one, Unknown const& other) {
  return one.region == other.region && one.kind == other.kind && one.line == other.line;
}

// Keeps a group's ranges side by side and in order of begin, which the binary search and the
// joining in insert rely on.
bool before(Unknown const& one, Unknown const& other) {
  return std::tie(one.region, one.kind, one.line, one.begin) <
         std::tie(other.region, other.kind, other.line, other.begin);
}

// Adds the bytes of `added` to the set, joining the ranges of its group that it meets.
void insert(UnknownSet& set, Unknown added) {
  // Ranges of a group neither overlap nor touch, so one look back is enough. Adding 4-8 to 0-4 and
  // 8-12 lands on 8-12, steps back to 0-4, takes in both and leaves 0-12.
  auto at = std::lower_bound(set.begin(), set.end(), added, before);
  if (at != set.begin() && sameGroup(*(at - 1), added) && (at - 1)->end >= added.begin) {
    --at;
  }
  auto last = at;
  while (last != set.end() && sameGroup(*last, added) && last->begin <= added.end) {
    added.begin = std::min(added.begin, last->begin);
    added.end = std::max(added.end, last->end);
    ++last;
  }
  at = set.erase(at, last);
  set.insert(at, added);
}

// The bytes that both sets hold, group by group.
UnknownSet intersection(UnknownSet const& one, UnknownSet const& other) {
  UnknownSet both;
  for (Unknown const& a : one) {
    for (Unknown const& b : other) {
      // Ranges end before their end byte, so 0-4 and 4-8 have nothing in common.
      if (sameGroup(a, b) && a.begin < b.end && b.begin < a.end) {
        Unknown common = a;
        common.begin = std::max(a.begin, b.begin);
        common.end = std::min(a.end, b.end);
        both.push_back(common);
      }
    }
  }
  std::sort(both.begin(), both.end(), before);
  return both;
}

bool conflicts(Unknown const& earlier, StepEvent const& access) {
  return earlier.region == access.region && earlier.begin < access.end &&
         access.begin < earlier.end &&
         (earlier.kind == AccessKind::write || access.kind == AccessKind::write);
}

template <class Value>
void put(std::string& out, Value value) {
  out.append(reinterpret_cast<char const*>(&value), sizeof value);
}

void put(std::string& out, Knowledge const& knowledge) {
  for (UnknownSet const& set : knowledge.of) {
    // The size goes first so that the end of one set cannot be read as the start of the next.
    put(out, static_cast<std::uint32_t>(set.size()));
    for (Unknown const& unknown : set) {
      // Fields are written one by one, since a whole struct could bring in padding bytes that
      // differ between equal values.
      put(out, unknown.region);
      put(out, unknown.kind);
      put(out, unknown.line);
      put(out, unknown.begin);
      put(out, unknown.end);
    }
  }
}

}  // namespace

RacePair pairOf(RaceAccess one, RaceAccess other) {
  // Puts the smaller access first, so two accesses give the same pair whichever of them is met
  // first.
  return other < one ? RacePair{other, one} : RacePair{one, other};
}

namespace {

bool conflict(StepEvent const& one, StepEvent const& other) {
  return one.region == other.region && one.begin < other.end && other.begin < one.end &&
         (one.kind == AccessKind::write || other.kind == AccessKind::write);
}

// The step's own accesses up to its first atomic operation, past which the two steps could
// order each other; and where the step lets go of the lock first, counted in those.
struct Accesses {
  std::vector<StepEvent const*> list;
  std::size_t firstAfterUnlock = 0;
};

// The list points into events, which must outlive it. Two accesses, an unlock and a third access
// give three entries and firstAfterUnlock 2.
Accesses accessesOf(int worker, StepEvents const& events) {
  Accesses accesses;
  bool unlocked = false;
  for (StepEvent const& event : events) {
    if (event.worker != worker) {
      continue;
    }
    if (event.type == StepEvent::atomic) {
      break;
    }
    if (event.type == StepEvent::unlock && !unlocked) {
      unlocked = true;
      accesses.firstAfterUnlock = accesses.list.size();
    }
    if (event.type == StepEvent::access) {
      accesses.list.push_back(&event);
    }
  }
  if (!unlocked) {
    // With no unlock before the cut, the index lies past the list, so under two lock calls no
    // access of this step is reported.
    accesses.firstAfterUnlock = accesses.list.size();
  }
  return accesses;
}

}  // namespace

std::vector<RacePair> racesSideBySide(int one, CallKind oneCall, StepEvents const& oneEvents,
                                      int other, CallKind otherCall,
                                      StepEvents const& otherEvents) {
  Accesses const a = accessesOf(one, oneEvents);
  Accesses const b = accessesOf(other, otherEvents);
  // Where both take the lock, what `one` did before letting go comes before all of `other`.
  std::size_t const firstRacing =
      oneCall == CallKind::lock && otherCall == CallKind::lock ? a.firstAfterUnlock : 0;
  std::vector<RacePair> found;
  // `reach`: how far `other` can run beside a[0..k) without touching what those touched.
  std::size_t reach = b.list.size();
  for (std::size_t k = 0; k < a.list.size(); ++k) {
    StepEvent const& access = *a.list[k];
    if (k >= firstRacing) {
      for (std::size_t l = 0; l < reach; ++l) {
        if (conflict(access, *b.list[l])) {
          found.push_back(pairOf(RaceAccess{one, access.line, access.kind},
                                 RaceAccess{other, b.list[l]->line, b.list[l]->kind}));
        }
      }
      // The access at reach is the next one `other` would make, so it can still meet this one;
      // those after it cannot be reached without passing it.
      if (reach < b.list.size() && conflict(access, *b.list[reach])) {
        found.push_back(pairOf(RaceAccess{one, access.line, access.kind},
                               RaceAccess{other, b.list[reach]->line, b.list[reach]->kind}));
      }
    }
    // If a[0] conflicts with b[2], reach falls to 2 and a[1] is compared with b[0] to b[2] but not
    // b[3]. Accesses before firstRacing are not reported, yet they lower reach too.
    for (std::size_t l = 0; l < reach; ++l) {
      if (conflict(access, *b.list[l])) {
        reach = l;
        break;
      }
    }
  }
  return found;
}

void History::applyStart(StepEvents const& events, std::vector<RacePair>& races) {
  for (StepEvent const& event : events) {
    apply(event, races);
  }
  // The driver only waits from now on: what it does not know can matter no more.
  started_ = static_cast<std::uint8_t>(started_ & ~1u);
  // With its bit cleared the driver gathers nothing more, and the emptied entry keeps old
  // differences out of bytes().
  agent_[0] = Knowledge();
}

void History::applyStep(int worker, CallKind call, unsigned waitedFor, StepEvents const& events,
                        std::vector<RacePair>& races) {
  // The call takes effect before the step's events, so accesses made under the lock are judged
  // with what the lock taught. An empty lock_ means that no unlock has been applied yet, and there
  // is nothing to learn.
  if (call == CallKind::lock && lock_) {
    learn(worker, *lock_);
  } else if (call == CallKind::unlock) {
    // A copy, as the worker's knowledge goes on changing. The worker's own accesses are not among
    // its unknowns, so whoever learns from the copy comes to know all it did up to here.
    lock_ = agent_[worker];
  } else if (call == CallKind::wait) {
    for (int other = 1; other <= maxWorkers; ++other) {
      if ((waitedFor & workerBit(other)) != 0) {
        learn(worker, agent_[other]);
      }
    }
  }
  for (StepEvent const& event : events) {
    apply(event, races);
  }
}

void History::apply(StepEvent const& event, std::vector<RacePair>& races) {
  int const worker = event.worker;
  switch (event.type) {
    case StepEvent::access:
      accessed(event, races);
      break;
    case StepEvent::unlock:
      lock_ = agent_[worker];
      break;
    case StepEvent::start:
      // Until its bit is set an agent gathers no accesses, so it takes over what its starter does
      // not know and gathers for itself from then on.
      agent_[event.started] = agent_[worker];
      started_ = static_cast<std::uint8_t>(started_ | 1u << event.started);
      break;
    case StepEvent::atomic: {
      auto const key = std::make_pair(event.region, event.begin);
      auto const found = atomics_.find(key);
      // Acquiring comes before releasing, so an operation that does both passes on what it has
      // just learned.
      if (event.acquires && found != atomics_.end()) {
        learn(worker, found->second);
      }
      if (event.releases) {
        Knowledge now = agent_[worker];
        // A releasing update adds to the earlier release instead of replacing it: an access stays
        // unknown only if neither this worker nor the atomic knew of it. A releasing store skips
        // this and starts afresh.
        if (event.updates && found != atomics_.end()) {
          for (int other = 0; other <= maxWorkers; ++other) {
            now.of[other] = intersection(now.of[other], found->second.of[other]);
          }
        }
        atomics_[key] = now;
      } else if (event.kind == AccessKind::write && !event.updates) {
        atomics_.erase(key);  // a relaxed store ends what the last release began
      }
      break;
    }
  }
}

void History::accessed(StepEvent const& event, std::vector<RacePair>& races) {
  int const worker = event.worker;
  RaceAccess const now{worker, event.line, event.kind};
  for (int other = 1; other <= maxWorkers; ++other) {
    if (other == worker) {
      continue;
    }
    // What the worker has learned is no longer in this set, so whatever conflicts here is
    // unordered with the new access.
    for (Unknown const& earlier : agent_[worker].of[other]) {
      if (conflicts(earlier, event)) {
        races.push_back(pairOf(RaceAccess{other, earlier.line, earlier.kind}, now));
      }
    }
  }
  Unknown const added{event.region, event.kind, event.line, event.begin, event.end};
  for (int agent = 0; agent <= maxWorkers; ++agent) {
    if (agent != worker && (started_ & 1u << agent) != 0) {
      insert(agent_[agent].of[worker], added);
    }
  }
  // The lock and the atomics hold knowledge from before this access. Without adding it there, a
  // worker that learned from them later would wrongly count it as known, and a race would be
  // missed.
  if (lock_) {
    insert(lock_->of[worker], added);
  }
  for (auto& atomic : atomics_) {
    insert(atomic.second.of[worker], added);
  }
}

// Learning can only shrink a set: if the worker does not know of bytes 0-8 and the source does not
// know of 4-12, 4-8 stays unknown.
void History::learn(int worker, Knowledge const& from) {
  for (int other = 0; other <= maxWorkers; ++other) {
    if (other != worker) {
      agent_[worker].of[other] = intersection(agent_[worker].of[other], from.of[other]);
    }
  }
}

// Writes the whole state as a string, so histories can be compared by their bytes. The flag tells
// whether a lock entry follows, and the atomics need no count because they come last.
std::string History::bytes() const {
  std::string out;
  put(out, started_);
  for (Knowledge const& knowledge : agent_) {
    put(out, knowledge);
  }
  put(out, static_cast<std::uint8_t>(lock_ ? 1 : 0));
  if (lock_) {
    put(out, *lock_);
  }
  for (auto const& atomic : atomics_) {
    put(out, atomic.first.first);
    put(out, atomic.first.second);
    put(out, atomic.second);
  }
  return out;
}

}  // namespace races
