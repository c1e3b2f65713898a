/*
 * Picks out the running processes whose image matches a hint, starting from the text of a process
 * listing. The text is read as CSV into rows of PID and image name, and the rows pass one matching
 * rule into a map keyed by PID, which sets the order and drops repeats. The rule expects hints
 * already trimmed and lower-cased, which processesFromRows sees to.
 */
#include "discovery/processes.h"

#include <map>
#include <string>

#include "discovery/command_runner.h"
#include "discovery/csv_reader.h"
#include "util/text.h"

namespace tll {

namespace {

// True when text names the image: equal to it, or a path ending in it.
bool namesImage(std::string_view text, std::string_view image) {
  if (text == image) return true;
  // Strictly longer, so that there is a character before the suffix to read. For the image
  // "terminal64.exe", "c:\mt\terminal64.exe" matches but "myterminal64.exe" does not, as "y" is no
  // path separator.
  if (text.size() <= image.size() || !text.ends_with(image)) return false;
  char before = text[text.size() - image.size() - 1];
  return before == '/' || before == '\\';
}

std::string_view trimQuotes(std::string_view word) {
  std::size_t first = word.find_first_not_of("'\"");
  if (first == std::string_view::npos) return {};
  std::size_t last = word.find_last_not_of("'\"");
  return word.substr(first, last - first + 1);
}

// A quoted path with a space is split as well, yet its last piece still matches: "c:\program
// files\terminal64.exe" yields the word files\terminal64.exe" and the quote is trimmed before the
// comparison.
bool anyWordNamesImage(std::string_view text, std::string_view image) {
  for (std::string_view word : splitWhiteSpaceFields(text)) {
    if (namesImage(trimQuotes(word), image)) return true;
  }
  return false;
}

}  // namespace

bool processMatchesHint(std::string_view commandName, std::string_view args, std::string_view hint,
                        std::string_view argHint) {
  if (hint.empty()) return false;
  const std::string cmdLower = toLower(trimSpace(commandName));
  const std::string argsLower = toLower(trimSpace(args));
  // A hint ending in .exe must be the whole image name, alone or at the end of a path; another
  // hint, such as "terminal", may occur anywhere and so also finds terminal64.exe.
  if (hint.ends_with(".exe")) {
    if (!namesImage(cmdLower, hint) && !anyWordNamesImage(argsLower, hint)) return false;
  } else if (cmdLower.find(hint) == std::string::npos &&
             argsLower.find(hint) == std::string::npos) {
    return false;
  }
  return argHint.empty() || argsLower.find(argHint) != std::string::npos;
}

std::vector<ProcessInfo> processesFromRows(const std::vector<ProcessRow>& rows,
                                           std::string_view processHint,
                                           std::string_view processArgContains,
                                           std::optional<std::int64_t> expectedPID) {
  const std::string hint = toLower(trimSpace(processHint));
  if (hint.empty()) return {};
  const std::string argHint = toLower(trimSpace(processArgContains));

  std::map<std::int64_t, ProcessInfo> byPID;  // ascending PIDs; a later row replaces an earlier
  for (const ProcessRow& row : rows) {
    std::string_view name = trimSpace(row.Name);
    // A row holds no command line, so the image name stands in for it: a non-empty argHint has to
    // occur in that name.
    if (!processMatchesHint(name, name, hint, argHint)) continue;
    if (expectedPID && row.PID != *expectedPID) continue;
    byPID[row.PID] = ProcessInfo{row.PID, std::string(name), std::string(name)};
  }

  std::vector<ProcessInfo> processes;
  processes.reserve(byPID.size());
  for (auto& [pid, info] : byPID) processes.push_back(std::move(info));
  return processes;
}

std::vector<ProcessInfo> processesFromTable(std::string_view table, std::string_view processHint,
                                            std::string_view processArgContains,
                                            std::optional<std::int64_t> expectedPID) {
  if (trimSpace(processHint).empty()) return {};
  std::vector<ProcessRow> rows;
  CsvReader reader(table);
  CsvRow row;
  while (reader.next(row)) {
    if (row.refused || row.fields.size() < 2) continue;
    std::optional<std::int64_t> pid = parseInt64(trimSpace(row.fields[1]));
    // A row whose second field is not an integer is passed over, and the rows after it are still
    // read.
    if (!pid) continue;
    rows.push_back(ProcessRow{*pid, std::string(trimSpace(row.fields[0]))});
  }
  return processesFromRows(rows, processHint, processArgContains, expectedPID);
}

std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                       std::string_view processArgContains,
                                       std::optional<std::int64_t> expectedPID,
                                       std::chrono::milliseconds timeLimit) {
  if (trimSpace(processHint).empty()) return {};  // the listing is not even run
  return processesFromTable(runProcessListing(timeLimit), processHint, processArgContains,
                            expectedPID);
}

std::string runProcessListing(std::chrono::milliseconds timeLimit) {
  return runCommand("tasklist", {"/FO", "CSV", "/NH"}, timeLimit).out;
}

}  // namespace tll
