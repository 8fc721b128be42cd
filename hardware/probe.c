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
//   rovatel-probe device DEV DIR         play the remote device on DEV (a gadget's
//                                        ttyGS0) until told to quit: see play_device
//   rovatel-probe tell DIR VERB [ARG...] give that player a command, print its answer
//   rovatel-probe fill DEV               write into DEV a byte at a time, each once the
//                                        last has gone, until one stays 1 s (a device
//                                        that stopped reading); print the bytes gone
//   rovatel-probe serve PORT DEVICE
//       a device server: one TCP client on 127.0.0.1:PORT, its bytes to and
//       from DEVICE (raw 9600 8N1, CLOCAL) until it closes
//   rovatel-probe run [-t MS] [-o OUT] [-e ERR] [-w PATH] [-p PIDFILE] [-s SAMPLES]
//                     [-T TERMINAL] -- ARGV...
//       runs ARGV (stdin /dev/null, stdout and stderr into OUT and ERR, its
//       pid into PIDFILE), kills it after MS milliseconds, and prints one
//       line: exit status or signal, wall and CPU time (from wait4; the
//       system part too) and, with -w, when PATH disappeared and the CPU
//       time the child had used by then (from /proc, sampled every 10 ms);
//       with -s, each sample as a line "MICROSECONDS-SINCE-START CPU-MS";
//       with -T, ARGV runs with a pty as its controlling terminal and what
//       it writes there goes into the file TERMINAL.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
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
  state_asked = 1;  // a first state: the holder is ready to be asked
  while (!hold_ends) {
    if (!state_asked) {
      sigsuspend(&waiting);
      continue;
    }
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

// Raw at SPEED 8N1, CLOCAL, no flow control; EXTRA joins the control flags.
static int set_raw(int fd, const char* path, speed_t speed, tcflag_t extra) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return fail("tcgetattr", path);
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD | extra;
  t.c_iflag &= ~(IXON | IXOFF);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail("tcsetattr", path);
  return 0;
}

static int setup(const char* path, const char* rate_text) {
  int fd = open_device(path);
  if (fd < 0) return fail("open", path);
  if (set_raw(fd, path, speed_of(atol(rate_text)), HUPCL) != 0) return 1;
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

// What the child wrote to its terminal so far, into the log.
static void copy_terminal(int terminal, int log) {
  if (terminal < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(terminal, buffer, sizeof buffer)) > 0)
    if (write(log, buffer, (size_t)n) != n) return;
}

