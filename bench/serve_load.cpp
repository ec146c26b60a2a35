// Load for race-explore --serve: CLIENTS threads at once, each on a connection of its own
// with the headers Chromium sends for the page's fetches (Accept-Encoding and all), asking
// ROUNDS times for the replay of every schedule given on standard input (one a line), each
// client starting at a different one. Prints the median, 99th percentile and slowest answer
// in milliseconds, connecting included; exits 1 when an answer failed or a target is missed.
// Usage: serve-load PORT CLIENTS ROUNDS MOST_P99_MS MOST_SLOWEST_MS < schedules
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What Chromium sends with a fetch from the page, but Host, which the client adds.
httplib::Headers browserHeaders(int port) {
  std::string const origin = "http://127.0.0.1:" + std::to_string(port);
  return {{"sec-ch-ua-platform", "\"Linux\""},
          {"User-Agent",
           "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/131.0.0.0 Safari/537.36"},
          {"sec-ch-ua", "\"Chromium\";v=\"131\", \"Not_A Brand\";v=\"24\""},
          {"Race-Explore", "page"},
          {"sec-ch-ua-mobile", "?0"},
          {"Accept", "*/*"},
          {"Sec-Fetch-Site", "same-origin"},
          {"Sec-Fetch-Mode", "cors"},
          {"Sec-Fetch-Dest", "empty"},
          {"Referer", origin + "/"},
          {"Accept-Encoding", "gzip, deflate, br, zstd"},
          {"Accept-Language", "en-US,en;q=0.9"}};
}

struct ClientResult {
  std::vector<double> latencies;
  int failures = 0;
};

void runClient(int port, int client, int rounds, std::vector<std::string> const& paths,
               ClientResult& result) {
  httplib::Client connection("127.0.0.1", port);
  connection.set_keep_alive(true);
  connection.set_tcp_nodelay(true);
  connection.set_decompress(false);
  connection.set_default_headers(browserHeaders(port));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string const& path = paths[(i + static_cast<std::size_t>(client) * 7) % paths.size()];
      auto const start = std::chrono::steady_clock::now();
      auto const answer = connection.Get(path.c_str());
      auto const end = std::chrono::steady_clock::now();
      if (!answer || answer->status != 200 || answer->has_header("Content-Encoding")) {
        ++result.failures;
      }
      result.latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: serve-load PORT CLIENTS ROUNDS MOST_P99_MS MOST_SLOWEST_MS < schedules\n";
    return 2;
  }
  int const port = std::stoi(argv[1]);
  int const clients = std::stoi(argv[2]);
  int const rounds = std::stoi(argv[3]);
  double const mostP99 = std::stod(argv[4]);
  double const mostSlowest = std::stod(argv[5]);
  std::vector<std::string> paths;
  for (std::string schedule; std::getline(std::cin, schedule);) {
    paths.push_back("/api/replay?schedule=" + httplib::detail::encode_query_param(schedule));
  }
  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back(runClient, port, c, rounds, std::cref(paths),
                         std::ref(results[static_cast<std::size_t>(c)]));
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::vector<double> all;
  int failed = 0;
  for (ClientResult const& result : results) {
    all.insert(all.end(), result.latencies.begin(), result.latencies.end());
    failed += result.failures;
  }
  std::sort(all.begin(), all.end());
  auto const at = [&](double share) {
    return all[std::min(all.size() - 1,
                        static_cast<std::size_t>(share * static_cast<double>(all.size())))];
  };
  double const p99 = at(0.99);
  std::printf(
      "%zu replays by %d clients: median %.3f ms, 99th percentile %.3f ms (target <= %g), "
      "slowest %.3f ms (target <= %g); %d failed\n",
      all.size(), clients, at(0.5), p99, mostP99, all.back(), mostSlowest, failed);
  return failed == 0 && p99 <= mostP99 && all.back() <= mostSlowest ? 0 : 1;
}
