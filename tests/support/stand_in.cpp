// A stand-in for a program under test, for the tests of the child-process runner:
//   stand-in descriptors   prints the numbers of its open descriptors above 2
//   stand-in hang          starts a grandchild that sleeps 30 s, prints its pid, and waits
//   stand-in read-input    reads standard input to its end and prints how many bytes it got
//   stand-in exit N        exits with status N
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int hang() {
  pid_t const grandchild = fork();
  if (grandchild == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::printf("%d\n", static_cast<int>(grandchild));
  std::fflush(stdout);
  for (;;) {
    pause();
  }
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
  if (argc >= 2 && std::strcmp(argv[1], "descriptors") == 0) {
    return listDescriptors();
  }
  if (argc >= 2 && std::strcmp(argv[1], "hang") == 0) {
    return hang();
  }
  if (argc >= 2 && std::strcmp(argv[1], "read-input") == 0) {
    return readInput();
  }
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) {
    return std::atoi(argv[2]);
  }
  std::fprintf(stderr, "usage: stand-in descriptors|hang|read-input|exit N\n");
  return 2;
}
