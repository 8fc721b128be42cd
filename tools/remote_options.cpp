/*
 * Turns the command line into an Options value or ends the process. Options are read up to the
 * first argument that does not start with "--", and the rest are commands. Checks that involve
 * several options wait until all are read, so their order on the command line does not matter. Any
 * mistake goes to usage_error(), which does not return, so the code after a check can rely on what
 * was checked.
 */
#include "remote_options.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "remote_exit.h"
#include "remote_script.h"

namespace remote {

namespace {

// A raw string, so the escapes listed for TEXT print as typed. The text must not hold a closing
// parenthesis directly followed by a double quote, which would end the literal.
const char* usage_text = R"(usage: rovatel-remote [options] [command ...]

Opens a pty pair, prints the path of its device end on stdout, waits for a
program to open that end and put it in raw mode, then runs the commands (each
one argument, or one per line of --script) as a remote device would.

options:
  --link PATH      make PATH a symbolic link to the device end (removed at exit)
  --rfc2217 PORT   instead of a pty, serve one connection of Telnet with COM port
                   control (RFC 2217) on 127.0.0.1:PORT (0: any free port); prints
                   rfc2217://127.0.0.1:PORT for ROVATEL_COM1
  --replay TRACE   play the far end of a run trace (ROVATEL_TRACE) instead of
                   commands: expect what ROVATEL sent, answer what the device did
  --any-data       with --replay: take any bytes as the file data
  --script FILE    read the commands from FILE, one per line; '#' starts a comment
  --rate N         consume received bytes at N bytes/s (default 0: at once)
  --buffer N       receive buffer of N bytes (default 256); bytes beyond are lost
  --xoff-at N      send XOFF when the buffer holds N bytes (default 3/4 of it)
  --xon-at N       send XON when it has drained to N bytes (default 1/4 of it)
  --no-flow        never send XON or XOFF
  --busy-after-line MS
                   after each line end received (a CR, a LF; a LF right after a CR
                   is part of the same end) be busy for MS ms and drop what comes
                   meanwhile, counted as lost, as a console that takes each line
                   without flow control
  --prompt TEXT    send TEXT (escapes as for commands) once each line has been
                   taken: at the end of the busy time, or at once without one
  --answer-line N TEXT
                   answer line N (from 1) with TEXT instead of the prompt (again
                   for other lines), as a controller that answers "error:20"
  --echo           send back each byte taken (not those dropped while busy), as
                   a console echoes what is typed
  --timeout S      seconds any wait may last: for the other end to open the line, an
                   expect, a capture or a replay for its next byte (default 30)
  --linger S       after the script, seconds to wait for the other end to close (default 5)
  --quiet          no progress lines on stderr
  --help           this text
  --version        the version, as rovatel's

commands (TEXT takes \r \n \t \s (blank) \\ and \xHH):
  send TEXT                   send TEXT
  expect TEXT                 consume until TEXT has been seen
  capture FILE [until TEXT]   write what is consumed to FILE until TEXT (not
                              written) arrives, or until the line closes
  sleep MS                    pause (received bytes wait in the buffer)
  drain                       consume and drop what is waiting in the buffer
  wait-close                  consume and drop until the other end closes

A replay answers each recorded answer of the device after the bytes that
came before it, plus the recorded delay; raises and drops the modem lines and
sends line errors and breaks as recorded (on a pty, which has none of them,
it says which events it can't play; --rfc2217 plays them). Under --any-data
the file data may differ: it ends where the bytes recorded after it arrive,
XOFF and XON inside it go by their offset in it, and those past a shorter
file are dropped, and said.

exit status: 0 script done, 1 usage or setup error, 2 time-out, 3 the line
closed before the script ended, 4 bytes were lost (the buffer was full, or they
came while busy after a line),
5 the replay got other bytes than the trace holds.
)";

// On entry `i` is at the option, on return at its value, and the caller's loop then steps past it.
// For "--rate 960 --quiet" with `i` at 1, this returns 960 with `i` at 2, and the loop goes on at
// 3.
long number_option(int argc, char** argv, int& i) {
  if (i + 1 >= argc) usage_error(std::string(argv[i]) + " needs a value");
  long value = 0;
  // The condition has already moved `i` to the value, so the option's name for the message is now
  // at i - 1.
  if (!parse_number(argv[++i], value)) usage_error(std::string(argv[i - 1]) + ": bad number");
  return value;
}

// Moves `i` as number_option() does. The next argument is taken whatever it looks like, so one
// that starts with "--" becomes the value too.
std::string text_option(int argc, char** argv, int& i) {
  if (i + 1 >= argc) usage_error(std::string(argv[i]) + " needs a value");
  return argv[++i];
}

}  // namespace

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "rovatel-remote: " << message << "\n(rovatel-remote --help tells more)\n";
  std::exit(exit_usage);
}

Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  // An option placed after the first command is not seen as one: it lands among the commands.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      // The break skips the loop's own ++i, so the "--" is stepped over here; otherwise it would
      // be taken as the first command.
      ++i;
      break;
    }
    if (option == "--help") {
      std::cout << usage_text;
      std::exit(exit_done);
    } else if (option == "--version") {
      // Joined by the compiler from adjacent literals, so ROVATEL_VERSION must be defined as a
      // string literal.
      std::cout << "rovatel-remote " ROVATEL_VERSION "\n";
      std::exit(exit_done);
    } else if (option == "--link") {
      o.link_path = text_option(argc, argv, i);
    } else if (option == "--script") {
      o.script_path = text_option(argc, argv, i);
    } else if (option == "--rate") {
      o.rate_bps = number_option(argc, argv, i);
    } else if (option == "--buffer") {
      o.buffer_size = number_option(argc, argv, i);
    } else if (option == "--xoff-at") {
      o.xoff_at = number_option(argc, argv, i);
    } else if (option == "--xon-at") {
      o.xon_at = number_option(argc, argv, i);
    } else if (option == "--no-flow") {
      o.flow = false;
    } else if (option == "--timeout") {
      o.timeout_s = number_option(argc, argv, i);
    } else if (option == "--linger") {
      o.linger_s = number_option(argc, argv, i);
    } else if (option == "--quiet") {
      o.quiet = true;
    } else if (option == "--rfc2217") {
      o.rfc2217_port = number_option(argc, argv, i);
    } else if (option == "--replay") {
      o.replay_path = text_option(argc, argv, i);
    } else if (option == "--busy-after-line") {
      o.busy_after_line_ms = number_option(argc, argv, i);
    } else if (option == "--prompt") {
      std::optional<std::string> prompt = unescape(text_option(argc, argv, i));
      if (!prompt) usage_error("--prompt: bad escape");
      o.prompt = *prompt;
    } else if (option == "--echo") {
      o.echo = true;
    } else if (option == "--answer-line") {
      // Both calls move `i`, so the number has to be read in a statement before the text.
      long line = number_option(argc, argv, i);
      std::optional<std::string> answer = unescape(text_option(argc, argv, i));
      if (line < 1 || !answer) usage_error("--answer-line: a line from 1 and a text");
      // Repeats add up. answer_to_line() returns the first match, so of two answers for the same
      // line the earlier one is sent.
      o.line_answers.emplace_back(line, *answer);
    } else if (option == "--any-data") {
      o.any_data = true;
    } else {
      usage_error("unknown option " + option);
    }
  }
  for (; i < argc; ++i) o.commands.push_back(argv[i]);
  if (!o.replay_path.empty() && (!o.commands.empty() || !o.script_path.empty())) {
    usage_error("--replay takes no commands");
  }
  if (o.any_data && o.replay_path.empty()) usage_error("--any-data goes with --replay");
  if (o.rfc2217_port > 65535) usage_error("--rfc2217: bad port");
  if (o.rfc2217_port >= 0 && !o.link_path.empty()) usage_error("--link is for a pty");
  // Has to come before the loop over o.commands below, so that the script's commands are checked
  // as well.
  if (!o.script_path.empty() && !read_script(o.script_path, o.commands)) {
    usage_error("can't read the script " + o.script_path);
  }
  if (o.buffer_size < 1) usage_error("--buffer must be at least 1");
  // A negative threshold counts as not given. A buffer of 256 gives XOFF at 192 and XON at 64.
  // Multiplying first matters for small buffers: 2 * 3 / 4 is 1, while 2 / 4 * 3 would be 0. A
  // buffer of 1 gives 0 for both, which the next check refuses unless --xoff-at is given.
  if (o.xoff_at < 0) o.xoff_at = o.buffer_size * 3 / 4;
  if (o.xon_at < 0) o.xon_at = o.buffer_size / 4;
  // update_flow() sends XOFF at or above one level and XON at or below the other. With equal
  // levels, a buffer resting there would switch back and forth on each call.
  if (o.xon_at >= o.xoff_at) usage_error("--xon-at must be below --xoff-at");
  // An empty string from check_command() means the command is accepted. Checking all of them here
  // reports a mistake in the last command before the first one has run.
  for (const auto& command : o.commands) {
    std::string error = check_command(command);
    if (!error.empty()) usage_error(error);
  }
  return o;
}

}  // namespace remote
