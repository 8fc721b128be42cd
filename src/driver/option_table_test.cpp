// The option table against what is kept beside it by hand: the bash
// completion offers the table's options and values, the manual page
// describes the table's options and their values, and each value the table
// lists is one the option takes.
#include "driver/option_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver_fixture.h"

namespace driver_test {
namespace {

// The path is relative to the source tree. A file that can't be opened fails the test with its
// path, but the caller goes on with an empty text. The stream buffer iterators keep blanks and
// line ends, which the patterns and the line reading below rely on.
std::string source_file(const std::string& path) {
  std::ifstream in(std::string(ROVATEL_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at any run of white space, so no word is empty; an empty text gives no words, and a row
// without values adds nothing to the loops below.
std::vector<std::string> words_of(std::string_view text) {
  std::istringstream in{std::string(text)};
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::set<std::string> table_names(bool lone) {
  std::set<std::string> names;
  for (const OptionRow& row : option_rows()) {
    if (is_lone(row) == lone) names.insert(std::string(row.name));
  }
  return names;
}

// The letters of the options whose value is one of a set, or else the
// user's own.
std::string table_letters(bool with_values) {
  std::string letters;
  for (const OptionRow& row : option_rows()) {
    // With true this gives "bpnsmf", with false "cdgle"; -v and -C have no form and are in
    // neither. The letters come in table order.
    if (!is_lone(row) && !row.form.empty() && row.values.empty() != with_values) {
      letters += row.name[1];
    }
  }
  return letters;
}

// Collects the first group of each match, so the pattern must have one.
std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::set<std::string> as_set(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

TEST(OptionTable, TheBashCompletionOffersItsOptionsAndValues) {
  std::string completion = source_file("packaging/rovatel.bash-completion");
  // The letter after the first '-' keeps the lists of "--" names out of this match.
  std::vector<std::string> letter_lists =
      all_matches(completion, std::regex(R"re(compgen -W "(-[A-Za-z][^"]*)")re"));
  ASSERT_EQ(letter_lists.size(), 1u);
  // Compared as sets: the completion may list the names in another order than the table.
  EXPECT_EQ(as_set(words_of(letter_lists[0])), table_names(false));

  // The "--" names are looked for in two forms, a compgen word list and a direct addition to
  // COMPREPLY; the group ends at the closing quote or parenthesis.
  std::vector<std::string> lone_lists =
      all_matches(completion, std::regex(R"re((?:compgen -W "|COMPREPLY\+=\()(--[^")]*))re"));
  ASSERT_EQ(lone_lists.size(), 2u);
  for (const std::string& list : lone_lists) EXPECT_EQ(as_set(words_of(list)), table_names(true));

  std::vector<std::string> classes =
      all_matches(completion, std::regex(R"re(-\[([A-Za-z]+)\]\*\))re"));
  ASSERT_EQ(classes.size(), 2u);
  // Compared as strings, so the letters in each bracket must stand in table order, and the class
  // of options with listed values must come first.
  EXPECT_EQ(classes[0], table_letters(true));
  EXPECT_EQ(classes[1], table_letters(false));

  std::map<std::string, std::string> offered;
  std::regex value_case(R"re((-[A-Za-z])\*\) echo "([^"]*)")re");
  for (std::sregex_iterator it(completion.begin(), completion.end(), value_case), end; it != end;
       ++it) {
    offered[(*it)[1]] = (*it)[2];
  }
  std::map<std::string, std::string> wanted;
  for (const OptionRow& row : option_rows()) {
    if (row.values.empty()) continue;
    std::string words;
    for (const std::string& value : words_of(row.values)) {
      // Each value is offered as the whole argument: -n with "7 8" becomes "-n7 -n8". Order and
      // single blanks count in the comparison.
      words += (words.empty() ? "" : " ") + std::string(row.name) + value;
    }
    wanted[std::string(row.name)] = words;
  }
  EXPECT_EQ(offered, wanted);
}

// The manual's OPTIONS: each entry's first line (".BI \-b rate",
// ".B \-\-list") names an option; the text of the entry follows it.
std::map<std::string, std::string> manual_entries() {
  std::string page = source_file("man/rovatel.1");
  std::size_t start = page.find("\n.SH OPTIONS\n");
  EXPECT_NE(start, std::string::npos);
  // The search for the next heading starts one past the newline of this one, or it would find this
  // one again. When OPTIONS is the last section, the count is huge and substr takes the rest of
  // the page.
  std::string section = page.substr(start + 1, page.find("\n.SH ", start + 1) - start);
  std::map<std::string, std::string> entries;
  std::istringstream lines(section);
  std::string line;
  // Points into the map while further entries are added; that holds because a std::map doesn't
  // move its elements.
  std::string* entry = nullptr;
  bool heading_next = false;
  while (std::getline(lines, line)) {
    if (line == ".TP") {
      heading_next = true;
    } else if (heading_next) {
      heading_next = false;
      std::vector<std::string> words = words_of(line);
      // The first word is the macro, the second the name. A heading without a second word is kept
      // under an empty name, which then fails the comparison with the table's names.
      std::string name = words.size() > 1 ? words[1] : "";
      name = std::regex_replace(name, std::regex(R"re(\\-)re"), "-");
      entry = &entries[name];
    } else if (line.starts_with(".PP")) {
      // A new paragraph ends the entry, so text after it doesn't count as describing the option.
      entry = nullptr;
    } else if (entry != nullptr) {
      *entry += line + "\n";
    }
  }
  return entries;
}

TEST(OptionTable, TheManualPageDescribesItsOptionsAndValues) {
  std::map<std::string, std::string> entries = manual_entries();
  std::set<std::string> described;
  for (const auto& [name, text] : entries) described.insert(name);
  std::set<std::string> names = table_names(false);
  names.merge(table_names(true));
  EXPECT_EQ(described, names);
  for (const OptionRow& row : option_rows()) {
    // For an option the manual lacks, this adds an empty entry; the described names were collected
    // before, so that comparison is not affected.
    std::string text = entries[std::string(row.name)];
    std::set<std::string> words;
    // Whole words are compared, so the "1" of -s isn't found in a "110".
    std::regex word(R"re([A-Za-z0-9]+)re");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
      words.insert(it->str());
    }
    for (const std::string& value : words_of(row.values)) {
      EXPECT_TRUE(words.contains(value)) << row.name << " " << value;
    }
  }
}

class OptionValues : public DriverTest {};

TEST_F(OptionValues, EachValueTheTableListsIsTaken) {
  for (const OptionRow& row : option_rows()) {
    for (const std::string& value : words_of(row.values)) {
      // option_text holds the whole argument, name included, such as "-b110", before apply_option
      // runs.
      assign(option_text, std::string(row.name) + value);
      apply_option();
      EXPECT_FALSE(run_state.option_invalid) << row.name << value;
    }
  }
  // No value may have caused a report on standard output either.
  EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace driver_test
