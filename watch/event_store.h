// The events the watcher has told, kept: each given the next id, appended to the events file as a
// JSON line before anyone else sees it, and held in memory for GET /events. The file is rotated
// once to "<file>.1"; at start both are read back, so history and ids survive a restart. Without
// a file the events live in memory only. A file that cannot be written is counted and logged
// once per outage; the events then live in memory, and nothing stops.
//
// Thread-safe: the watcher adds, any number of requests select at once; a selection never waits
// on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watch/event.h"

namespace tll {

// The events file becomes "<file>.1" (replacing an older one) before a write would take it past
// this size, so the two hold at most about twice this (some 80,000 events).
inline constexpr std::uint64_t kEventsFileRotateBytes = 16u << 20;
// The newest events held in memory, with a file or without: what GET /events can list (about
// 5 MiB at some 500 bytes an event).
inline constexpr std::size_t kEventsInMemory = 10000;
// A line longer than this in the events file is no event of ours (one is some 500 bytes): it is
// passed over without being held whole.
inline constexpr std::size_t kMaxEventLineBytes = 64 << 10;
// GET /events lists this many events unless asked for fewer or more, and never more than the
// maximum.
inline constexpr std::size_t kDefaultEventsLimit = 100;
inline constexpr std::size_t kMaxEventsLimit = 1000;

// Which events a reader asks for: those with an id above `since`, only one account's when
// given (the account before or after the change), oldest first, at most `limit`.
struct EventQuery {
  std::int64_t since = 0;
  std::optional<std::string> account;
  std::size_t limit = kDefaultEventsLimit;
};

// The event record of one line of the events file (without its line feed); nothing for a line
// that is cut, not JSON or not an event record.
std::optional<Event> eventFromLine(std::string_view line);
// The line that keeps the event: its compact JSON (one line) and a line feed.
std::string eventLine(const Event& event);

// The newest events in id order, at most `capacity`; the oldest give way. Not thread-safe.
class EventWindow {
 public:
  explicit EventWindow(std::size_t capacity = kEventsInMemory) : capacity_(capacity) {}
  // Keeps the event when its id is above every id kept so far; false (nothing kept) otherwise.
  bool add(Event event);
  std::vector<Event> select(const EventQuery& query) const;
  const std::deque<Event>& events() const { return events_; }

 private:
  std::size_t capacity_;
  std::deque<Event> events_;
};

struct EventStoreOptions {
  std::optional<std::string> file;  // none: memory only
  std::function<void(const std::string&)> log = [](const std::string&) {};
  std::size_t inMemory = kEventsInMemory;
  std::uint64_t rotateBytes = kEventsFileRotateBytes;
};

struct EventStoreStats {
  std::uint64_t writeFailures = 0;  // batches of events the file could not take
};

class EventStore {
 public:
  // Reads "<file>.1", then the file, back: every line that holds an event with an id above those
  // before it is kept (the newest `inMemory` of them), and the next id is one above the highest
  // id read. A file that is missing or cannot be read gives nothing; a bad line is passed over.
  explicit EventStore(EventStoreOptions options);
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // Gives the events the next ids in order, appends their lines to the file, then keeps them;
  // returns them with their ids. A file that cannot take them leaves them kept in memory.
  std::vector<Event> add(std::vector<Event> events);
  std::vector<Event> select(const EventQuery& query) const;
  // Every event held, oldest first (the notifier's restart).
  std::vector<Event> kept() const;
  EventStoreStats stats() const;

 private:
  void readBack(const std::string& path);
  void write(const std::vector<Event>& events);

  EventStoreOptions options_;
  std::mutex adding_;  // one add at a time: the ids and the file
  std::int64_t lastId_ = 0;
  bool endsInLineFeed_ = true;  // the file's last byte; a cut last line gets one before more
  bool outage_ = false;
  mutable std::mutex mutex_;  // the window and the stats, held only to copy
  EventWindow window_;
  EventStoreStats stats_;
};

}  // namespace tll
