// Line backends on a TCP connection to a serial device server, chosen by the
// value of ROVATEL_COMn:
//   rfc2217://HOST:PORT  Telnet with the COM Port Control option: the frame,
//                        DTR, RTS and break reach the server's device, its
//                        modem and line state come back.
//   tcp://HOST:PORT      raw bytes both ways, no line control; reads like a
//                        line without modem lines (CTS, DSR, DCD on).
// Flow control stays ROVATEL's own: the server is told to use none.
//
// The backend's steps, each in a function of its own: net_connect.cpp
// reaches the server; net_line_setup.cpp negotiates the COM port option and
// checks that the server keeps the connection; net_line.cpp sends settings
// and modem lines; net_line_output.cpp paces and drains output;
// net_line_input.cpp takes input and notices a server that has gone;
// net_line_detach.cpp lets the output leave the server's port before the
// connection closes. The class itself is in net_line_backend.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/lines/line.h"
#include "platform/lines/net/net_connect.h"
#include "platform/lines/net/telnet_codec.h"

namespace pc::internal {

// Time allowed for the connection (and, for rfc2217, the server's answer to
// the COM port option) before the device counts as unusable.
inline constexpr std::int64_t net_connect_timeout_ms = 5000;

// Connects to the server that `value` names. On failure returns null and sets
// `reason` (a bad address, a name that does not resolve, a connection
// refused or timed out, a server that refuses the COM port option).
std::unique_ptr<LineBackend> open_network_line(
    const std::string& value, std::string& reason,
    std::int64_t connect_timeout_ms = net_connect_timeout_ms);

// For tests: the Telnet session of an rfc2217 line (null for a raw line or
// another backend).
const telnet::TelnetSession* telnet_session_of(const LineBackend& line);

}  // namespace pc::internal
