/*
 * Holds the option table and answers questions from it: which row a letter or a whole argument
 * belongs to, whether a text reads as an option with a value it takes, and what the usage says. A
 * row with an answer procedure is a whole command line and is found by its full name; the other
 * rows are found by their letter. The rows are constants with static lifetime, so the row pointers
 * and the span handed out stay valid for the whole run. The usage mixes fixed text with lines made
 * from the rows, in the order they stand.
 */
#include "driver/option_table.h"

#include <array>

#include "driver/port_list.h"
#include "driver/settings_list.h"
#include "platform/dos_services.h"

#ifndef ROVATEL_VERSION
#error "ROVATEL_VERSION (the project version) comes from the build"
#endif

namespace {

void write_version() {
  // The macro has to expand to a string literal, because the three pieces are joined while
  // compiling.
  pc::dos::write_stdout("rovatel " ROVATEL_VERSION "\r\n");
}

// In the order of the usage.
constexpr std::array option_table = {
    OptionRow{"-b", "RATE", "110 150 300 600 1200 2400 4800 9600",
              "line rate: 110 150 300 600 1200 2400 4800 9600", apply_rate, nullptr, "rates",
              reads_as_rate},
    OptionRow{"-p", "N|O|E", "N O E", "parity: none, odd, even", apply_parity, nullptr, "parities",
              reads_as_parity},
    OptionRow{"-n", "7|8", "7 8", "data bits", apply_data_bits, nullptr, "data bits",
              reads_as_data_bits},
    OptionRow{"-s", "1|2", "1 2", "stop bits", apply_stop_bits, nullptr, "stop bits",
              reads_as_stop_bits},
    OptionRow{"-m", "1|2", "1 2", "port: COM1 or COM2", apply_port, nullptr, "ports",
              reads_as_port},
    OptionRow{"-f", "N|X|D", "N X D", "flow control: none, XON/XOFF, DTR/CTS", apply_flow_control,
              nullptr, "flow controls", reads_as_flow_control},
    OptionRow{"-c", "SEQUENCE", "", "connect sequence for this run (-c alone: none)",
              apply_connect_sequence, nullptr},
    OptionRow{"-d", "SEQUENCE", "", "disconnect sequence for this run (-d alone: none)",
              apply_disconnect_sequence, nullptr},
    OptionRow{"-g", "N", "", "a gap of N ms (0 to 9999) after each character of the data",
              apply_gap, nullptr, "", reads_as_gap},
    OptionRow{"-l", "SEQUENCE", "",
              "a sequence run after each line end of the data: after a LF\n"
              "(CR LF once), a lone CR, standard input's blank; e.g. -l'm\"#\"'\n"
              "waits for a prompt, -lD003 pauses 0.3 s (-g and -l hold for\n"
              "this run only: the settings block does not keep them)",
              apply_line_sequence, nullptr},
    OptionRow{"-e", "TEXT", "",
              "fail the line sequence at once when the device sends TEXT\n"
              "while it waits (e.g. -eerror, -eALARM); \\s a blank, \\r a CR",
              apply_error_text, nullptr, "", reads_as_error_text},
    OptionRow{"-v", "", "", "progress messages", apply_verbose, nullptr},
    OptionRow{"-C", "", "",
              "configuration mode: edit the settings, save them into the\n"
              "program file that runs",
              apply_configuration_mode, nullptr},
    OptionRow{"--list", "", "",
              "(alone) the serial ports of this machine: device, driver, USB\n"
              "maker, product and serial number, stable name, lock holder",
              nullptr, write_port_list},
    OptionRow{"--settings", "", "",
              "(alone) the settings of the program file that runs, one a line,\n"
              "and the file they are in; nothing is opened",
              nullptr, write_settings_list},
    OptionRow{"--help", "", "", "", nullptr, write_usage},
    OptionRow{"--version", "", "", "", nullptr, write_version},
};

constexpr std::string_view usage_synopsis =
    "Usage: rovatel [option ...] [file ...]\r\n"
    "       rovatel [option ...] -C\r\n";

// Then a line of the whole command lines, "rovatel --list | --help ...".
constexpr std::string_view lone_synopsis_start = "       rovatel ";
constexpr std::string_view lone_separator = " | ";

// Has to end in a line end: the first option's line follows directly and starts with its own
// indent.
constexpr std::string_view usage_head =
    "Sends each file named, byte for byte, or else standard input as text (a CR LF\r\n"
    "or a lone LF ends a line and is sent as one blank), out of COM1 or COM2,\r\n"
    "between a connect and a disconnect sequence.\r\n"
    "\r\n"
    "Each argument is one option or one name, blanks inside it included. Options\r\n"
    "come before the first name; a value follows its letter directly:\r\n";

constexpr std::string_view usage_tail =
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

// An option's lines in the usage: the name and its value's form in a column
// of 12 after two blanks, the text beside it, its further lines under it.
constexpr std::string_view usage_indent = "  ";
constexpr std::size_t usage_name_width = 12;

// As long as the longest run asked for, the 2 + 12 blanks before a further line of an option's
// text; the assertion breaks the build when the column changes and this does not.
constexpr std::string_view blanks = "              ";
static_assert(blanks.size() == usage_indent.size() + usage_name_width);

// substr cuts a count above 14 down to the 14 blanks there are, so a larger one gives a shorter
// run, not a read past the end.
void write_blanks(std::size_t count) {
  pc::dos::write_stdout(blanks.substr(0, count));
}

// Expects the cursor to stand in the text column already: the first line is written as it is, and
// each further one gets its 14 blanks here.
void write_usage_lines(std::string_view text) {
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    // Without another '\n', end is npos and the count is huge; substr then takes the rest of the
    // text.
    pc::dos::write_stdout(text.substr(start, end - start));
    pc::dos::write_stdout("\r\n");
    // Comes after the writes so that the last line gets its CR LF too, and before end + 1, which
    // would wrap from npos to 0 and start the text again.
    if (end == std::string_view::npos) return;
    start = end + 1;
    write_blanks(usage_indent.size() + usage_name_width);
  }
}

