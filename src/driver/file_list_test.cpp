// The file list: each argument one name, taken in order, "/" turned into
// "\", patterns expanded by the directory search, a file of exactly that name
// alone, unmatched names reported once, and names up to the system's path
// limit.
#include "driver/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"

namespace driver_test {
namespace {

// Each test lays out files in the scratch directory, passes names through expand, and checks the
// names handed out against the report lines on standard output and the exit status. Files are
// found through relative names, so the current directory must stay the scratch directory.
class FileList : public DriverTest {
 protected:
  // Hands out every name of `list` (the arguments), as run_transfer does
  // after its first call.
  std::vector<std::string> expand(const std::vector<std::string>& list) {
    pc::test::set_arguments(list);
    // The leading :: reaches the program's list type, which the fixture's own name hides here.
    // Only the list is reset: current_spec is already empty, from SetUp or from a previous
    // expansion that ran to its end.
    run_state.file_list = ::FileList{0, list.size()};
    std::vector<std::string> names;
    for (;;) {
      bool files_done = false;
      next_matching_file(files_done);
      if (files_done) break;
      // Copied out at once, because the next call overwrites current_name. The pattern itself
      // stays in current_spec between calls, which is how the search continues.
      names.emplace_back(as_view(run_state.current_name));
      if (names.size() > 100) break;  // a search that never ends
    }
    return names;
  }
};

// B.TXT given twice comes back twice: duplicates are kept, and neither a blank nor a tab splits an
// argument.
TEST_F(FileList, EachArgumentIsOneNameTakenInOrder) {
  write_file("B.TXT", "b");
  write_file("A.TXT", "a");
  write_file("one.nc", "");
  write_file("job one.nc", "");
  write_file("a\tb.nc", "");
  EXPECT_EQ(expand({"B.TXT", "A.TXT", "job one.nc", "a\tb.nc", "B.TXT"}),
            (std::vector<std::string>{"B.TXT", "A.TXT", "job one.nc", "a\tb.nc", "B.TXT"}));
  EXPECT_EQ(out(), "");
  EXPECT_EQ(exit_status, 0);
}

TEST_F(FileList, AFileOfExactlyThatNameIsThatFileAloneWildcardsAndAll) {
  write_file("what?.nc", "");
  write_file("whatX.nc", "");
  write_file("*.NC", "");
  EXPECT_EQ(expand({"what?.nc", "*.NC"}), (std::vector<std::string>{"what?.nc", "*.NC"}));
  std::vector<std::string> both = expand({"wha??.nc"});
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"what?.nc", "whatX.nc"}));
}

TEST_F(FileList, APatternThenAnUnmatchedNameThenAPlainName) {
  write_file("ONE.NC", "");
  write_file("TWO.NC", "");
  write_file("THREE.NC", "");
  write_file("OTHER.TXT", "");
  std::vector<std::string> names = expand({"*.NC", "NOTHERE.NC", "OTHER.TXT"});
  ASSERT_EQ(names.size(), 4u);
  std::vector<std::string> matched(names.begin(), names.begin() + 3);
  std::sort(matched.begin(), matched.end());
  EXPECT_EQ(matched, (std::vector<std::string>{"ONE.NC", "THREE.NC", "TWO.NC"}));
  EXPECT_EQ(names[3], "OTHER.TXT");
  EXPECT_EQ(out(), "NOTHERE.NC - no matching files\r\n");
  EXPECT_EQ(exit_status, status_name_unmatched);
}

TEST_F(FileList, SlashesTurnIntoBackslashesInNamesAndReports) {
  write_file("SUB/ABC.TXT", "");
  write_file("SUB/XYZ.TXT", "");
  // A missing directory ends in the same report as a missing file, since next_matching_file treats
  // both error codes alike.
  EXPECT_EQ(expand({"SUB/A*.TXT", "SUB/NONE.TXT", "NODIR/X.TXT"}),
            (std::vector<std::string>{"SUB\\ABC.TXT"}));
  EXPECT_EQ(out(), "SUB\\NONE.TXT - no matching files\r\nNODIR\\X.TXT - no matching files\r\n");
}

TEST_F(FileList, LowerCasePatternsFindNamesInTheirRealCase) {
  write_file("Sub/README.TXT", "");
  EXPECT_EQ(expand({"Sub/read*.txt", "sub/readme.txt"}),
            (std::vector<std::string>{"Sub\\README.TXT"}));
  // The directory part is the system's to match: "sub" names no directory.
  EXPECT_EQ(out(), "sub\\readme.txt - no matching files\r\n");
}

