// One lookup's view of the machine: which terminal processes run, what each was started with,
// its established TCP connections, and the machine's clock against UTC. Each discovery route
// answers the first three questions in a file of its own (the clock is the system's for all); the
// choice is made once, at start-up (discovery/route.h), and nothing above this seam asks which
// route is in force. The lookup and the pass take a view; their tests pass the test kit's fake one.
//
// A view belongs to one lookup and one thread. A route may read the system once and answer
// every question of that lookup from what it read; nothing outlives the view.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "util/local_time.h"

namespace tll {

class MachineView {
 public:
  virtual ~MachineView() = default;

  // The processes that match the hint (processMatchesHint), in ascending PID order, one per
  // PID. A blank hint matches nothing.
  virtual std::vector<ProcessInfo> findProcesses(std::string_view processHint,
                                                 std::string_view processArgContains,
                                                 std::optional<std::int64_t> expectedPID) = 0;

  // What the process was started with; empty details when the system says nothing usable
  // (the process is gone, or may not be read).
  virtual windowsProcessMeta processDetails(std::int64_t pid) = 0;

  // The process's established connections in table order, without repeats of host and port.
  virtual std::vector<TCPConn> connectionsOf(std::int64_t pid) = 0;

  // The offset from UTC, in minutes east, of the machine's clock at the moment `local` of that
  // clock; nothing when it cannot be told (localUtcOffsetMinutes, the system's zone rules).
  virtual std::optional<int> utcOffsetMinutesAt(const CivilTime& local) {
    return localUtcOffsetMinutes(local);
  }

  // Whether the lists the view has read so far could be read: false for the process list or the
  // connection table when the tool gave nothing (it failed or ran out of time) or the system
  // refused. A list not read yet counts as read. The pass over every terminal tells with it a
  // machine without terminals from one it could not see.
  struct ListsRead {
    bool processes = true;
    bool connections = true;
  };
  virtual ListsRead listsRead() const { return {}; }
};

}  // namespace tll
