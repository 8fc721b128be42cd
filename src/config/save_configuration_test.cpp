#include "config/save_configuration.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "config/run_options.h"
#include "driver/run_state.h"
#include "platform/host/atomic_replace.h"
#include "platform/testing/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One Enter for each of the six line settings and two sequences.
const std::string enter_everywhere = "\r\r\r\r\r\r\r\r";

Bytes marker_bytes() {
  return Bytes(config_block.marker, config_block.marker + marker_size);
}

// Reads the block at the moment of the call: before a run it gives the old settings, after a run
// the edited ones that the file should hold.
Bytes saved_part_in_memory() {
  const auto* block = reinterpret_cast<const std::uint8_t*>(&config_block);
  return Bytes(block + saved_part_offset, block + saved_part_offset + saved_part_size);
}

// Values climb by 7 and wrap at 256, so filler(3, 1) is 1, 8, 15. Neighbours differ, which makes a
// write shifted by one byte visible.
Bytes filler(std::size_t count, std::uint8_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A file that can't be opened reads as empty, so tests that expect content compare the size or the
// bytes.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Used to show that saving leaves no extra file behind. The order of the names is whatever readdir
// gives, which doesn't matter while at most one entry is expected.
std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Each test runs in a fresh directory of its own, made the current one; the
// running program file (a stand-in through the look-up's seam) is the file
// "rovatel" there.
class SaveConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_block_ = config_block;
    pc::test::reset_machine();
    reset_config_state();
    char pattern[] = "/tmp/rovatel-save-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = std::filesystem::canonical(pattern).string();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    pc::test::set_running_program_file(program_path());
  }

  void TearDown() override {
    config_block = saved_block_;
    reset_config_state();
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    std::string remove = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
  }

  std::string program_path() const { return dir_ + "/rovatel"; }

  // A program file: `before`, the marker, the 246 bytes of `saved`, `after`.
  Bytes make_program_file(const Bytes& before, const Bytes& saved, const Bytes& after) {
    // The returned bytes are the reference for tests that expect an unchanged file.
    Bytes content = join({before, marker_bytes(), saved, after});
    write_bytes(program_path(), content);
    return content;
  }

  // Returns all output captured since the last reset or clear, so a test with two runs must clear
  // in between.
  std::string run_save(const std::string& keys) {
    pc::test::set_stdin(keys);
    save_configuration();
    return pc::test::stdout_text();
  }

  std::string dir_;

 private:
  std::string old_cwd_;
  ConfigBlock saved_block_{};
};

TEST_F(SaveConfigurationTest, WritesExactlyTheSavedPartBehindTheMarker) {
  Bytes before = filler(5000, 1);
  Bytes after = filler(3000, 2);
  Bytes old_saved = saved_part_in_memory();
  Bytes original = make_program_file(before, old_saved, after);

  std::string out = run_save("2400\rE\r7\r2\r2\rD\rw1s\"AT\"\rs\"ATH\"\r");

  EXPECT_TRUE(out.starts_with("\r\nENTER BAUD RATE"));
  EXPECT_TRUE(out.ends_with("[] : \r\ns\"ATH\"\r\nWAIT...\r\nCONFIGURATION DONE\r\nSAVED IN " +
                            program_path() + "\r\n"))
      << out;
  EXPECT_EQ(pc::test::console_text().size(), 79u);
  EXPECT_TRUE(configuration_mode_ran);

  Bytes now = read_bytes(program_path());
  ASSERT_EQ(now.size(), original.size());
  Bytes expected = join({before, marker_bytes(), saved_part_in_memory(), after});
  EXPECT_EQ(now, expected);
  const auto* block = reinterpret_cast<const ConfigBlock*>(now.data() + before.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->baud), 4), "2400");
  EXPECT_EQ(block->parity, 'E');
  EXPECT_EQ(block->data_bits, '7');
  EXPECT_EQ(block->stop_bits, '2');
  EXPECT_EQ(block->port, '2');
  EXPECT_EQ(block->flow_control, 'D');
  EXPECT_EQ(as_view(block->connect_sequence), "w1s\"AT\"");
  EXPECT_EQ(as_view(block->disconnect_sequence), "s\"ATH\"");
  EXPECT_EQ(directory_entries(dir_), std::vector<std::string>{"rovatel"});
}