static int run(int argc, char** argv) {
  long timeout_ms = 60000;
  const char *watch = NULL, *pidfile = NULL, *out = "/dev/null", *err = "/dev/null";
  const char *samples_path = NULL, *terminal_path = NULL;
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
    else if (strcmp(argv[i], "-T") == 0 && i + 1 < argc)
      terminal_path = argv[++i];
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "rovatel-probe run: no command\n");
    return 2;
  }
  char** child_argv = argv + i + 1;
  int terminal = -1, terminal_log = -1;
  if (terminal_path) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
      return fail("open a pty for", terminal_path);
    terminal_log = open(terminal_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (terminal_log < 0) return fail("create", terminal_path);
  }
  long long start_us = now_us();
  pid_t pid = fork();
  if (pid == 0) {
    if (terminal >= 0) {
      // A new session whose first tty opened is its controlling terminal.
      setsid();
      if (open(ptsname(terminal), O_RDWR) < 0) _exit(126);
      close(terminal);
    }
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
    copy_terminal(terminal, terminal_log);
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
  copy_terminal(terminal, terminal_log);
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

// --- the device's end of a line inside the guest ---------------------------
//
// play_device holds the device end of a line (a USB gadget's ttyGS0) raw and
// reads it all the time, logging into DIR/log one line per event with its
// time (guest monotonic clock, microseconds):
//   R US HEX   bytes read      S US HEX   bytes sent      H US   the line hung up
// It takes commands, one a line "SEQ VERB [ARG...]", on the FIFO DIR/ctl and
// answers each with "SEQ RESULT" in DIR/ack:
//   clear [keep]     forget the log and the count (and the answers unless keep)
//   count            the bytes read since the last clear
//   send HEX         send bytes                 mark HEX   take what waits, answer
//                                                          the count, then send
//   answer HEX HEX   send the second once the first has been read (once)
//   stop | go        stop reading (a device that takes no more) or go on
//   open | close     open the device again after a hang-up, or let it go
//   quit
// A hang-up (the gadget unbound, its module removed, a soft disconnect)
// closes the device at once: the kernel waits for that close before it lets
// the gadget go.

#define MAX_ANSWERS 8

struct player {
  const char* device;
  int fd, log, reading;
  long long count;
  unsigned char seen[4096];  // the last bytes read, for the answers
  size_t seen_length;
  struct {
    unsigned char trigger[64], reply[64];
    size_t trigger_length, reply_length;
  } answers[MAX_ANSWERS];
  int answer_count;
};

static size_t from_hex(const char* text, unsigned char* out, size_t size) {
  size_t n = 0;
  unsigned value;
  while (n < size && sscanf(text, "%2x", &value) == 1) {
    out[n++] = (unsigned char)value;
    text += 2;
  }
  return n;
}

static void log_bytes(struct player* p, char kind, const unsigned char* bytes, size_t n) {
  char line[64 + 2 * 4096];
  int at = snprintf(line, sizeof line, "%c %lld ", kind, now_us());
  for (size_t i = 0; i < n && i < 4096; i++) at += sprintf(line + at, "%02x", bytes[i]);
  line[at++] = '\n';
  if (write(p->log, line, (size_t)at) < 0) perror("rovatel-probe: log");
}

static int open_player_device(struct player* p) {
  if (p->fd >= 0) return 0;
  p->fd = open(p->device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p->fd < 0) return errno;
  struct termios t;
  if (tcgetattr(p->fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(p->fd, TCSANOW, &t);
  }
  return 0;
}

static void close_player_device(struct player* p) {
  if (p->fd < 0) return;
  close(p->fd);
  p->fd = -1;
}

static void send_bytes(struct player* p, const unsigned char* bytes, size_t n) {
  if (p->fd < 0) return;
  size_t sent = 0;
  for (int tries = 0; sent < n && tries < 1000; tries++) {
    ssize_t w = write(p->fd, bytes + sent, n - sent);
    if (w > 0) sent += (size_t)w;
    if (w < 0 && errno != EAGAIN) break;
    if (sent < n) usleep(1000);
  }
  log_bytes(p, 'S', bytes, sent);
}

static void answer_seen(struct player* p) {
  for (int i = 0; i < p->answer_count; i++) {
    if (!memmem(p->seen, p->seen_length, p->answers[i].trigger, p->answers[i].trigger_length))
      continue;
    send_bytes(p, p->answers[i].reply, p->answers[i].reply_length);
    p->answers[i] = p->answers[--p->answer_count];
    i--;
  }
}

static void keep_seen(struct player* p, const unsigned char* bytes, size_t n) {
  if (n >= sizeof p->seen) {
    memcpy(p->seen, bytes + n - sizeof p->seen, sizeof p->seen);
    p->seen_length = sizeof p->seen;
    return;
  }
  if (p->seen_length + n > sizeof p->seen) {
    size_t drop = p->seen_length + n - sizeof p->seen;
    memmove(p->seen, p->seen + drop, p->seen_length - drop);
    p->seen_length -= drop;
  }
  memcpy(p->seen + p->seen_length, bytes, n);
  p->seen_length += n;
}

// Reads what waits on the device; a hang-up closes it.
static void take_waiting(struct player* p) {
  while (p->fd >= 0 && p->reading) {
    unsigned char buffer[4096];
    ssize_t n = read(p->fd, buffer, sizeof buffer);
    if (n > 0) {
      log_bytes(p, 'R', buffer, (size_t)n);
      p->count += n;
      keep_seen(p, buffer, (size_t)n);
      answer_seen(p);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    log_bytes(p, 'H', NULL, 0);
    close_player_device(p);
  }
}

static long long obey(struct player* p, char* verb, char* first, char* second, int* quit) {
  unsigned char bytes[512];
  if (strcmp(verb, "clear") == 0) {
    if (ftruncate(p->log, 0) != 0) return -errno;
    p->count = 0;
    p->seen_length = 0;
    if (!first || strcmp(first, "keep") != 0) p->answer_count = 0;
    return 0;
  }
  if (strcmp(verb, "count") == 0) {
    take_waiting(p);
    return p->count;
  }
  if ((strcmp(verb, "send") == 0 || strcmp(verb, "mark") == 0) && first) {
    take_waiting(p);
    long long before = p->count;
    send_bytes(p, bytes, from_hex(first, bytes, sizeof bytes));
    return before;
  }
  if (strcmp(verb, "answer") == 0 && first && second && p->answer_count < MAX_ANSWERS) {
    int i = p->answer_count++;
    p->answers[i].trigger_length = from_hex(first, p->answers[i].trigger, 64);
    p->answers[i].reply_length = from_hex(second, p->answers[i].reply, 64);
    answer_seen(p);
    return 0;
  }
  if (strcmp(verb, "stop") == 0 || strcmp(verb, "go") == 0) {
    p->reading = verb[0] == 'g';
    take_waiting(p);
    return 0;
  }
  if (strcmp(verb, "open") == 0) return -open_player_device(p);
  if (strcmp(verb, "close") == 0) {
    close_player_device(p);
    return 0;
  }
  if (strcmp(verb, "quit") == 0) {
    *quit = 1;
    return 0;
  }
  return -EINVAL;
}

static void answer_command(const char* dir, const char* seq, long long result) {
  char path[512], temporary[520];
  snprintf(path, sizeof path, "%s/ack", dir);
  snprintf(temporary, sizeof temporary, "%s/ack.new", dir);
  FILE* f = fopen(temporary, "w");
  if (!f) return;
  fprintf(f, "%s %lld\n", seq, result);
  fclose(f);
  rename(temporary, path);
}

static void obey_lines(struct player* p, const char* dir, char* pending, size_t* length,
                       int* quit) {
  char* end;
  while ((end = memchr(pending, '\n', *length)) != NULL) {
    *end = 0;
    char *save = NULL, *seq = strtok_r(pending, " ", &save);
    char* verb = strtok_r(NULL, " ", &save);
    char* first = strtok_r(NULL, " ", &save);
    char* second = strtok_r(NULL, " ", &save);
    if (seq && verb) answer_command(dir, seq, obey(p, verb, first, second, quit));
    size_t used = (size_t)(end - pending) + 1;
    memmove(pending, end + 1, *length - used);
    *length -= used;
  }
}

static int play_device(const char* device, const char* dir) {
  char path[512];
  struct player p = {.device = device, .fd = -1, .reading = 1};
  snprintf(path, sizeof path, "%s/log", dir);
  p.log = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (p.log < 0) return fail("create", path);
  snprintf(path, sizeof path, "%s/ctl", dir);
  unlink(path);
  if (mkfifo(path, 0600) != 0) return fail("mkfifo", path);
  // Open for reading and writing: the FIFO never reads as ended between
  // two writers.
  int control = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (control < 0) return fail("open", path);
  if (open_player_device(&p) != 0) return fail("open", device);
  char pending[4096];
  size_t length = 0;
  int quit = 0;
  while (!quit) {
    struct pollfd fds[2] = {{control, POLLIN, 0}, {p.fd, p.reading ? POLLIN : 0, 0}};
    if (poll(fds, p.fd >= 0 ? 2 : 1, 1000) < 0 && errno != EINTR) break;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (p.reading) {
        take_waiting(&p);
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        log_bytes(&p, 'H', NULL, 0);
        close_player_device(&p);
      }
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(control, pending + length, sizeof pending - 1 - length);
      if (n > 0) length += (size_t)n;
      obey_lines(&p, dir, pending, &length, &quit);
      if (length == sizeof pending - 1) length = 0;  // a line too long: dropped
    }
  }
  close_player_device(&p);
  return 0;
}

// Sends the player in DIR one command and prints its answer (within 10 s).
static int tell(const char* dir, int argc, char** argv) {
  char path[512], line[2048];
  snprintf(path, sizeof path, "%s/ctl", dir);
  char seq[32];
  snprintf(seq, sizeof seq, "%d.%lld", (int)getpid(), now_us());
  int at = snprintf(line, sizeof line, "%s", seq);
  for (int i = 0; i < argc && at < (int)sizeof line - 2; i++)
    at += snprintf(line + at, sizeof line - (size_t)at, " %s", argv[i]);
  line[at++] = '\n';
  int control = open(path, O_WRONLY | O_NONBLOCK);
  if (control < 0) return fail("open", path);
  if (write(control, line, (size_t)at) != at) return fail("write", path);
  close(control);
  snprintf(path, sizeof path, "%s/ack", dir);
  for (int i = 0; i < 10000; i++) {
    FILE* f = fopen(path, "r");
    if (f) {
      char got[64];
      long long result = 0;
      int matched = fscanf(f, "%63s %lld", got, &result) == 2 && strcmp(got, seq) == 0;
      fclose(f);
      if (matched) {
        printf("%lld\n", result);
        return result < 0 ? 1 : 0;
      }
    }
    usleep(1000);
  }
  fprintf(stderr, "rovatel-probe: no answer from the player in %s\n", dir);
  return 1;
}

// Fills the path to a device that stopped reading, so that it takes nothing
// more: a byte at a time, each once the last has gone (the driver's queue
// reads empty), until one has not gone for 1 s. That byte stays in flight
// and the driver keeps room for more. Prints the bytes gone.
static int fill(const char* path) {
  int fd = open_device(path);
  if (fd < 0) return fail("open", path);
  unsigned char byte = 0x55;
  long gone = 0;
  for (; gone < 1000000; gone++) {
    long long start_us = now_us();
    while (write(fd, &byte, 1) != 1) {
      if (errno != EAGAIN || now_us() - start_us > 1000000) return fail("write", path);
      usleep(1000);
    }
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued != 0 && now_us() - start_us < 1000000)
      usleep(200);
    if (queued != 0) break;
  }
  printf("filled=%ld\n", gone);
  // Where this close is the last, the kernel would wait up to 30 s for the
  // byte in flight: a timer's signal cuts that wait short.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = note_state_asked;  // does nothing that matters here
  sigaction(SIGALRM, &sa, NULL);
  struct itimerval soon = {{0, 100000}, {0, 100000}};
  setitimer(ITIMER_REAL, &soon, NULL);
  close(fd);
  return 0;
}

// A device server of the simplest kind: listens on 127.0.0.1:PORT, takes one
// client, opens DEVICE raw at 9600 8N1 with CLOCAL (no flow control of its
// own) and copies bytes both ways until the client closes; then drains the
// device and ends. It prints "listening" once a client may connect. alarm()
// bounds the whole run, so a client that never comes or never closes cannot
// keep it.
static int serve(const char* port_text, const char* device) {
  alarm(120);
  signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return fail("socket", port_text);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(port_text));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0)
    return fail("listen", port_text);
  printf("listening\n");
  fflush(stdout);
  int client = accept(listener, NULL, NULL);
  if (client < 0) return fail("accept", port_text);
  close(listener);
  int fd = open_device(device);
  if (fd < 0) return fail("open", device);
  if (set_raw(fd, device, B9600, 0) != 0) return 1;
  tcflush(fd, TCIFLUSH);
  unsigned char to_device[4096];
  size_t pending = 0, done = 0;
  int client_open = 1;
  while (client_open || pending > done) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {client, 0, 0}};
    if (pending > done) p[0].events |= POLLOUT;
    else if (client_open) p[1].events = POLLIN;
    if (poll(p, 2, 1000) < 0) {
      if (errno == EINTR) continue;
      return fail("poll", device);
    }
    if (p[0].revents & POLLIN) {
      unsigned char from_device[256];
      ssize_t n = read(fd, from_device, sizeof from_device);
      if (n > 0 && client_open && write(client, from_device, (size_t)n) != n) client_open = 0;
    }
    if ((p[0].revents & POLLOUT) && pending > done) {
      ssize_t n = write(fd, to_device + done, pending - done);
      if (n > 0) done += (size_t)n;
      if (done == pending) pending = done = 0;
    }
    if (pending == 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = read(client, to_device, sizeof to_device);
      if (n <= 0) client_open = 0;
      else pending = (size_t)n, done = 0;
    }
  }
  tcdrain(fd);
  close(client);
  close(fd);
  return 0;
}

