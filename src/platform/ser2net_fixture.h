// Test fixture: a real serial device server (ser2net 4.x) on 127.0.0.1,
// started by the test, bridging a pty pair whose master the test holds as
// the remote device. One port speaks Telnet with the COM port option, the
// other raw TCP; both reach the same pty.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace net_test {

inline std::int64_t now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

inline std::string ser2net_path() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// True when something listens on 127.0.0.1:port (from /proc/net/tcp, so that
// probing does not open a connection to the server).
inline bool listening_on(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

class Ser2netBridge {
 public:
  Ser2netBridge() = default;
  Ser2netBridge(const Ser2netBridge&) = delete;
  Ser2netBridge& operator=(const Ser2netBridge&) = delete;
  ~Ser2netBridge() {
    stop();
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Opens the pty pair and starts the server; false with `why`.
  bool start(std::string& why) {
    if (!open_pty(why)) return false;
    char name[] = "/tmp/rovatel-net-XXXXXX";
    if (::mkdtemp(name) == nullptr) {
      why = "no temporary directory";
      return false;
    }
    dir_ = name;
    for (int attempt = 0; attempt < 3; ++attempt) {
      rfc2217_port = free_loopback_port();
      tcp_port = free_loopback_port();
      if (rfc2217_port == tcp_port) continue;
      if (launch(why)) return true;
      stop();
    }
    return false;
  }

  std::string rfc2217_url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port); }
  std::string tcp_url() const { return "tcp://127.0.0.1:" + std::to_string(tcp_port); }

  // Ends the server at once (the device server going away).
  void kill_server() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    std::int64_t deadline = now_ms() + 2000;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (now_ms() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(5000);
    }
    pid_ = -1;
  }

  // The pty's termios as the server set it.
  bool termios_now(termios& t) const { return ::tcgetattr(slave, &t) == 0; }

  // Bytes the server wrote to the device, until `count` have come or
  // `timeout_ms` passed.
  std::string read_device(std::size_t count, int timeout_ms) const {
    std::string got;
    std::int64_t deadline = now_ms() + timeout_ms;
    while (got.size() < count) {
      int left = static_cast<int>(deadline - now_ms());
      if (left <= 0) break;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, left) != 1) continue;
      char buffer[4096];
      ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  void write_device(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  std::string log() const {
    std::ifstream in(dir_ + "/ser2net.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int master = -1;
  int slave = -1;  // held open so the pty lives while the server reopens it
  std::string slave_path;
  int rfc2217_port = 0;
  int tcp_port = 0;

 private:
  bool open_pty(std::string& why) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      why = "no pty";
      return false;
    }
    slave_path = ::ptsname(master);
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
      why = "cannot open " + slave_path;
      return false;
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    return true;
  }

  void write_config() const {
    std::string device = "serialdev," + slave_path + ",9600n81,local";
    std::ofstream out(dir_ + "/ser2net.yaml");
    out << "%YAML 1.1\n---\n"
        << "connection: &rfc2217\n"
        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_port << "\n"
        << "  connector: " << device << "\n"
        << "  options:\n    mdns: false\n"
        << "connection: &raw\n"
        << "  accepter: tcp,127.0.0.1," << tcp_port << "\n"
        << "  connector: " << device << "\n"
        << "  options:\n    mdns: false\n";
  }

  bool launch(std::string& why) {
    write_config();
    std::string binary = ser2net_path();
    std::string config = dir_ + "/ser2net.yaml";
    std::string log_path = dir_ + "/ser2net.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
      ::setsid();
      ::execl(binary.c_str(), binary.c_str(), "-n", "-d", "-c", config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::int64_t deadline = now_ms() + 5000;
    while (now_ms() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why = "ser2net ended at start: " + log();
        return false;
      }
      if (listening_on(rfc2217_port) && listening_on(tcp_port)) return true;
      ::usleep(5000);
    }
    why = "ser2net did not listen within 5 s: " + log();
    return false;
  }

  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace net_test
