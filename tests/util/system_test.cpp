/*
 * Runs the file, folder, time and environment functions against the real operating system. The
 * fixture owns a temporary folder; a test fills it with writeFile or raw POSIX calls, calls the
 * function and compares the result. Failure is expected as nullopt or false. Whole-file reading
 * comes in two forms, one that returns the text and one that fills a caller's buffer, and content
 * and size limits are checked on both. The environment tests stand apart and use no folder.
 */
#include "util/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch.h"

namespace tll {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Room enough for every file these tests read that is not about the limit.
constexpr std::size_t kRoomy = 1 << 20;

class SystemTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to build
  // names from an empty folder path.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  TempDir dir_;
};

TEST_F(SystemTest, ReadsWholeFiles) {
  // The extra 17 bytes keep the size from being a multiple of a power-of-two block, so a
  // block-wise reader has to cope with a short last piece.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats after 251 bytes, a prime, so a power-of-two block that is dropped, doubled
  // or misplaced shifts the bytes and shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const std::pair<std::string, std::string> files[] = {
      {"empty.log", ""},
      {"small.log", "line one\r\nline two\n"},
      {"binary.log", std::string("\xFF\xFE"
                                 "a\0b\0",
                                 6)},
      {"big.log", big},
      {"name with spaces \u00E9.log", "x"},
  };
  ByteBuffer reused;  // one buffer for every file, as journals are read: the big one first
  for (const auto& [name, content] : files) {
    writeFile(dir_ / name, content);
    // A file exactly at the limit is read.
    std::optional<std::string> got = readWholeFile(dir_ / name, big.size());
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_TRUE(*got == content) << name << ": " << got->size() << " bytes, want "
                                 << content.size();
    // The buffer still holds the previous file here, so the view must equal the new content alone.
    // The one-byte file comes right after the big one and would show anything left over.
    ASSERT_TRUE(readWholeFile(dir_ / name, big.size(), reused)) << name;
    EXPECT_TRUE(reused.view() == content)
        << name << ": " << reused.size() << " bytes, want " << content.size();
  }
}

TEST_F(SystemTest, ReadsFilesWhoseSizeIsNotKnownUpFront) {
  // procfs reports a size of zero for files that have content.
  std::optional<std::string> got = readWholeFile("/proc/self/status", kRoomy);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("Name:"), std::string::npos);
}

TEST_F(SystemTest, RefusesFilesLargerThanTheLimit) {
  writeFile(dir_ / "small.txt", "0123456789");
  // A sparse file of 1 GiB: refused from its size, before anything is read.
  const std::string huge = dir_ / "huge.json";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);
  // procfs says 0 bytes up front: the limit stops the reading once more has come.
  const std::optional<std::string> status = readWholeFile("/proc/self/status", kRoomy);
  ASSERT_TRUE(status && status->size() > 8);
  // Two cases sit one below the real size, 9 against ten bytes and 1 GiB less one against 1 GiB,
  // so a comparison that is off by one shows.
  const struct {
    std::string path;
    std::size_t limit;
  } cases[] = {
      {dir_ / "small.txt", 9},  {dir_ / "small.txt", 0},
      {huge, 16 << 20},         {huge, (std::size_t{1} << 30) - 1},
      {"/proc/self/status", 8},
  };
  ByteBuffer reused;
  for (const auto& c : cases) {
    EXPECT_EQ(readWholeFile(c.path, c.limit), std::nullopt) << c.path << " within " << c.limit;
    EXPECT_FALSE(readWholeFile(c.path, c.limit, reused)) << c.path << " within " << c.limit;
  }
  EXPECT_EQ(readWholeFile(dir_ / "small.txt", 10), "0123456789");
}

TEST_F(SystemTest, RefusesWhatIsNotAReadableFile) {
  ::mkdir((dir_ / "folder").c_str(), 0755);
  ::mkfifo((dir_ / "fifo").c_str(), 0644);  // must not block waiting for a writer
  // On Linux a folder can be opened for reading, and a fifo can be opened without waiting, so a
  // successful open does not settle the matter: the refusal has to come from the kind of file or
  // from the read.
  const std::string refused[] = {dir_ / "missing.log", dir_ / "missing/x.log", dir_.path(),
                                 dir_ / "folder",      dir_ / "fifo",          ""};
  for (const std::string& path : refused) {
    EXPECT_EQ(readWholeFile(path, kRoomy), std::nullopt) << path;
  }
}

TEST_F(SystemTest, RefusesUnreadableFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  writeFile(dir_ / "secret.log", "x");
  ::chmod((dir_ / "secret.log").c_str(), 0);
  EXPECT_EQ(readWholeFile(dir_ / "secret.log", kRoomy), std::nullopt);
}

TEST_F(SystemTest, WritesAWholeFileOverWhatItHeld) {
  const std::string path = dir_ / "cursor";
  ASSERT_TRUE(writeWholeFile(path, "1234567\n"));
  ASSERT_TRUE(writeWholeFile(path, "8\n"));  // shorter: nothing of the longer one is left
  EXPECT_EQ(readWholeFile(path, kRoomy), "8\n");
  // Missing parent folders are not created; their absence is a failure.
  EXPECT_FALSE(writeWholeFile(dir_ / "missing/cursor", "1"));
  EXPECT_FALSE(writeWholeFile(dir_.path(), "1"));  // a folder
}