// Another program that holds a port by its exclusive flag alone (no lock
// file, no flock), as a guest without strace has no ROVATEL run that skips
// its flock: sets TIOCEXCL, writes TEXT to the line, and keeps the port
// until SIGTERM or SIGINT, then takes the flag off.
static int hold_exclusive(const char* path, const char* text) {
  int fd = open_device(path);
  if (fd < 0) return fail("open", path);
  if (ioctl(fd, TIOCEXCL) != 0) return fail("TIOCEXCL", path);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = note_hold_ends;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  sigset_t both, waiting;
  sigemptyset(&both);
  sigaddset(&both, SIGTERM);
  sigaddset(&both, SIGINT);
  sigprocmask(SIG_BLOCK, &both, &waiting);
  if (write(fd, text, strlen(text)) < 0) return fail("write", path);
  while (!hold_ends) sigsuspend(&waiting);
  ioctl(fd, TIOCNXCL);
  close(fd);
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
  if (argc >= 4 && strcmp(argv[1], "device") == 0) return play_device(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "tell") == 0) return tell(argv[2], argc - 3, argv + 3);
  if (argc >= 3 && strcmp(argv[1], "fill") == 0) return fill(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "exclusive") == 0) return hold_exclusive(argv[2], argv[3]);
  fprintf(stderr,
          "usage: rovatel-probe pattern|state|hold|setup|modem|run|timer|device|tell|fill|serve|"
          "exclusive ...\n");
  return 2;
}
