/* The floor of a paced sender on this machine: writes one byte to the tty
 * named by ROVATEL_COM1 every frame time and sleeps in between, with the
 * least work a sender that paces each byte can do: one write and one
 * epoll wait per byte, the calls ROVATEL makes. bench/run.py measures its CPU / wall beside ROVATEL's.
 *
 *     floor COUNT FRAME_NS
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long monotonic_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  const char* path = getenv("ROVATEL_COM1");
  if (argc != 3 || path == NULL) {
    fprintf(stderr, "usage: ROVATEL_COM1=TTY floor COUNT FRAME_NS\n");
    return 2;
  }
  long count = atol(argv[1]);
  long long frame_ns = atoll(argv[2]);
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  struct termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event watch = {.events = EPOLLIN};
  epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &watch);
  sigset_t mask;
  sigemptyset(&mask);
  long long next = monotonic_ns();
  for (long i = 0; i < count; ++i) {
    unsigned char byte = (unsigned char)(i * 7 + 3);
    if (write(fd, &byte, 1) != 1) return 1;
    next += frame_ns;
    long long wait_ns = next - monotonic_ns();
    if (wait_ns > 0) {
      struct timespec timeout = {wait_ns / 1000000000LL, wait_ns % 1000000000LL};
      struct epoll_event event;
      epoll_pwait2(epoll_fd, &event, 1, &timeout, &mask);
    }
  }
  close(fd);
  return 0;
}