TEST_F(SaveConfigurationTest, EnterEverywhereWritesBackTheSameBytesAndKeepsTheMode) {
  Bytes original = make_program_file(filler(100, 3), saved_part_in_memory(), filler(100, 4));
  // An unusual mode, so a replacement file created with default permissions would be noticed.
  ASSERT_EQ(::chmod(program_path().c_str(), 0751), 0);
  std::string out = run_save(enter_everywhere);
  EXPECT_TRUE(
      out.ends_with("WAIT...\r\nCONFIGURATION DONE\r\nSAVED IN " + program_path() + "\r\n"));
  EXPECT_EQ(read_bytes(program_path()), original);
  struct stat st {};
  ASSERT_EQ(::stat(program_path().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(SaveConfigurationTest, MarkerAtTheStartAndFileEndingWithTheBlock) {
  // The old saved part is filler, yet the result equals memory: the dialogue starts from
  // config_block and doesn't load settings from the file. Here the marker is at offset 0 and the
  // last byte written is the last byte of the file.
  Bytes original = make_program_file({}, filler(saved_part_size, 9), {});
  run_save(enter_everywhere);
  EXPECT_EQ(read_bytes(program_path()), join({marker_bytes(), saved_part_in_memory()}));
}

// The search stops at the first match, so a second marker and the bytes behind it must come
// through unchanged.
TEST_F(SaveConfigurationTest, OnlyTheBlockAfterTheFirstMarkerIsWritten) {
  Bytes second = join({marker_bytes(), filler(saved_part_size, 5)});
  Bytes before = filler(10, 6);
  make_program_file(before, filler(saved_part_size, 7), second);
  run_save(enter_everywhere);
  EXPECT_EQ(read_bytes(program_path()),
            join({before, marker_bytes(), saved_part_in_memory(), second}));
}

// Seven marker bytes are followed by the full eight. A search that started afresh after a mismatch
// could miss the real marker; the window slides by one byte per read and so tests every position.
// Filler of 20 and the 7 partial bytes put the saved part at offset 35.
TEST_F(SaveConfigurationTest, MarkerSplitAcrossAPartialMatchIsStillFound) {
  // A run of the marker's first bytes just before the marker itself.
  Bytes partial(config_block.marker, config_block.marker + marker_size - 1);
  Bytes before = join({filler(20, 8), partial});
  make_program_file(before, filler(saved_part_size, 1), filler(5, 2));
  run_save(enter_everywhere);
  Bytes now = read_bytes(program_path());
  EXPECT_EQ(Bytes(now.begin() + static_cast<long>(before.size() + marker_size),
                  now.begin() + static_cast<long>(before.size() + marker_size + saved_part_size)),
            saved_part_in_memory());
}

// The running program file can't be had (deleted since the start), or is
// named but gone.
class MissingProgramFileTest : public SaveConfigurationTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingProgramFileTest, GivesOnlyItsErrorLine) {
  pc::test::set_running_program_file(GetParam());
  std::string out = run_save("this input is never read");
  EXPECT_EQ(out, "ERROR: rovatel PROGRAM FILE NOT FOUND\r\n");
  EXPECT_EQ(pc::test::console_text(), "");
  EXPECT_TRUE(configuration_mode_ran);
  EXPECT_TRUE(directory_entries(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingProgramFileTest,
                         ::testing::Values("", "/tmp/rovatel-save-gone/rovatel"));

// A "rovatel" in the current directory is not the program that runs: the
// running program's own file is the one saved, the copy here is left.
TEST_F(SaveConfigurationTest, ACopyHereIsLeftWhenAnotherProgramFileRuns) {
  Bytes here = make_program_file(filler(40, 1), filler(saved_part_size, 2), {});
  std::string running = dir_ + "/bin/rovatel";
  ASSERT_EQ(::mkdir((dir_ + "/bin").c_str(), 0755), 0);
  write_bytes(running, join({filler(50, 5), marker_bytes(), saved_part_in_memory()}));
  pc::test::set_running_program_file(running);
  std::string out = run_save("1200\r" + enter_everywhere);
  EXPECT_TRUE(out.ends_with("CONFIGURATION DONE\r\nSAVED IN " + running + "\r\n")) << out;
  Bytes now = read_bytes(running);
  EXPECT_EQ(std::string(now.begin() + 58, now.begin() + 62), "1200");
  EXPECT_EQ(read_bytes(program_path()), here);
}

TEST_F(SaveConfigurationTest, FileWithoutTheMarkerIsLeftAsItIs) {
  Bytes original = filler(20000, 11);
  write_bytes(program_path(), original);
  std::string out = run_save("300\r\r\r\r\r\r\r\r");
  EXPECT_TRUE(out.starts_with("\r\nENTER BAUD RATE"));
  EXPECT_TRUE(out.ends_with("\r\nWAIT...\r\nINTERNAL ERROR IN rovatel ID\r\n")) << out;
  EXPECT_EQ(pc::test::console_text().size(), 79u);
  EXPECT_EQ(read_bytes(program_path()), original);
  EXPECT_TRUE(configuration_mode_ran);
}

// The first read returns no byte, which ends the search as absent and not as a read error.
TEST_F(SaveConfigurationTest, EmptyFileHasNoMarker) {
  write_bytes(program_path(), {});
  EXPECT_TRUE(run_save(enter_everywhere).ends_with("WAIT...\r\nINTERNAL ERROR IN rovatel ID\r\n"));
  EXPECT_TRUE(read_bytes(program_path()).empty());
}

// A program file that can't be replaced is said before the dialogue, with
// the commands that keep a configured copy of one's own, its name quoted for
// the shell where it needs it.
struct UnwritableCase {
  const char* name;  // below the test's directory
  const char* shown;
};

class UnwritableProgramFileTest : public SaveConfigurationTest,
                                  public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableProgramFileTest, IsSaidBeforeTheDialogueWithTheCommandsForACopy) {
  std::string path = dir_ + "/" + GetParam().name;
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a directory: never replaced
  pc::test::set_running_program_file(path);
  std::string shown = std::string(GetParam().shown);
  std::size_t at = shown.find("DIR");
  if (at != std::string::npos) shown.replace(at, 3, dir_);
  EXPECT_EQ(run_save(enter_everywhere),
            "ERROR: CANNOT WRITE " + path +
                ": access denied\r\n"
                "TO KEEP SETTINGS OF YOUR OWN, CONFIGURE A COPY OF THE PROGRAM:\r\n"
                "  mkdir -p ~/bin && cp " +
                shown +
                " ~/bin/rovatel && ~/bin/rovatel -C\r\n"
                "  UNTIL YOUR NEXT LOGIN RUN IT AS ~/bin/rovatel, OR TYPE hash -r IF ~/bin IS ON "
                "YOUR PATH ALREADY\r\n");
  EXPECT_EQ(pc::test::console_text(), "");
  EXPECT_TRUE(configuration_mode_ran);
}

INSTANTIATE_TEST_SUITE_P(Names, UnwritableProgramFileTest,
                         ::testing::Values(UnwritableCase{"rovatel", "DIR/rovatel"},
                                           UnwritableCase{"my rovatel", "'DIR/my rovatel'"},
                                           UnwritableCase{"it's", "'DIR/it'\\''s'"}));

// A failure at any step of making the new file durable leaves the old file
// whole, is reported, and is not followed by "CONFIGURATION DONE".
class SaveFaultTest : public SaveConfigurationTest,
                      public ::testing::WithParamInterface<pc::internal::CommitFault> {};

TEST_P(SaveFaultTest, FailedCommitKeepsTheOldFileAndIsReported) {
  Bytes original = make_program_file(filler(300, 1), filler(saved_part_size, 2), filler(300, 3));
  pc::internal::inject_commit_fault(GetParam());
  std::string out = run_save("1200\r\r\r\r\r\r\r\r");
  EXPECT_TRUE(
      out.ends_with("\r\nWAIT...\r\nERROR: CANNOT WRITE " + program_path() + ": write fault\r\n"))
      << out;
  EXPECT_EQ(out.find("CONFIGURATION DONE"), std::string::npos);
  EXPECT_EQ(read_bytes(program_path()), original);
  EXPECT_EQ(directory_entries(dir_), std::vector<std::string>{"rovatel"});
  EXPECT_TRUE(configuration_mode_ran);
}

std::string fault_name(const ::testing::TestParamInfo<pc::internal::CommitFault>& info) {
  // Indexed by the enumerator's value, so the order has to follow CommitFault, with none first.
  constexpr const char* names[] = {"none", "create", "write", "sync", "rename"};
  return names[static_cast<int>(info.param)];
}

// The value none is left out, because a commit without a fault would succeed and fail these
// expectations.
INSTANTIATE_TEST_SUITE_P(Steps, SaveFaultTest,
                         ::testing::Values(pc::internal::CommitFault::create,
                                           pc::internal::CommitFault::write,
                                           pc::internal::CommitFault::sync,
                                           pc::internal::CommitFault::rename),
                         fault_name);

TEST_F(SaveConfigurationTest, EndOfInputDuringTheDialogueLeavesTheFileUntouched) {
  Bytes original = make_program_file(filler(50, 1), filler(saved_part_size, 2), filler(50, 3));
  // Input ends at the data bits prompt. The file is already open by then, but writing begins only
  // after the dialogue and the WAIT line.
  pc::test::set_stdin("2400\rE\r");
  try {
    save_configuration();
    FAIL() << "the configuration mode returned at the end of input";
  } catch (const pc::test::ProcessEnded& ended) {
    EXPECT_EQ(ended.status, 1);
  }
  EXPECT_EQ(pc::test::stdout_text().find("WAIT..."), std::string::npos);
  EXPECT_EQ(read_bytes(program_path()), original);
}

TEST_F(SaveConfigurationTest, SecondRunShowsTheValuesOfTheFirst) {
  make_program_file(filler(64, 1), saved_part_in_memory(), filler(64, 2));
  run_save("4800\rO\r\r\r\r\r\r\r");
  pc::test::clear_captures();
  pc::test::set_running_program_file(program_path());
  std::string out = run_save(enter_everywhere);
  EXPECT_TRUE(
      out.starts_with("\r\nENTER BAUD RATE (110,150,300,600,1200,2400,4800,9600) [4800] : "
                      "\r\nENTER PARITY N=None, O=Odd, E=Even (N,O,E) [O] : \r\n"));
  Bytes now = read_bytes(program_path());
  EXPECT_EQ(Bytes(now.begin() + 72, now.begin() + 72 + saved_part_size), saved_part_in_memory());
}

}  // namespace
