// What the journal reader gathers of a login's session from the regions of whole lines it meets,
// newest first: the facts of the lines after the login line, of the login line itself, and the
// build of the last start line before it. Pure: text in, facts out. The journal reader
// (journal_reader.cpp) finds the regions and says which side of the login line each lies on.
#pragma once

#include <optional>
#include <string_view>

#include "identity/journal_session.h"
#include "identity/session_lines.h"
#include "util/local_time.h"

namespace tll {

// The last start line among whole `lines`: nothing when there is none, else its facts (the build
// absent when the line does not read).
std::optional<StartLineFacts> lastStartLineIn(std::string_view lines);

class SessionReading {
 public:
  // Times without a date of their own take `fileDate`'s.
  explicit SessionReading(std::optional<CivilTime> fileDate) : fileDate_(fileDate) {}

  // Lines after the login line, given newest region first: the newest line of each kind that
  // reads (session_lines.h) is kept, and older ones no longer looked at.
  void takeLaterLines(std::string_view lines);

  // The login line: its time and server build, and its access point and ping unless a later
  // ping line told them.
  void takeLoginLine(std::string_view line);

  // Lines before the login line; true once the last start line among them has been read, whose
  // build is then the session's terminal build.
  bool takeEarlierLines(std::string_view lines);

  std::optional<CivilTime> fileDate() const { return fileDate_; }

  JournalSession session;
  bool startFound = false;

 private:
  std::optional<CivilTime> fileDate_;
  bool havePing_ = false;
  bool haveDisconnection_ = false;
  bool haveBroker_ = false;
};

}  // namespace tll
