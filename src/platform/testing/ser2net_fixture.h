// Test fixture: a real serial device server (ser2net 4.x) on 127.0.0.1,
// started by the test, bridging a pty pair whose master the test holds as
// the remote device. One port speaks Telnet with the COM port option, the
// other raw TCP; both reach the same pty.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/loopback.h"
#include "platform/testing/test_process.h"

namespace net_test {

inline std::int64_t now_ms() {
  return pc::test::steady_ms();
}

inline std::string ser2net_path() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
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
  ~Ser2netBridge() { stop(); }

  // Opens the pty pair and starts the server; false with `why`.
  bool start(std::string& why) {
    if (!pty_.opened() || pty_.hold_slave() < 0) {
      why = pty_.opened() ? "cannot open " + pty_.slave_path() : "no pty";
      return false;
    }
    if (!dir_.made()) {
      why = "no temporary directory";
      return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      rfc2217_port = pc::test::free_loopback_port();
      tcp_port = pc::test::free_loopback_port();
      if (rfc2217_port == tcp_port) continue;
      if (launch(why)) return true;
      stop();
    }
    return false;
  }

  std::string rfc2217_url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port); }
  std::string tcp_url() const { return "tcp://127.0.0.1:" + std::to_string(tcp_port); }

  // Ends the server at once (the device server going away).
  void kill_server() { server_.send_signal(SIGKILL); }

  void stop() { server_.stop(2000); }

  // The pty's termios as the server set it.
  bool termios_now(termios& t) const { return ::tcgetattr(pty_.slave(), &t) == 0; }

  // Bytes the server wrote to the device, until `count` have come or
  // `timeout_ms` passed.
  std::string read_device(std::size_t count, int timeout_ms) const {
    return pty_.read_count(count, timeout_ms);
  }

  void write_device(const std::string& bytes) const { pty_.write(bytes); }
  // True while the server holds the device open (one of its descriptors
  // is the pty's slave).
  bool server_holds_device() const {
    std::error_code error;
    std::filesystem::path fds = "/proc/" + std::to_string(server_.pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code link_error;
      if (std::filesystem::read_symlink(entry.path(), link_error) == pty_.slave_path()) return true;
    }
    return false;
  }

  std::string log() const {
    std::ifstream in(dir_.str() + "/ser2net.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int rfc2217_port = 0;
  int tcp_port = 0;

 private:
  void write_config() const {
    std::string device = "serialdev," + pty_.slave_path() + ",9600n81,local";
    std::ofstream out(dir_.str() + "/ser2net.yaml");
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
    std::string config = dir_.str() + "/ser2net.yaml";
    std::string log_path = dir_.str() + "/ser2net.log";
    server_.start([&] {
      int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
      ::setsid();
      pc::test::exec_program(binary, {"-n", "-d", "-c", config});
    });
    std::int64_t deadline = now_ms() + 5000;
    while (now_ms() < deadline) {
      if (!server_.running()) {
        why = "ser2net ended at start: " + log();
        return false;
      }
      if (listening_on(rfc2217_port) && listening_on(tcp_port)) return true;
      ::usleep(5000);
    }
    why = "ser2net did not listen within 5 s: " + log();
    return false;
  }

  // The pty pair: its slave held open so the pty lives while the server
  // reopens it; the master is the test's device end.
  pc::test::PtyPair pty_;
  pc::test::ScratchDirectory dir_{"net"};
  pc::test::ChildProcess server_;
};

}  // namespace net_test