TEST_F(SystemTest, ListsEntriesWithTheirKinds) {
  ::mkdir((dir_ / "sub").c_str(), 0755);
  ::mkdir((dir_ / "sub/inner").c_str(), 0755);
  writeFile(dir_ / "file.log", "x");
  ::symlink("sub", (dir_ / "link-to-dir").c_str());
  ::symlink("file.log", (dir_ / "link-to-file").c_str());
  ::symlink("nowhere", (dir_ / "dangling").c_str());

  std::optional<std::vector<DirEntry>> got = listDirectory(dir_.path());
  ASSERT_TRUE(got.has_value());
  std::vector<std::pair<std::string, bool>> entries;
  for (const DirEntry& e : *got) entries.emplace_back(e.name, e.isDir);
  // Directory order depends on the file system, so the entries are sorted by name before the
  // comparison.
  std::sort(entries.begin(), entries.end());
  // The kind is that of a link's target, so link-to-dir counts as a folder, yet a dangling link is
  // still listed, as a non-folder. The listing does not descend into sub, and it leaves out the .
  // and .. entries.
  const std::vector<std::pair<std::string, bool>> want = {
      {"dangling", false},     {"file.log", false}, {"link-to-dir", true},
      {"link-to-file", false}, {"sub", true},
  };
  EXPECT_EQ(entries, want);

  // A trailing separator names the same folder.
  std::optional<std::vector<DirEntry>> again = listDirectory(dir_ / "sub/");
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].name, "inner");
  EXPECT_TRUE((*again)[0].isDir);
}

TEST_F(SystemTest, ListsAnEmptyFolderAsEmpty) {
  std::optional<std::vector<DirEntry>> got = listDirectory(dir_.path());
  // An empty folder gives a value holding no entries, which callers can tell from the nullopt of a
  // folder that cannot be listed.
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST_F(SystemTest, DoesNotListWhatIsNotAFolder) {
  writeFile(dir_ / "file.log", "x");
  for (const std::string& path : {dir_ / "missing", dir_ / "file.log", std::string()}) {
    EXPECT_EQ(listDirectory(path), std::nullopt) << path;
  }
}

TEST_F(SystemTest, ReportsModificationTimeInWholeSeconds) {
  const struct {
    const char* name;
    std::int64_t seconds;
    long nanoseconds;
  } cases[] = {
      {"epoch.log", 0, 0},
      {"plain.log", 1700000000, 0},
      {"fraction.log", 1700000000, 999999999},  // truncated, not rounded
      {"before-1970.log", -86400, 0},
      {"after-2038.log", 4102444800, 500000000},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ / c.name;
    writeFile(path, "x");
    // utimensat takes the access time first and the modification time second; both are set alike.
    const struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
    EXPECT_EQ(modTimeUnix(path), std::optional<std::int64_t>(c.seconds)) << c.name;
  }
  ::mkdir((dir_ / "sub").c_str(), 0755);
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "sub").c_str(), times, 0), 0);
  EXPECT_EQ(modTimeUnix(dir_ / "sub"), std::optional<std::int64_t>(1600000000));
  EXPECT_EQ(modTimeUnix(dir_ / "missing.log"), std::nullopt);

  // The same times read from the folder, links followed, in the order asked.
  ::symlink("plain.log", (dir_ / "link.log").c_str());
  ::symlink("gone.log", (dir_ / "dangling.log").c_str());
  // There is one result for each name, in the same place. A missing file or dangling link leaves
  // an empty place instead of shortening the list, and link.log reports the 1700000000 of
  // plain.log.
  const std::vector<std::string> names = {"fraction.log",    "missing.log",  "link.log",
                                          "before-1970.log", "dangling.log", "sub"};
  const std::vector<std::optional<std::int64_t>> want = {1700000000, std::nullopt, 1700000000,
                                                         -86400,     std::nullopt, 1600000000};
  EXPECT_EQ(modTimesUnixIn(dir_.path(), names), want);
  // Even a folder that does not exist gives as many empty results as names, so indexing by name
  // stays within bounds.
  EXPECT_EQ(modTimesUnixIn(dir_ / "no-such-folder", names),
            std::vector<std::optional<std::int64_t>>(names.size()));
}

TEST(SystemEnv, ReadsVariables) {
  ScopedEnv value("TLL_TEST_VALUE", " a\u00E9 b ");
  ScopedEnv empty("TLL_TEST_EMPTY", "");
  ScopedEnv unset("TLL_TEST_UNSET", std::nullopt);
  EXPECT_EQ(getEnv("TLL_TEST_VALUE"), std::optional<std::string>(" a\u00E9 b "));
  EXPECT_EQ(getEnv("TLL_TEST_EMPTY"), std::optional<std::string>(""));  // set but empty
  EXPECT_EQ(getEnv("TLL_TEST_UNSET"), std::nullopt);
}

TEST(SystemEnv, ReportsTheWorkingDirectory) {
  std::optional<std::string> dir = currentDirectory();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(fs::path(*dir), fs::current_path());
}

}  // namespace
}  // namespace tll
