#include "driver/help.h"

#include <string_view>

#include "driver/port_list.h"
#include "platform/dos_services.h"

#ifndef ROVATEL_VERSION
#error "ROVATEL_VERSION (the project version) comes from the build"
#endif

namespace {

constexpr std::string_view help_argument = "--help";
constexpr std::string_view version_argument = "--version";
constexpr std::string_view list_argument = "--list";

constexpr std::string_view usage_text =
    "Usage: rovatel [option ...] [file ...]\r\n"
    "       rovatel [option ...] -C\r\n"
    "       rovatel --list | --help | --version\r\n"
    "Sends each file named, byte for byte, or else standard input as text (a CR LF\r\n"
    "or a lone LF ends a line and is sent as one blank), out of COM1 or COM2,\r\n"
    "between a connect and a disconnect sequence.\r\n"
    "\r\n"
    "Each argument is one option or one name, blanks inside it included. Options\r\n"
    "come before the first name; a value follows its letter directly:\r\n"
    "  -bRATE      line rate: 110 150 300 600 1200 2400 4800 9600\r\n"
    "  -pN|O|E     parity: none, odd, even\r\n"
    "  -n7|8       data bits\r\n"
    "  -s1|2       stop bits\r\n"
    "  -m1|2       port: COM1 or COM2\r\n"
    "  -fN|X|D     flow control: none, XON/XOFF, DTR/CTS\r\n"
    "  -cSEQUENCE  connect sequence for this run (-c alone: none)\r\n"
    "  -dSEQUENCE  disconnect sequence for this run (-d alone: none)\r\n"
    "  -gN         a gap of N ms (0 to 9999) after each character of the data\r\n"
    "  -lSEQUENCE  a sequence run after each line end of the data: after a LF\r\n"
    "              (CR LF once), a lone CR, standard input's blank; e.g. -l'm\"#\"'\r\n"
    "              waits for a prompt, -lD003 pauses 0.3 s (-g and -l hold for\r\n"
    "              this run only: the settings block does not keep them)\r\n"
    "  -v          progress messages\r\n"
    "  -C          configuration mode: edit the settings, save them into the\r\n"
    "              program file that runs\r\n"
    "  --list      (alone) the serial ports of this machine: device, driver, USB\r\n"
    "              maker, product and serial number, stable name, lock holder\r\n"
    "Any number of names. A name that names a file exactly is that file; else *\r\n"
    "and ? in its last component match by the DOS rules, ignoring case: *.* is\r\n"
    "every name (with or without a dot), *. the names without an extension, a\r\n"
    "pattern without a dot the whole name, ? one character or none at the end of\r\n"
    "its part (P?.NC finds P.NC).\r\n"
    "\r\n"
    "Environment:\r\n"
    "  ROVATEL_COM1, ROVATEL_COM2  the devices of COM1 and COM2\r\n"
    "                              (default /dev/ttyS0 and /dev/ttyS1)\r\n"
    "  ROVATEL_TRACE=FILE          write a trace of the run to FILE (mode 0600)\r\n"
    "\r\n"
    "Exit status:\r\n"
    "  0  every file sent, both sequences succeeded\r\n"
    "  1  an invalid option, or the configuration mode ran\r\n"
    "  2  a name matched no file, or a file could not be opened or read\r\n"
    "  3  no name matched any file\r\n"
    "  4  the connect sequence failed (nothing sent)\r\n"
    "  5  the disconnect sequence failed\r\n"
    "  6  both sequences failed\r\n"
    "  7  the device can't be used\r\n"
    "  8  a line sequence failed: the data was sent in part\r\n"
    "\r\n"
    "See rovatel(1).\r\n";

constexpr std::string_view version_text = "rovatel " ROVATEL_VERSION "\r\n";

}  // namespace

bool answer_lone_question() {
  if (pc::dos::argument_count() != 1) return false;
  std::string_view only = pc::dos::argument(0);
  if (only == help_argument) {
    pc::dos::write_stdout(usage_text);
    return true;
  }
  if (only == version_argument) {
    pc::dos::write_stdout(version_text);
    return true;
  }
  if (only == list_argument) {
    write_port_list();
    return true;
  }
  return false;
}
