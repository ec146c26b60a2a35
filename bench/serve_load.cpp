// Load for race-explore --serve: CLIENTS threads at once, each asking ROUNDS times for the
// replay of every schedule given on standard input (one a line), each client starting at a
// different one. Prints the median, 99th percentile and slowest answer in milliseconds.
// Usage: serve-load PORT CLIENTS ROUNDS < schedules
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: serve-load PORT CLIENTS ROUNDS < schedules\n";
    return 2;
  }
  int const port = std::stoi(argv[1]);
  int const clients = std::stoi(argv[2]);
  int const rounds = std::stoi(argv[3]);
  std::vector<std::string> paths;
  for (std::string schedule; std::getline(std::cin, schedule);) {
    paths.push_back("/api/replay?schedule=" + httplib::detail::encode_query_param(schedule));
  }
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<int> failures(static_cast<std::size_t>(clients), 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          std::string const& path = paths[(i + static_cast<std::size_t>(c) * 7) % paths.size()];
          auto const start = std::chrono::steady_clock::now();
          auto const result = client.Get(path.c_str());
          auto const end = std::chrono::steady_clock::now();
          if (!result || result->status != 200) {
            ++failures[static_cast<std::size_t>(c)];
          }
          mine.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::vector<double> all;
  int failed = 0;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies[static_cast<std::size_t>(c)].begin(),
               latencies[static_cast<std::size_t>(c)].end());
    failed += failures[static_cast<std::size_t>(c)];
  }
  std::sort(all.begin(), all.end());
  auto const at = [&](double share) {
    return all[std::min(all.size() - 1,
                        static_cast<std::size_t>(share * static_cast<double>(all.size())))];
  };
  std::printf(
      "%zu replays by %d clients: median %.3f ms, 99th percentile %.3f ms, slowest %.3f ms; %d "
      "failed\n",
      all.size(), clients, at(0.5), at(0.99), all.back(), failed);
  return failed == 0 ? 0 : 1;
}
