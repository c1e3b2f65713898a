#include "identity/journal_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "identity/account_identity.h"
#include "identity/journal_read_ahead.h"
#include "identity/journal_reader.h"
#include "identity/journal_state.h"
#include "tests/support/journal_oracle.h"
#include "tests/support/journal_steps.h"
#include "tests/support/scratch.h"

namespace tll {
namespace {

using testing::ChangingJournal;
using testing::describe;
using testing::TempDir;

class MemoryBytes final : public JournalBytes {
 public:
  explicit MemoryBytes(const std::string& data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool readAt(std::uint64_t offset, char* buf, std::size_t n) override {
    if (offset + n > data_.size()) return false;
    std::copy_n(data_.data() + offset, n, buf);
    return true;
  }

 private:
  const std::string& data_;
};

std::string show(const std::optional<JournalFinding>& f) {
  if (!f) return "none";
  return f->account + " | " + f->line + " | " + (f->afterLastStart ? "after" : "before") + " | " +
         describe(f->session) + " | " + (f->startLineFound ? "start" : "no start");
}

std::string show(const std::optional<StartLineFacts>& s) {
  if (!s) return "none";
  return s->build ? std::to_string(*s->build) : "unread";
}

std::string show(const Identity& id) {
  return id.ActiveAccount.value_or("-") + " | " + id.LogFile.value_or("-") + " | " +
         id.EvidenceLine.value_or("-") + " | " + id.Source.value_or("-");
}

std::string show(const TerminalIdentity& t) {
  return show(t.identity) + " | " + describe(t.session);
}

// A change of one journal, the way the index sees it: whether the state it kept may be given
// as the earlier one (the same file grown, or looked at again), or the file is read whole (a
// rewrite at a new write time, another file).
enum class Change {
  appendLines,
  appendPart,
  rewrite,
  truncate,
  truncateAndGrow,
  byteOrderMark,
  replace,
  none
};

Change randomChange(std::mt19937& rng) {
  static constexpr Change kChanges[] = {
      Change::appendLines, Change::appendLines,     Change::appendLines, Change::appendPart,
      Change::appendPart,  Change::rewrite,         Change::truncate,    Change::byteOrderMark,
      Change::replace,     Change::truncateAndGrow, Change::none};
  return kChanges[rng() % std::size(kChanges)];
}

void apply(Change change, ChangingJournal& j, std::mt19937& rng) {
  switch (change) {
    case Change::appendLines:
      j.appendLines(rng, 1 + rng() % 40);
      break;
    case Change::appendPart:
      j.appendPartOfLine(rng);
      break;
    case Change::rewrite:
      j.rewriteInPlace(rng);
      break;
    case Change::truncate:
      j.truncate(rng);
      break;
    case Change::truncateAndGrow:
      j.truncate(rng);
      j.appendLines(rng, 2 + rng() % 40);
      break;
    case Change::byteOrderMark:
      j.addByteOrderMark(rng);
      break;
    case Change::replace:
      j.start(rng);
      break;
    case Change::none:
      break;
  }
}

// Every state, continued from the one before through any sequence of changes, answers what
// the fresh reads of the same bytes answer, in pieces of any size.
TEST(JournalState, ContinuedStatesAnswerAsFreshReads) {
  const std::optional<CivilTime> fileDate = CivilTime{2026, 6, 14, 0, 0, 0, 0};
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t piece = std::vector<std::size_t>{3, 16, 64, 300, kJournalPiece}[seed % 5];
    ChangingJournal journal;
    journal.start(rng);
    std::optional<JournalState> state;
    JournalReadBuffers indexed, fresh;
    for (int step = 0; step < 25; ++step) {
      const Change change = step == 0 ? Change::none : randomChange(rng);
      apply(change, journal, rng);
      MemoryBytes bytes(journal.bytes);
      const bool wholeAgain = change == Change::rewrite || change == Change::replace;
      std::optional<JournalState> next = readJournalState(
          bytes, state && !wholeAgain ? &*state : nullptr, fileDate, indexed, piece);
      ASSERT_TRUE(next);
      state = std::move(next);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " change " +
                   std::to_string(static_cast<int>(change)));
      EXPECT_EQ(show(loginOf(*state)), show(findJournalLogin(bytes, fresh, piece)));
      EXPECT_EQ(show(sessionOf(*state)), show(findJournalSession(bytes, fresh, fileDate, piece)));
      EXPECT_EQ(show(lastStartLineOf(*state)), show(findLastStartLine(bytes, fresh, piece)));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The whole journal differs from the one the state was taken of: the state is not continued
// even where the bytes kept at its end are still in place.
TEST(JournalState, AChangedStartIsReadWhole) {
  const std::string login = "0\t09:00:01.000\tNetwork\t'7': authorized on Broker-Demo\r\n";
  const std::string other = "0\t09:00:01.000\tNetwork\t'8': authorized on Broker-Demo\r\n";
  const std::string tail(100, 'x');
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"the start rewritten", login + tail + "\n", other + tail + "\nmore\n"},
      {"a byte-order mark in front", encodeUTF16(login + tail + "\n", true),
       "\xFF\xFE" + encodeUTF16(login + tail + "\n", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalReadBuffers buffers;
    MemoryBytes was(c.before), is(c.after);
    const std::optional<JournalState> first = readJournalState(was, nullptr, std::nullopt, buffers);
    ASSERT_TRUE(first);
    const std::optional<JournalState> second = readJournalState(is, &*first, std::nullopt, buffers);
    ASSERT_TRUE(second);
    EXPECT_EQ(show(loginOf(*second)), show(findJournalLogin(is, buffers)));
  }
}

// ---- the index over files ----------------------------------------------------------------

void setWriteTime(const std::string& path, const struct timespec& t) {
  const struct timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct timespec writeTimeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// Journals of two folders, changed at random: after every change, the identity and the session
// read through an index that lives through all the changes are the ones fresh reads give.
TEST(JournalIndex, LookupsThroughTheIndexAnswerAsFreshReads) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    TempDir dir;
    const std::vector<std::string> folders = {dir / "a/logs", dir / "b/logs"};
    std::vector<std::string> names = {"20260101.log", "20260102.log"};
    std::vector<ChangingJournal> journals(names.size() * folders.size());
    JournalIndex index(JournalIndexLimits{});
    const ProcessInfo process{1, "terminal64.exe", ""};
    auto pathOf = [&](std::size_t i) { return folders[i % 2] + "/" + names[i / 2]; };
    auto write = [&](std::size_t i) { testing::writeFile(pathOf(i), journals[i].bytes); };
    for (std::size_t i = 0; i < journals.size(); ++i) {
      journals[i].start(rng);
      write(i);
    }
    for (int step = 0; step < 40; ++step) {
      const std::size_t i = rng() % journals.size();
      const std::string path = pathOf(i);
      switch (rng() % 10) {
        case 0: {  // the same size at a later write time, however close
          const struct timespec was = writeTimeOf(path);
          journals[i].rewriteInPlace(rng);
          write(i);
          struct timespec later = was;
          if (++later.tv_nsec == 1000000000) later = {was.tv_sec + 1, 0};
          setWriteTime(path, later);
          break;
        }
        case 1:  // deleted, then written anew
          std::filesystem::remove(path);
          journals[i].start(rng);
          break;
        case 2: {  // replaced by another file of the same name
          journals[i].start(rng);
          testing::writeFile(path + ".new", journals[i].bytes);
          std::filesystem::rename(path + ".new", path);
          break;
        }
        case 9:  // a new day's file
          if (names.size() < 6) {
            names.insert(names.begin(), "2026010" + std::to_string(names.size() + 1) + ".log");
            journals.insert(journals.begin(), 2, ChangingJournal{});
            journals[0].start(rng);
            journals[1].start(rng);
            write(0);
            write(1);
          }
          break;
        case 3:  // cut short and written on in place
          apply(Change::truncateAndGrow, journals[i], rng);
          if (std::filesystem::exists(folders[i % 2])) write(i);
          break;
        case 4:  // a folder vanishing, or coming back
          if (std::filesystem::exists(folders[i % 2])) {
            std::filesystem::remove_all(folders[i % 2]);
          } else {
            for (std::size_t k = i % 2; k < journals.size(); k += 2) write(k);
          }
          break;
        default:
          apply(randomChange(rng) == Change::appendPart ? Change::appendPart : Change::appendLines,
                journals[i], rng);
          if (std::filesystem::exists(folders[i % 2])) write(i);
          break;
      }
      std::vector<std::string> files;
      for (std::size_t k = 0; k < journals.size(); ++k) files.push_back(pathOf(k));
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      EXPECT_EQ(show(identityFromLogFiles(process, files, &index)),
                show(identityFromLogFiles(process, files, nullptr)));
      EXPECT_EQ(show(terminalIdentityFromLogFiles(process, files, &index)),
                show(terminalIdentityFromLogFiles(process, files, nullptr)));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The index keeps at most its number of files and its bytes, the least recently used going
// first; a file it no longer holds is read again and answers as before.
TEST(JournalIndex, KeepsWithinItsLimitsDroppingTheLeastRecentlyUsed) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(testing::writeFile(
        dir / ("2026010" + std::to_string(i) + ".log"),
        "0\t09:00:01.000\tNetwork\t'" + std::to_string(i) + "': authorized on Broker-Demo\r\n"));
  }
  JournalReadBuffers buffers;
  JournalIndex byCount(JournalIndexLimits{3, 1 << 20});
  for (const std::string& p : paths) ASSERT_TRUE(byCount.state(p, buffers));
  EXPECT_EQ(byCount.usage().files, 3u);
  const std::shared_ptr<const JournalState> newest = byCount.state(paths[4], buffers);
  EXPECT_EQ(byCount.state(paths[4], buffers), newest) << "kept, not read again";
  EXPECT_EQ(loginOf(*byCount.state(paths[0], buffers))->account, "0");
  EXPECT_EQ(byCount.usage().files, 3u);

  const std::size_t one = byCount.usage().bytes / byCount.usage().files;
  JournalIndex byBytes(JournalIndexLimits{100, 2 * one + one / 2});
  for (const std::string& p : paths) ASSERT_TRUE(byBytes.state(p, buffers));
  EXPECT_EQ(byBytes.usage().files, 2u);
  EXPECT_LE(byBytes.usage().bytes, 2 * one + one / 2);

  JournalIndex none(JournalIndexLimits{0, 0});
  EXPECT_EQ(loginOf(*none.state(paths[1], buffers))->account, "1");
  EXPECT_EQ(none.usage().files, 0u);
}

// A journal cut shorter in place (the same file, a later write time) is read again, and what was
// read of it is kept from then on, not the longer state of before.
TEST(JournalIndex, AFileCutShorterIsReadAgainAndKeptAgain) {
  TempDir dir;
  const std::string path =
      testing::writeFile(dir / "20260101.log",
                         "0\t09:00:01.000\tNetwork\t'1111': authorized on Broker-Demo\r\n"
                         "0\t09:00:02.000\tNetwork\t'2222': authorized on Broker-Demo\r\n");
  JournalReadBuffers buffers;
  JournalIndex index(JournalIndexLimits{16, 1 << 20});
  EXPECT_EQ(loginOf(*index.state(path, buffers))->account, "2222");
  struct timespec later = writeTimeOf(path);
  later.tv_sec += 1;
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");  // the same file, cut and written again
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
    const std::string line = "0\t09:00:03.000\tNetwork\t'3333': authorized on Broker-Demo\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  setWriteTime(path, later);
  const std::shared_ptr<const JournalState> cut = index.state(path, buffers);
  EXPECT_EQ(loginOf(*cut)->account, "3333");
  EXPECT_EQ(index.state(path, buffers), cut) << "kept, not read again";
}

// The stamp a folder listing gives (listedFilesIn) stands for opening the file: equal to the
// kept one, the kept state answers; another one, the file is looked at as without it. The
// kept bytes are then not compared, so a rewrite in place at the same size and write time is
// taken as unchanged, which the same lookup without the listed stamp still notices.
// The listing's stamp alone answers for a file whose write time had settled when it was read;
// a file written just before its reading still has its kept bytes compared, since a coarse
// file-system clock may give a rewrite the same write time.
TEST(JournalIndex, AListedStampAnswersWithoutOpeningOnceTheWriteTimeHadSettled) {
  const std::string first = "0\t09:00:01.000\tNetwork\t'1111': authorized on Broker-Demo\r\n";
  const auto rewriteKeepingStamp = [&](const std::string& path) {
    const struct timespec was = writeTimeOf(path);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::string other = first;
    other.replace(other.find("1111"), 4, "2222");
    std::fwrite(other.data(), 1, other.size(), f);
    std::fclose(f);
    setWriteTime(path, was);
  };
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "written an hour before its reading" : "written just before");
    TempDir dir;
    const std::string path = testing::writeFile(dir / "20260101.log", first);
    if (settled) {
      struct timespec old = writeTimeOf(path);
      old.tv_sec -= 3600;
      setWriteTime(path, old);
    }
    const std::optional<OpenFolder> folder = OpenFolder::open(dir.path());
    ASSERT_TRUE(folder);
    const auto listed = [&] {
      const std::vector<std::optional<ListedFile>> files =
          listedFilesIn(dir.path(), {"20260101.log"});
      EXPECT_TRUE(files[0] && files[0]->stamp);
      return *files[0]->stamp;
    };
    JournalReadBuffers buffers;
    JournalIndex index(JournalIndexLimits{16, 1 << 20});
    FileStamp stamp = listed();
    bool read = false;
    const std::shared_ptr<const JournalState> kept =
        index.state(*folder, path, buffers, &stamp, &read);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(read);
    EXPECT_EQ(loginOf(*kept)->account, "1111");
    EXPECT_EQ(index.state(*folder, path, buffers, &stamp, &read), kept);
    EXPECT_FALSE(read);

    rewriteKeepingStamp(path);
    stamp = listed();
    const std::shared_ptr<const JournalState> again =
        index.state(*folder, path, buffers, &stamp, &read);
    ASSERT_TRUE(again);
    if (settled) {
      EXPECT_EQ(again, kept) << "taken as unchanged";
      const std::shared_ptr<const JournalState> opened = index.state(*folder, path, buffers);
      ASSERT_TRUE(opened);
      EXPECT_EQ(loginOf(*opened)->account, "2222") << "the kept bytes tell once the file is opened";
    } else {
      EXPECT_TRUE(read);
      EXPECT_EQ(loginOf(*again)->account, "2222") << "the kept bytes were compared";
    }

    // Grown: another stamp, and the appended line is read.
    ASSERT_TRUE(
        appendToFile(path, "0\t09:00:02.000\tNetwork\t'3333': authorized on Broker-Demo\r\n"));
    stamp = listed();
    const std::shared_ptr<const JournalState> grown = index.state(*folder, path, buffers, &stamp);
    ASSERT_TRUE(grown);
    EXPECT_EQ(loginOf(*grown)->account, "3333");
    EXPECT_EQ(show(loginOf(*grown)), show(findJournalLogin(path, buffers)));
  }
}

// A terminal's journals, read ahead on a second thread, give what reading them one by one gives;
// a second look finds them kept, reads nothing and starts no thread.
TEST(JournalReadAhead, ReadsAheadOnlyWhenJournalsMustBeReadAndAnswersAsOneByOne) {
  TempDir dir;
  std::vector<std::string> names, files;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int line = 0; line < 300; ++line) {
      text += "0\t09:00:0" + std::to_string(line % 10) + ".000\tTerminal\tquotes of journal " +
              std::to_string(i) + "\r\n";
    }
    if (i == 29) text += "0\t09:01:00.000\tNetwork\t'4444': authorized on Broker-Demo\r\n";
    names.push_back("202601" + std::to_string(10 + i) + ".log");
    files.push_back(testing::writeFile(dir / names.back(),
                                       i % 2 ? text : "\xFF\xFE" + encodeUTF16(text, true)));
    struct timespec old = writeTimeOf(files.back());
    old.tv_sec -= 3600;
    setWriteTime(files.back(), old);
  }
  std::vector<std::optional<FileStamp>> listed;
  for (std::optional<ListedFile>& file : listedFilesIn(dir.path(), names)) {
    listed.push_back(file ? file->stamp : std::nullopt);
  }
  JournalReadBuffers buffers;
  std::string oneByOne;
  for (const std::string& path : files) {
    const std::optional<JournalFinding> found = findJournalLogin(path, buffers);
    oneByOne += show(found) + "\n";
    if (found) break;
  }

