#include "watch/machine_pass.h"

#include <optional>
#include <utility>

#include "lookup/session_time.h"
#include "lookup/terminals.h"

namespace tll {
namespace {}  // namespace

std::string eventTimeText(MachineView& machine, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const sys_time<milliseconds> utc = floor<milliseconds>(at);
  // The zone rules answer for a wall-clock time: guess it with the offset of the UTC reading,
  // then take the offset of the guess, which differs only near a clock change.
  int offset = machine.utcOffsetMinutesAt(utcCivilTime(utc)).value_or(0);
  for (int tries = 0; tries < 2; ++tries) {
    const std::optional<int> atGuess =
        machine.utcOffsetMinutesAt(utcCivilTime(utc + minutes(offset)));
    if (!atGuess || *atGuess == offset) break;
    offset = *atGuess;
  }
  return rfc3339Text(ZonedTime{utcCivilTime(utc + minutes(offset)), offset});
}

WatchedPass readWatchedPass(MachineView& machine, const AppConfig& config,
                            std::chrono::system_clock::time_point at) {
  std::string time = eventTimeText(machine, at);
  const std::vector<TerminalState> terminals = scanTerminals(machine, config);
  const MachineView::ListsRead read = machine.listsRead();
  WatchedPass pass = watchedPass(terminals, std::move(time));
  pass.processesRead = read.processes;
  if (!read.connections) {
    for (WatchedTerminal& t : pass.terminals) t.connectionsRead = false;
  }
  return pass;
}

}  // namespace tll