// The search asks for read-only files at most, so neither name matches even when spelled exactly.
TEST_F(FileList, DirectoriesAndHiddenFilesAreNeverFound) {
  write_file("DIR/X", "");
  write_file(".hidden", "");
  EXPECT_EQ(expand({"DIR", ".hidden"}), std::vector<std::string>{});
  EXPECT_EQ(out(), "DIR - no matching files\r\n.hidden - no matching files\r\n");
}

TEST_F(FileList, AColonIsPartOfANameNotADrive) {
  write_file("B:X.DAT", "");
  EXPECT_EQ(expand({"B:*.DAT"}), (std::vector<std::string>{"B:X.DAT"}));
}

// An empty current_spec means the end of the list to next_matching_file, so next_file_spec has to
// skip empty arguments; otherwise the first one would end the run before A.TXT.
TEST_F(FileList, EmptyArgumentsNameNothing) {
  write_file("A.TXT", "");
  EXPECT_EQ(expand({"", "A.TXT", ""}), (std::vector<std::string>{"A.TXT"}));
  EXPECT_EQ(out(), "");
}

TEST_F(FileList, TheEndOfTheListIsReportedAgainOnEveryCall) {
  EXPECT_EQ(expand({}), std::vector<std::string>{});
  bool files_done = false;
  next_matching_file(files_done);
  EXPECT_TRUE(files_done);
  EXPECT_EQ(out(), "");
}

// A directory path of 16 components of 250 characters: 4016 characters with
// the "/" behind each.
std::string deep_directory() {
  std::string path;
  // 250 characters keep each component below the usual limit of 255 bytes for a single file name.
  for (char c = 'a'; c < 'a' + 16; ++c) path += std::string(250, c) + "/";
  return path;
}

std::string turned(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Names this long are made relative to the scratch directory (the current
// one), from inside their own directory.
void write_deep_file(const std::string& directory_part, const std::string& name) {
  std::filesystem::create_directories(directory_part);
  std::filesystem::path back = std::filesystem::current_path();
  // The system limits the length of the path passed in a call, so from inside the directory the
  // short name is enough.
  std::filesystem::current_path(directory_part);
  std::ofstream(name) << "";
  std::filesystem::current_path(back);
}

TEST_F(FileList, ANameUpToThePathLimitIsFoundALongerOneIsReportedWhole) {
  std::string name(pc::dos::path_limit - 4016, 'F');
  std::string fits = deep_directory() + name;
  ASSERT_EQ(fits.size(), pc::dos::path_limit);
  write_deep_file(deep_directory(), name);
  // The name one character too long comes first, to show that next_file_spec reports it without a
  // search and goes on to the next argument.
  std::vector<std::string> names = expand({fits + "X", fits});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == turned(fits)) << "the name found is not the name given";
  EXPECT_TRUE(out() == turned(fits) + "X - no matching files\r\n") << "the report is not whole";
  EXPECT_EQ(exit_status, status_name_unmatched);
}

TEST_F(FileList, AFullNameOverThePathLimitIsReportedAndTheSearchGoesOn) {
  std::string directory_part = deep_directory();
  std::string long_name = std::string(97, 'L') + ".NC";  // 4016 + 100 characters
  write_deep_file(directory_part, "SHORT.NC");
  write_deep_file(directory_part, long_name);
  // The pattern has 4016 + 4 characters and fits; only the full name of 4116 does not.
  // current_spec is kept after that report, so SHORT.NC is found whichever file the directory
  // yields first.
  std::vector<std::string> names = expand({directory_part + "*.NC"});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == turned(directory_part) + "SHORT.NC");
  EXPECT_TRUE(out() == turned(directory_part) + long_name + " - no matching files\r\n")
      << "the report does not name the file found";
  EXPECT_EQ(exit_status, status_name_unmatched);
}

TEST_F(FileList, FindFileWritesTheZeroBehindThePatternAndEmptiesTheNameOnFailure) {
  assign(run_state.current_spec, "NONE.*");
  assign(run_state.current_name, "OLD");
  std::uint16_t status = 0;
  find_file(search_start, run_state.current_spec, run_state.current_name, status);
  EXPECT_EQ(status, pc::dos::error_file_not_found);
  // "NONE.*" fills indexes 0 to 5, so the terminating zero stands at 6, outside the counted
  // length.
  EXPECT_EQ(run_state.current_spec.chars[6], 0);
  EXPECT_EQ(run_state.current_name.length, 0);
}

}  // namespace
}  // namespace driver_test
