/*
 * Checks the random bytes and the file that a secret is kept in: lengths, fresh values, access for
 * the owner alone, and refusal to replace a file.
 */
#include "util/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "tests/support/scratch.h"

namespace tll {
namespace {

TEST(SecretFile, RandomBytesAreFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    Result<std::string> bytes = systemRandomBytes(32);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
    seen.insert(*bytes);
  }
  // The set drops duplicates, so eight entries mean that all eight draws differed.
  EXPECT_EQ(seen.size(), 8u);
  Result<std::string> none = systemRandomBytes(0);
  // Asking for no bytes is a success with an empty string, not an error.
  ASSERT_TRUE(none.ok()) << none.status().text();
  EXPECT_EQ(*none, std::string());
}

TEST(SecretFile, IsNewAndReadableByItsOwnerOnly) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "scrape.token";
  const mode_t old = ::umask(0);  // a permissive umask must not widen the file's mode
  // Kept in a variable so that the process-wide umask is restored before an assertion can leave
  // the test.
  std::string error = createSecretFile(path, "abc\n").text();
  ::umask(old);
  ASSERT_EQ(error, "");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, which must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::readFile(path), "abc\n");

  // Never over an existing file, whatever it holds.
  EXPECT_EQ(createSecretFile(path, "other\n").text(),
            "the file exists; a token file is never overwritten");
  EXPECT_EQ(testing::readFile(path), "abc\n");
  EXPECT_NE(createSecretFile(dir / "missing/folder/t", "x").text(), "");
  EXPECT_FALSE(testing::readFile(dir / "missing/folder/t"));
}

}  // namespace
}  // namespace tll