  const unsigned limit = JournalReadAhead::aheadLimit();
  struct Case {
    unsigned threads;
    bool firstReadsAhead;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE("threads that may read ahead: " + std::to_string(c.threads));
    JournalReadAhead::setAheadLimit(c.threads);
    JournalIndex index(JournalIndexLimits{});
    for (const bool first : {true, false}) {
      JournalReadAhead reads(index, files, &listed);
      std::string seen;
      for (std::size_t i = 0; i < files.size(); ++i) {
        const std::shared_ptr<const JournalState> state = reads.at(i, buffers);
        ASSERT_TRUE(state);
        const std::optional<JournalFinding> found = loginOf(*state);
        seen += show(found) + "\n";
        if (found) break;
      }
      EXPECT_EQ(seen, oneByOne);
      EXPECT_EQ(reads.readAhead(), first && c.firstReadsAhead);
    }
  }
  JournalReadAhead::setAheadLimit(limit);
}

// Lookups on several threads share one index that is too small for their journals, so that
// entries are found, read, published and dropped all the time: every answer is the fresh one.
TEST(JournalIndex, ThreadsSharingASmallIndexAnswerAsFreshReads) {
  TempDir dir;
  std::mt19937 rng(7);
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    ChangingJournal j;
    j.start(rng);
    j.appendLines(rng, 50);
    paths.push_back(testing::writeFile(dir / ("2026010" + std::to_string(i) + ".log"), j.bytes));
  }
  std::vector<std::string> fresh;
  JournalReadBuffers buffers;
  for (const std::string& p : paths) fresh.push_back(show(findJournalSession(p, buffers)));

  JournalIndex index(JournalIndexLimits{3, 1 << 20});
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      JournalReadBuffers own;
      for (int round = 0; round < 100; ++round) {
        const std::size_t i = static_cast<std::size_t>(round * (t + 1) + t) % paths.size();
        const std::shared_ptr<const JournalState> state = index.state(paths[i], own);
        if (!state || show(sessionOf(*state)) != fresh[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_LE(index.usage().files, 3u);
}

}  // namespace
}  // namespace tll
