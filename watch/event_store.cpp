/*
 * Keeps the watcher's events in a size-limited file and in a window of the newest ones, and
 * answers queries from the window alone. Construction refills both the window and the id counter
 * from the rotated file and the current one. Each add then runs in a fixed order: ids, file,
 * window. One mutex serialises adds and covers the disk work; a second, taken inside it, guards
 * the window and stats briefly, so readers don't wait for a write.
 */
#include "watch/event_store.h"

#include <algorithm>
#include <utility>

#include "util/json_value.h"
#include "util/native_path.h"
#include "util/system.h"

namespace tll {
namespace {

// The events file is read back in pieces of this size.
constexpr std::size_t kReadPiece = 1 << 20;

bool concerns(const Event& e, const std::string& account) {
  // An unknown account is an empty optional, which equals no string, so such an event never
  // matches.
  return e.subject.account == account || (e.previous && e.previous->account == account);
}

}  // namespace

std::optional<Event> eventFromLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::optional<JsonValue> value = parseJson(line);
  if (!value) return std::nullopt;
  return eventFromJson(*value);
}

std::string eventLine(const Event& event) { return encodeJson(eventJson(event)) + "\n"; }

bool EventWindow::add(Event event) {
  // Strictly rising ids are what the binary search in select relies on. With capacity 0 the event
  // is accepted, then dropped at once.
  if (!events_.empty() && event.id <= events_.back().id) return false;
  events_.push_back(std::move(event));
  while (events_.size() > capacity_) events_.pop_front();
  return true;
}

std::vector<Event> EventWindow::select(const EventQuery& query) const {
  std::vector<Event> out;
  // With ids 3, 5, 8 and since 5, the search lands on 8. The limit counts matches, not events
  // passed over.
  auto it = std::upper_bound(events_.begin(), events_.end(), query.since,
                             [](std::int64_t since, const Event& e) { return since < e.id; });
  for (; it != events_.end() && out.size() < query.limit; ++it) {
    if (query.account && !concerns(*it, *query.account)) continue;
    out.push_back(*it);
  }
  return out;
}

EventStore::EventStore(EventStoreOptions options)
    : options_(std::move(options)), window_(options_.inMemory) {
  if (!options_.file) return;
  // Older file first: the window refuses ids not above its last, so the reverse order would lose
  // this history.
  readBack(*options_.file + ".1");
  readBack(*options_.file);
  if (!window_.events().empty()) lastId_ = window_.events().back().id;
}

void EventStore::readBack(const std::string& path) {
  std::optional<ReadableFile> file = ReadableFile::open(path);
  if (!file) return;
  std::string line;
  bool overlong = false;  // the line has passed the limit: skipped to its end
  std::string piece;
  const auto take = [this, &line, &overlong] {
    if (!overlong) {
      if (std::optional<Event> e = eventFromLine(line)) {
        lastId_ = std::max(lastId_, e->id);
        window_.add(std::move(*e));
      }
    }
    line.clear();
    overlong = false;
  };
  for (std::uint64_t at = 0; at < file->size(); at += piece.size()) {
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, file->size() - at)));
    if (!file->readAt(at, piece.data(), piece.size())) break;
    for (std::string_view rest = piece; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      // A line may span pieces, so its parts gather here until a line feed arrives.
      if (!overlong && line.size() + part.size() <= kMaxEventLineBytes) {
        line.append(part);
      } else {
        overlong = true;
        line.clear();
      }
      if (end == std::string_view::npos) break;
      take();
      rest.remove_prefix(end + 1);
    }
  }
  // Must run before take() clears the line. Only the current file matters, as nothing is appended
  // to the rotated one.
  if (path == *options_.file) endsInLineFeed_ = line.empty() && !overlong;
  take();  // a last line without its line feed: cut, unless it reads whole
}

std::vector<Event> EventStore::add(std::vector<Event> events) {
  if (events.empty()) return events;
  std::lock_guard<std::mutex> adding(adding_);
  // With lastId_ at 41, three events get 42 to 44, and those ids stay used even if the write
  // fails.
  for (Event& e : events) e.id = ++lastId_;
  write(events);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Event& e : events) window_.add(e);
  return events;
}

void EventStore::write(const std::vector<Event>& events) {
  if (!options_.file) return;
  const std::string& path = *options_.file;
  std::string text = endsInLineFeed_ ? "" : "\n";
  for (const Event& e : events) text += eventLine(e);
  const std::optional<std::uint64_t> size = fileSize(path);
  // At the default limit of 16,777,216 bytes, a file of 16,777,000 rotates before a 500-byte
  // batch. The fresh file then needs no leading line feed. An empty file is never rotated, however
  // large the batch.
  if (!size) {
    makeDirectories(nativeDir(path));
  } else if (*size > 0 && *size + text.size() > options_.rotateBytes) {
    // A file that cannot be renamed grows on: what is kept matters more than its size.
    if (replaceFile(path, path + ".1")) text = text.substr(endsInLineFeed_ ? 0 : 1);
  }
  if (appendToFile(path, text)) {
    endsInLineFeed_ = true;
    if (outage_) options_.log("events file " + path + " is written again");
    outage_ = false;
    return;
  }
  endsInLineFeed_ = false;  // a write cut short may have left part of a line
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.writeFailures;
  }
  // The log callback runs with adding_ held but mutex_ released: it may call select or stats, but
  // calling add would deadlock.
  if (!outage_) {
    options_.log("events file " + path +
                 " cannot be written: events are kept in memory only until it can");
  }
  outage_ = true;
}

std::vector<Event> EventStore::select(const EventQuery& query) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_.select(query);
}

std::vector<Event> EventStore::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {window_.events().begin(), window_.events().end()};
}

EventStoreStats EventStore::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace tll
