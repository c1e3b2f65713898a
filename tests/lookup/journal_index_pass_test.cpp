// The lookup and the pass over every terminal read the same answers through the shared journal
// index as with every journal read afresh, while the journals change at random.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "identity/journal_index.h"
#include "lookup/live_lookup.h"
#include "lookup/terminals.h"
#include "tests/support/journal_oracle.h"
#include "tests/support/journal_steps.h"
#include "tests/support/pass_machine.h"

namespace tll {
namespace {

using testing::ChangingJournal;
using testing::describe;

std::string show(const Identity& id) {
  return std::to_string(id.PID) + " " + id.ActiveAccount.value_or("-") + " | " +
         id.LogFile.value_or("-") + " | " + id.EvidenceLine.value_or("-") + " | " +
         id.Source.value_or("-");
}

std::string showPass(const std::vector<TerminalState>& terminals) {
  std::string out;
  for (const TerminalState& t : terminals) {
    out += show(t.identity) + " | " + t.ServerName.value_or("-") + " | " + describe(t.session) +
           "\n";
  }
  return out;
}

std::string showLookup(const LookupOutcome& o) {
  std::string out = std::to_string(static_cast<int>(o.kind)) + "\n";
  for (const Identity& id : o.identities) out += show(id) + "\n";
  for (const std::string& a : o.activeAccounts.value_or(std::vector<std::string>{})) {
    out += a + " ";
  }
  return out;
}

// The shared index as the service sets it up, for the life of a test.
struct SharedIndex {
  std::shared_ptr<JournalIndex> index = std::make_shared<JournalIndex>(JournalIndexLimits{});
  ~SharedIndex() { setSharedJournalIndex(nullptr); }
};

// Run twice: with the journals' write times as the writes left them, and with every journal's
// write time kept an hour back, each write moving it a millisecond later, so that unchanged
// journals are answered from the folder listing alone.
TEST(JournalIndexPass, LookupAndPassAnswerAsWithFreshReads) {
  SharedIndex shared;
  for (unsigned seed = 1; seed <= 16; ++seed) {
    const bool aged = seed > 8;
    std::mt19937 rng(seed);
    testing::PassMachine m;
    m.processList = {{10, "terminal64.exe"}, {20, "terminal.exe"}};
    const AppConfig config = parseConfig(m.accounts);
    struct Journal {
      std::int64_t pid;
      std::string name;
      ChangingJournal text;
      std::string path;
    };
    std::vector<Journal> journals;
    auto add = [&](std::int64_t pid, std::string name) {
      journals.push_back({pid, std::move(name), {}, {}});
      journals.back().text.start(rng);
      journals.back().path = m.journal(pid, journals.back().text.bytes, journals.back().name);
    };
    add(10, "20260101.log");
    add(10, "20260102.log");
    add(20, "20260101.log");
    int day = 3;
    std::map<std::string, struct timespec> agedAt;
    const auto age = [&] {
      for (const Journal& j : journals) {
        struct stat st {};
        if (::stat(j.path.c_str(), &st) != 0) continue;
        const auto it = agedAt.find(j.path);
        if (it != agedAt.end() && st.st_mtim.tv_sec == it->second.tv_sec &&
            st.st_mtim.tv_nsec == it->second.tv_nsec) {
          continue;
        }
        struct timespec t = it != agedAt.end() ? it->second : timespec{st.st_mtim.tv_sec - 3600, 0};
        t.tv_nsec += 1000000;
        if (t.tv_nsec >= 1000000000) t = {t.tv_sec + 1, t.tv_nsec - 1000000000};
        const struct timespec times[2] = {t, t};
        ::utimensat(AT_FDCWD, j.path.c_str(), times, 0);
        agedAt[j.path] = t;
      }
    };
    for (int step = 0; step < 30; ++step) {
      Journal& j = journals[rng() % journals.size()];
      const std::filesystem::path logs = std::filesystem::path(j.path).parent_path();
      switch (rng() % 8) {
        case 0: {  // rewritten in place at a write time one step later
          struct stat st {};
          ::stat(j.path.c_str(), &st);
          j.text.rewriteInPlace(rng);
          m.journal(j.pid, j.text.bytes, j.name);
          struct timespec later = st.st_mtim;
          if (++later.tv_nsec == 1000000000) later = {st.st_mtim.tv_sec + 1, 0};
          const struct timespec times[2] = {later, later};
          ::utimensat(AT_FDCWD, j.path.c_str(), times, 0);
          break;
        }
        case 1:  // the terminal's logs folder goes, or the journal alone
          if (rng() % 2) {
            std::filesystem::remove_all(logs);
          } else {
            std::filesystem::remove(j.path);
          }
          break;
        case 2:  // a new day's journal
          if (day <= 9) add(j.pid, "2026010" + std::to_string(day++) + ".log");
          break;
        case 3:
          j.text.addByteOrderMark(rng);
          m.journal(j.pid, j.text.bytes, j.name);
          break;
        case 4:
          j.text.appendPartOfLine(rng);
          m.journal(j.pid, j.text.bytes, j.name);
          break;
        default:
          j.text.appendLines(rng, 1 + rng() % 30);
          m.journal(j.pid, j.text.bytes, j.name);
          break;
      }
      if (aged) age();
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      setSharedJournalIndex(shared.index);
      const std::string passIndexed = showPass(scanTerminals(m, config));
      const std::string lookupIndexed =
          showLookup(liveLookup(m, config, "1033669", true, "", true, "auto"));
      setSharedJournalIndex(nullptr);
      EXPECT_EQ(passIndexed, showPass(scanTerminals(m, config)));
      EXPECT_EQ(lookupIndexed, showLookup(liveLookup(m, config, "1033669", true, "", true, "auto")));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tll
