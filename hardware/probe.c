// rovatel-probe: the guest-side helper of the hardware test bed. Built static
// and put into the guest's initramfs beside rovatel; the harness calls it
// through the guest's shell.
//
//   rovatel-probe pattern SIZE FILE      write SIZE bytes of the bed's pattern
//   rovatel-probe hold DEV STATE         keep DEV open until SIGTERM; on SIGUSR1
//                                        write its state into the file STATE
//   rovatel-probe state PIDFILE STATE    ask that holder: one line, termios,
//                                        modem lines, low latency
//   rovatel-probe setup DEV RATE         raw RATE 8N1, CLOCAL CREAD HUPCL, now
//   rovatel-probe modem DEV dtr=0|1 rts=0|1
//   rovatel-probe timer COUNT            how late COUNT 1 ms sleeps wake (median, worst)
//   rovatel-probe run [-t MS] [-o OUT] [-e ERR] [-w PATH] [-p PIDFILE] [-s SAMPLES]
//                     -- ARGV...
//       runs ARGV (stdin /dev/null, stdout and stderr into OUT and ERR, its
//       pid into PIDFILE), kills it after MS milliseconds, and prints one
//       line: exit status or signal, wall and CPU time (from wait4; the
//       system part too) and, with -w, when PATH disappeared and the CPU
//       time the child had used by then (from /proc, sampled every 10 ms);
//       with -s, each sample as a line "MICROSECONDS-SINCE-START CPU-MS".
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int fail(const char* what, const char* name) {
  fprintf(stderr, "rovatel-probe: %s %s: %s\n", what, name, strerror(errno));
  return 1;
}

static int open_device(const char* path) {
  return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
}

static long long now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int write_pattern(const char* size_text, const char* path) {
  long size = atol(size_text);
  FILE* f = fopen(path, "wb");
  if (!f) return fail("create", path);
  for (long i = 0; i < size; i++) fputc((int)((i * 7 + 3) & 0xFF), f);
  return fclose(f) == 0 ? 0 : fail("write", path);
}

// One line: termios, modem lines and low latency of an open descriptor.
static void write_state(int fd, FILE* out) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    fprintf(out, "error=tcgetattr\n");
    return;
  }
  fprintf(out, "iflag=%x oflag=%x cflag=%x lflag=%x ispeed=%u ospeed=%u cc=", (unsigned)t.c_iflag,
          (unsigned)t.c_oflag, (unsigned)t.c_cflag, (unsigned)t.c_lflag, (unsigned)cfgetispeed(&t),
          (unsigned)cfgetospeed(&t));
  for (int i = 0; i < NCCS; i++) fprintf(out, "%02x", t.c_cc[i]);
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0)
    fprintf(out, " dtr=%d rts=%d cts=%d dsr=%d cd=%d", !!(bits & TIOCM_DTR), !!(bits & TIOCM_RTS),
            !!(bits & TIOCM_CTS), !!(bits & TIOCM_DSR), !!(bits & TIOCM_CD));
  struct serial_struct serial;
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0)
    fprintf(out, " low_latency=%d", !!(serial.flags & ASYNC_LOW_LATENCY));
  fprintf(out, "\n");
}

static volatile sig_atomic_t state_asked, hold_ends;

static void note_state_asked(int signo) {
  (void)signo;
  state_asked = 1;
}

static void note_hold_ends(int signo) {
  (void)signo;
  hold_ends = 1;
}

// Keeps the port open until SIGTERM (so that no one else's close is its
// last: no HUPCL drop), and on SIGUSR1 writes its state into STATE through
// this descriptor. A new open would not do for reading the lines: every
// O_NONBLOCK open of a tty raises DTR and RTS.
static int hold(const char* path, const char* state_path) {
  int fd = open_device(path);
  if (fd < 0) return fail("open", path);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = note_state_asked;
  sigaction(SIGUSR1, &sa, NULL);
  sa.sa_handler = note_hold_ends;
  sigaction(SIGTERM, &sa, NULL);
  char temporary[512];
  snprintf(temporary, sizeof temporary, "%s.new", state_path);
  sigset_t both, waiting;
  sigemptyset(&both);
  sigaddset(&both, SIGUSR1);
  sigaddset(&both, SIGTERM);
  sigprocmask(SIG_BLOCK, &both, &waiting);  // delivered only inside sigsuspend
  while (!hold_ends) {
    sigsuspend(&waiting);
    if (!state_asked) continue;
    state_asked = 0;
    FILE* out = fopen(temporary, "w");
    if (!out) continue;
    write_state(fd, out);
    fclose(out);
    rename(temporary, state_path);
  }
  close(fd);
  return 0;
}

// Asks the holder (its pid in PIDFILE) for the state and prints it.
static int ask_holder(const char* pidfile, const char* state_path) {
  FILE* f = fopen(pidfile, "r");
  int pid = 0;
  if (!f || fscanf(f, "%d", &pid) != 1) return fail("read", pidfile);
  fclose(f);
  unlink(state_path);
  if (kill(pid, SIGUSR1) != 0) return fail("signal the holder of", pidfile);
  for (int i = 0; i < 300; i++) {
    FILE* state = fopen(state_path, "r");
    if (state) {
      char line[1024];
      while (fgets(line, sizeof line, state)) fputs(line, stdout);
      fclose(state);
      return 0;
    }
    usleep(10000);
  }
  fprintf(stderr, "rovatel-probe: no answer from the holder in %s\n", pidfile);
  return 1;
}

