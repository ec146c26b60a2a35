/*
 * Turns a World into a 64-bit key and back by shifting each number into a bit field of its own.
 * fitted() sets the widths from the sizes of the tables, hands out the bits left over and lays the
 * fields end to end. keyOf() and worldOf() both go by these widths and shifts, so a key can be
 * unpacked only with the layout that packed it.
 */
#include "explore/search/tables/key_layout.h"

#include <stdexcept>

using race_simulation::maxWorkers;
using race_simulation::ProgramTables;
using race_simulation::World;

namespace race_search {

namespace {

unsigned bitsFor(std::size_t count) {  // to hold the numbers below count
  unsigned bits = 0;
  // For a count of 5, 4 >> 3 is the first to give 0: 3 bits. A count of 0 wraps round and runs to
  // 64, hence the test below.
  while (bits < 64 && (count - 1) >> bits != 0) {
    ++bits;
  }
  return count <= 1 ? 0 : bits;
}

std::uint64_t lowBits(unsigned width) {
  // Shifting a 64-bit number by 64 is undefined.
  return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

}  // namespace

// The spare bits go round the fields that grow, a bit at a time, so that each can take in
// many more numbers before the search has to start again.
KeyLayout KeyLayout::fitted(ProgramTables const& tables, int workers) {
  KeyLayout layout;
  layout.workers_ = workers;
  unsigned const pointBits = bitsFor(tables.points.size());
  unsigned used = fixedBits;
  for (int worker = 0; worker < workers; ++worker) {
    layout.width_[firstPoint + worker] = static_cast<std::uint8_t>(pointBits);
    used += pointBits;
  }
  layout.width_[content] = static_cast<std::uint8_t>(bitsFor(tables.texts.size()));
  layout.width_[variables] = static_cast<std::uint8_t>(bitsFor(tables.variables.size()));
  used += layout.width_[content] + layout.width_[variables];
  if (used > 64) {
    throw std::length_error("the exploration is too large: its states no longer fit in 64 bits");
  }
  for (unsigned spare = 64 - used, field = 0; spare > 0; --spare) {
    // Skips the points of workers beyond `workers`, which stay at width 0. With 2 workers and 45
    // spare bits, four fields get 11 each and the first worker's one more.
    while (field % fields >= static_cast<unsigned>(workers) && field % fields < content) {
      ++field;
    }
    ++layout.width_[field++ % fields];
  }
  unsigned shift = fixedBits;
  for (int field = 0; field < fields; ++field) {
    layout.shift_[field] = static_cast<std::uint8_t>(shift);
    shift += layout.width_[field];
  }
  return layout;
}

std::uint64_t KeyLayout::keyOf(World const& world) const {
  std::uint64_t key = std::uint64_t{world.lastWorker} | std::uint64_t{world.lastWasSleep} << 3 |
                      std::uint64_t{world.started} << whoWentLastBits |
                      std::uint64_t{world.lockHolder} << 7;
  auto const put = [&](int field, std::uint32_t value) {
    // A number too wide would spill into the next field. At width 0 any number but 0 throws, as
    // for a worker the layout has no field for.
    if ((value & ~lowBits(width_[field])) != 0) {
      throw LayoutOutgrown{world.started};
    }
    if (width_[field] != 0) {
      key |= std::uint64_t{value} << shift_[field];
    }
  };
  for (int worker = 0; worker < maxWorkers; ++worker) {
    put(firstPoint + worker, world.worker[worker]);
  }
  put(content, world.content);
  put(variables, world.variables);
  return key;
}

World KeyLayout::worldOf(std::uint64_t key) const {
  World world;
  world.lastWorker = static_cast<std::uint8_t>(key & 7);
  world.lastWasSleep = (key >> 3 & 1) != 0;
  world.started = static_cast<std::uint8_t>(key >> whoWentLastBits & 7);
  world.lockHolder = static_cast<std::uint8_t>(key >> 7 & 7);
  auto const get = [&](int field) {
    // An empty field at the end may have a shift of 64, which must not be carried out.
    return width_[field] == 0
               ? 0u
               : static_cast<std::uint32_t>(key >> shift_[field] & lowBits(width_[field]));
  };
  for (int worker = 0; worker < maxWorkers; ++worker) {
    world.worker[worker] = get(firstPoint + worker);
  }
  world.content = get(content);
  world.variables = get(variables);
  return world;
}

}  // namespace race_search