void write_option_usage(const OptionRow& row) {
  pc::dos::write_stdout(usage_indent);
  pc::dos::write_stdout(row.name);
  pc::dos::write_stdout(row.form);
  std::size_t written = row.name.size() + row.form.size();
  // "-b" and "RATE" take 6 places, so 6 blanks follow; "--settings" takes 10 and gets 2. From 12
  // on, one blank still parts name and text, and the unsigned subtraction is not reached, which
  // would wrap for a longer name.
  write_blanks(written < usage_name_width ? usage_name_width - written : 1);
  write_usage_lines(row.usage);
}

// The separator is empty until one name has been written, so it stands only between names: "--list
// | --settings | --help | --version".
void write_lone_synopsis() {
  pc::dos::write_stdout(lone_synopsis_start);
  std::string_view separator = "";
  for (const OptionRow& row : option_table) {
    if (!is_lone(row)) continue;
    pc::dos::write_stdout(separator);
    pc::dos::write_stdout(row.name);
    separator = lone_separator;
  }
  pc::dos::write_stdout("\r\n");
}

}  // namespace

std::span<const OptionRow> option_rows() {
  return option_table;
}

// Case counts: 'c' is the connect sequence, 'C' the configuration mode. The length is tested
// before name[1] is read, and a lone row is passed over whatever its name.
const OptionRow* find_letter_option(std::uint8_t letter) {
  for (const OptionRow& row : option_table) {
    if (!is_lone(row) && row.name.size() == 2 && row.name[1] == letter) return &row;
  }
  return nullptr;
}

// "-b9600" finds the row of 'b' and hands "9600" to its check. "--list" is not valid here, since
// no row has '-' as its letter.
bool reads_as_valid_option(std::string_view text) {
  if (text.size() < 2 || text[0] != '-') return false;
  const OptionRow* row = find_letter_option(static_cast<std::uint8_t>(text[1]));
  if (row == nullptr) return false;
  // The rows of -c, -d, -l, -v and -C have no check, so whatever follows their letter passes. For
  // a text of two characters substr(2) is an empty value, which the row's own check has to judge.
  return row->reads_valid == nullptr || row->reads_valid(text.substr(2));
}

// The whole argument has to match, case included: "--lis" or "--list=x" finds nothing.
const OptionRow* find_lone_option(std::string_view argument) {
  for (const OptionRow& row : option_table) {
    if (is_lone(row) && row.name == argument) return &row;
  }
  return nullptr;
}

void write_usage() {
  pc::dos::write_stdout(usage_synopsis);
  write_lone_synopsis();
  pc::dos::write_stdout(usage_head);
  for (const OptionRow& row : option_table) {
    // --help and --version have no usage text; they show in the synopsis alone.
    if (!row.usage.empty()) write_option_usage(row);
  }
  pc::dos::write_stdout(usage_tail);
}
