// A stand-in for a program under test, for the tests of the child-process runner:
//   stand-in descriptors   prints the numbers of its open descriptors above 2
//   stand-in hang          starts a grandchild that sleeps 30 s, prints its pid, and waits
//   stand-in hang-telling FIFO  the same, with the pid written to FIFO instead
//   stand-in escape-and-hang    starts a grandchild in a session of its own, prints its pid,
//                               and waits
//   stand-in leave N       starts N grandchildren that sleep 300 s, prints their pids, exits 0
//   stand-in escape-and-exit    starts a grandchild in a session of its own, prints its pid,
//                               and exits 0
//   stand-in flood-output  writes to standard output without end
//   stand-in write-error N writes N bytes to standard error, with no line break, and exits 0
//   stand-in read-input    reads standard input to its end and prints how many bytes it got
//   stand-in exit N        exits with status N
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int listDescriptors() {
  long const most = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (most > 0 && most < 65536 ? most : 65536); ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) {
      std::printf("%d\n", fd);
    }
  }
  return 0;
}

// A grandchild that sleeps, in the stand-in's group or in a session of its own.
pid_t sleeper(char const* seconds, bool ownSession) {
  pid_t const grandchild = fork();
  if (grandchild == 0) {
    if (ownSession && setsid() < 0) {
      _exit(126);
    }
    execl("/bin/sleep", "sleep", seconds, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::printf("%d\n", static_cast<int>(grandchild));
  std::fflush(stdout);
  return grandchild;
}

[[noreturn]] void waitForever() {
  for (;;) {
    pause();
  }
}

int hangTelling(char const* fifo) {
  pid_t const grandchild = sleeper("30", false);
  FILE* told = std::fopen(fifo, "w");
  if (told == nullptr) {
    return 3;
  }
  std::fprintf(told, "%d\n", static_cast<int>(grandchild));
  std::fclose(told);
  waitForever();
}

int floodOutput() {
  static char const line[] = "String created by thread1, added by thread1, added by thread1\n";
  while (std::fwrite(line, 1, sizeof line - 1, stdout) == sizeof line - 1) {
  }
  return 1;
}

int writeError(long bytes) {
  char chunk[4096];
  std::memset(chunk, 'e', sizeof chunk);
  for (long left = bytes; left > 0;) {
    long const size = left < 4096 ? left : 4096;
    if (write(2, chunk, static_cast<std::size_t>(size)) != size) {
      return 1;
    }
    left -= size;
  }
  return 0;
}

int readInput() {
  long total = 0;
  char buffer[4096];
  ssize_t n;
  while ((n = read(0, buffer, sizeof buffer)) > 0) {
    total += n;
  }
  std::printf("%ld\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const mode = argc >= 2 ? argv[1] : "";
  if (mode == "descriptors") {
    return listDescriptors();
  }
  if (mode == "hang" || mode == "escape-and-hang") {
    sleeper("30", mode == "escape-and-hang");
    waitForever();
  }
  if (mode == "hang-telling" && argc >= 3) {
    return hangTelling(argv[2]);
  }
  if (mode == "leave" && argc >= 3) {
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      sleeper("300", false);
    }
    return 0;
  }
  if (mode == "escape-and-exit") {
    sleeper("300", true);
    return 0;
  }
  if (mode == "flood-output") {
    return floodOutput();
  }
  if (mode == "write-error" && argc >= 3) {
    return writeError(std::atol(argv[2]));
  }
  if (mode == "read-input") {
    return readInput();
  }
  if (mode == "exit" && argc >= 3) {
    return std::atoi(argv[2]);
  }
  std::fprintf(stderr, "usage: stand-in MODE [ARGUMENT] (see its source)\n");
  return 2;
}
