// The file list: names taken one by one, "/" turned into "\", patterns
// expanded by the directory search, unmatched names reported once, and the
// limits of a name's 90 characters.
#include "driver/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver_fixture.h"

namespace driver_test {
namespace {

class FileList : public DriverTest {
 protected:
  // Hands out every name of `list`, as run_transfer does after its first call.
  std::vector<std::string> expand(std::string_view list) {
    assign(run_state.file_list, list);
    std::vector<std::string> names;
    for (;;) {
      bool files_done = false;
      next_matching_file(files_done);
      if (files_done) break;
      names.emplace_back(as_view(run_state.current_name));
      if (names.size() > 100) break;  // a search that never ends
    }
    return names;
  }
};

TEST_F(FileList, NamesSeparatedByBlanksAndTabsComeOneByOneInOrder) {
  write_file("B.TXT", "b");
  write_file("A.TXT", "a");
  EXPECT_EQ(expand("B.TXT  \t A.TXT\t\tB.TXT \t "),
            (std::vector<std::string>{"B.TXT", "A.TXT", "B.TXT"}));
  EXPECT_EQ(out(), "");
  EXPECT_EQ(exit_status, 0);
}

TEST_F(FileList, APatternThenAnUnmatchedNameThenAPlainName) {
  write_file("ONE.NC", "");
  write_file("TWO.NC", "");
  write_file("THREE.NC", "");
  write_file("OTHER.TXT", "");
  std::vector<std::string> names = expand("*.NC NOTHERE.NC OTHER.TXT");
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
  EXPECT_EQ(expand("SUB/A*.TXT SUB/NONE.TXT NODIR/X.TXT"),
            (std::vector<std::string>{"SUB\\ABC.TXT"}));
  EXPECT_EQ(out(), "SUB\\NONE.TXT - no matching files\r\nNODIR\\X.TXT - no matching files\r\n");
}

TEST_F(FileList, LowerCasePatternsFindNamesInTheirRealCase) {
  write_file("Sub/README.TXT", "");
  EXPECT_EQ(expand("Sub/read*.txt sub/readme.txt"), (std::vector<std::string>{"Sub\\README.TXT"}));
  // The directory part is the system's to match: "sub" names no directory.
  EXPECT_EQ(out(), "sub\\readme.txt - no matching files\r\n");
}

TEST_F(FileList, DirectoriesAndHiddenFilesAreNeverFound) {
  write_file("DIR/X", "");
  write_file(".hidden", "");
  EXPECT_EQ(expand("DIR .hidden"), std::vector<std::string>{});
  EXPECT_EQ(out(), "DIR - no matching files\r\n.hidden - no matching files\r\n");
}

TEST_F(FileList, AColonIsPartOfANameNotADrive) {
  write_file("B:X.DAT", "");
  EXPECT_EQ(expand("B:*.DAT"), (std::vector<std::string>{"B:X.DAT"}));
}

TEST_F(FileList, AListBeginningWithATabStillNamesItsFiles) {
  write_file("A.TXT", "");
  EXPECT_EQ(expand("\tA.TXT"), (std::vector<std::string>{"A.TXT"}));
}

TEST_F(FileList, TheEndOfTheListIsReportedAgainOnEveryCall) {
  EXPECT_EQ(expand(""), std::vector<std::string>{});
  bool files_done = false;
  next_matching_file(files_done);
  EXPECT_TRUE(files_done);
  EXPECT_EQ(out(), "");
}

TEST_F(FileList, ANameOfNinetyCharactersFitsALongerOneIsReportedWhole) {
  std::string fits = std::string(86, 'F') + ".TXT";  // 90 characters
  std::string longer = "D/" + std::string(89, 'L');  // 91 characters
  write_file(fits, "");
  write_file(longer, "");
  EXPECT_EQ(expand(longer + " " + fits), (std::vector<std::string>{fits}));
  EXPECT_EQ(out(), "D\\" + std::string(89, 'L') + " - no matching files\r\n");
  EXPECT_EQ(exit_status, status_name_unmatched);
}

TEST_F(FileList, AFullNameOverNinetyIsReportedAndTheSearchGoesOn) {
  std::string directory_part = std::string(80, 'D');
  write_file(directory_part + "/SHORT.NC", "");
  write_file(directory_part + "/AVERYLONGNAME.NC", "");  // 80 + 1 + 16 = 97
  std::vector<std::string> names = expand(directory_part + "/*.NC");
  EXPECT_EQ(names, (std::vector<std::string>{directory_part + "\\SHORT.NC"}));
  EXPECT_EQ(out(), directory_part + "\\AVERYLONGNAME.NC - no matching files\r\n");
  EXPECT_EQ(exit_status, status_name_unmatched);
}

TEST_F(FileList, FindFileWritesTheZeroBehindThePatternAndEmptiesTheNameOnFailure) {
  assign(run_state.current_spec, "NONE.*");
  assign(run_state.current_name, "OLD");
  std::uint16_t status = 0;
  find_file(search_start, run_state.current_spec, run_state.current_name, status);
  EXPECT_EQ(status, pc::dos::error_file_not_found);
  EXPECT_EQ(run_state.current_spec.chars[6], 0);
  EXPECT_EQ(run_state.current_name.length, 0);
}

}  // namespace
}  // namespace driver_test