static speed_t speed_of(long rate) {
  switch (rate) {
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    default:
      return B9600;
  }
}

static int setup(const char* path, const char* rate_text) {
  int fd = open_device(path);
  if (fd < 0) return fail("open", path);
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return fail("tcgetattr", path);
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  t.c_iflag &= ~(IXON | IXOFF);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed_of(atol(rate_text)));
  cfsetospeed(&t, speed_of(atol(rate_text)));
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail("tcsetattr", path);
  close(fd);
  return 0;
}

static int set_modem(const char* path, int argc, char** argv) {
  int fd = open_device(path);
  if (fd < 0) return fail("open", path);
  for (int i = 0; i < argc; i++) {
    int bit = strncmp(argv[i], "dtr=", 4) == 0 ? TIOCM_DTR : TIOCM_RTS;
    int on = argv[i][4] == '1';
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return fail("modem", path);
  }
  close(fd);
  return 0;
}

// The CPU time (user + system, ms) /proc shows for a process, -1 once gone.
static long cpu_ms_of(pid_t pid) {
  char name[64], text[1024];
  snprintf(name, sizeof name, "/proc/%d/stat", (int)pid);
  int fd = open(name, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  char* p = strrchr(text, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  // After the name: state ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return (long)((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

static int run(int argc, char** argv) {
  long timeout_ms = 60000;
  const char *watch = NULL, *pidfile = NULL, *out = "/dev/null", *err = "/dev/null";
  const char* samples_path = NULL;
  int i = 0;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      timeout_ms = atol(argv[++i]);
    else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc)
      watch = argv[++i];
    else if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
      pidfile = argv[++i];
    else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      out = argv[++i];
    else if (strcmp(argv[i], "-e") == 0 && i + 1 < argc)
      err = argv[++i];
    else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc)
      samples_path = argv[++i];
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "rovatel-probe run: no command\n");
    return 2;
  }
  char** child_argv = argv + i + 1;
  long long start_us = now_us();
  pid_t pid = fork();
  if (pid == 0) {
    int in_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvp(child_argv[0], child_argv);
    _exit(127);
  }
  if (pidfile) {
    FILE* f = fopen(pidfile, "w");
    if (f) {
      fprintf(f, "%d\n", (int)pid);
      fclose(f);
    }
  }
  FILE* samples = samples_path ? fopen(samples_path, "w") : NULL;
  long long gone_us = -1;
  long cpu_at_gone_ms = -1, last_cpu_ms = 0;
  int status = 0, timed_out = 0;
  struct rusage usage;
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    long long t = now_us();
    if (watch && gone_us < 0 && access(watch, F_OK) != 0) {
      gone_us = t - start_us;
      cpu_at_gone_ms = last_cpu_ms;
    }
    long cpu = cpu_ms_of(pid);
    if (cpu >= 0) last_cpu_ms = cpu;
    if (samples && cpu >= 0) fprintf(samples, "%lld %ld\n", t - start_us, cpu);
    if (!timed_out && t - start_us > timeout_ms * 1000) {
      kill(pid, SIGKILL);
      timed_out = 1;
    }
    usleep(10000);
  }
  long long wall_us = now_us() - start_us;
  if (samples) fclose(samples);
  long cpu_us = usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec +
                usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec;
  long sys_us = usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec;
  printf(
      "status=%d signal=%d timeout=%d wall_us=%lld cpu_us=%ld sys_us=%ld gone_us=%lld "
      "cpu_at_gone_ms=%ld\n",
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
      timed_out, wall_us, cpu_us, sys_us, gone_us, cpu_at_gone_ms);
  return 0;
}

static int compare_long(const void* a, const void* b) {
  long x = *(const long*)a, y = *(const long*)b;
  return (x > y) - (x < y);
}

static int timer_lateness(const char* count_text) {
  int count = atoi(count_text);
  if (count < 1 || count > 100000) count = 1000;
  long* late_us = calloc((size_t)count, sizeof *late_us);
  if (!late_us) return 1;
  for (int i = 0; i < count; i++) {
    long long before = now_us();
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, NULL);
    late_us[i] = (long)(now_us() - before - 1000);
  }
  qsort(late_us, (size_t)count, sizeof *late_us, compare_long);
  printf("median_late_us=%ld worst_late_us=%ld\n", late_us[count / 2], late_us[count - 1]);
  free(late_us);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "pattern") == 0) return write_pattern(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "hold") == 0) return hold(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "state") == 0) return ask_holder(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "setup") == 0) return setup(argv[2], argv[3]);
  if (argc >= 3 && strcmp(argv[1], "modem") == 0) return set_modem(argv[2], argc - 3, argv + 3);
  if (argc >= 2 && strcmp(argv[1], "run") == 0) return run(argc - 2, argv + 2);
  if (argc >= 3 && strcmp(argv[1], "timer") == 0) return timer_lateness(argv[2]);
  fprintf(stderr, "usage: rovatel-probe pattern|state|hold|setup|modem|run|timer ...\n");
  return 2;
}
