// What a terminal's journal says about its current session, beyond which account it logged
// into: the access point and its ping, when the login happened, the builds of terminal and
// server, the broker, and whether the journal's last word is a disconnection. Read from the
// lines of one session: from the last start line before the chosen login line to the end of the
// file. Every member is absent where the journal does not say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/local_time.h"

namespace tll {

struct JournalSession {
  // The access point of the newest of the login line ("through NAME") and a later "ping to
  // current access point NAME is N ms" line.
  std::optional<std::string> accessPoint;
  // The ping of the newest of the login line's "(ping: N ms" and such a ping line.
  std::optional<double> pingMs;
  // Moments as the journal writes them: the machine's local wall clock, without a UTC offset.
  std::optional<CivilTime> loggedInAt;        // the login line's date and time
  std::optional<CivilTime> disconnectedAt;    // the newest "disconnected from" after the login
  std::optional<std::int64_t> terminalBuild;  // the session's start line's "build N"
  std::optional<std::int64_t> serverBuild;    // the login line's ", build N)"
  std::optional<std::string> broker;          // "terminal synchronized with COMPANY: ..."
};

}  // namespace tll
