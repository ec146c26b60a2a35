// Times the text report's wrapping of one block of 1, 2, 4 and 8 MB, as a catalogue of a
// worker file that prints huge blocks wraps them, and of 8 MB of short words. Prints each
// median in milliseconds; exits 1 when a target is missed: the 8 MB block at most 16 times
// the 1 MB one (linear time gives 8, quadratic 64), and wrapped in at most 500 ms.
// Usage: wrap-text-bench [RUNS] (default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "explore/report/text_layout.h"

using race_report::wrapText;

namespace {

double medianMilliseconds(std::string const& text, int runs) {
  std::vector<double> times;
  std::size_t kept = 0;
  for (int run = 0; run < runs; ++run) {
    auto const start = std::chrono::steady_clock::now();
    kept += wrapText(text, 4, 4).size();
    auto const took = std::chrono::steady_clock::now() - start;
    times.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(times.begin(), times.end());
  if (kept == 0) {
    std::abort();  // the wrapped text is used, so that its making is not left out
  }
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  double first = 0;
  double last = 0;
  for (std::size_t megabytes : {1, 2, 4, 8}) {
    double const took = medianMilliseconds(std::string(megabytes << 20, 'x'), runs);
    std::printf("one block of %zu MB: %.1f ms\n", megabytes, took);
    first = megabytes == 1 ? took : first;
    last = took;
  }
  std::string words;
  while (words.size() < (8u << 20)) {
    words += "a1 a2 C1 ";
  }
  std::printf("8 MB of words: %.1f ms\n", medianMilliseconds(words, runs));
  double const ratio = last / std::max(first, 0.001);
  std::printf("8 MB block / 1 MB block: %.1f times (target <= 16)\n", ratio);
  bool const missed = ratio > 16 || last > 500;
  if (missed) {
    std::printf("bench: a target is missed\n");
  }
  return missed ? 1 : 0;
}
