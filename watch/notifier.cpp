/*
 * Turns a configured address into a webhook target and feeds it from a queue that one thread
 * empties. resume() and push() append under mutex_; run() sleeps until something waits, then
 * deliverNext() copies the front event, posts it without holding the lock and removes it only
 * after a 2xx answer. The cursor file is written between the answer and the removal, so a crash
 * before that write repeats the event after a restart. The line enforceBounds() returns is logged
 * once mutex_ is released, so a slow log does not hold up push().
 */
#include "watch/notifier.h"

#include <algorithm>
#include <utility>

#include "util/json_out.h"
#include "util/local_time.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {
namespace {

// A cursor file holds one number; anything longer is not one.
constexpr std::size_t kCursorFileBytes = 64;

std::optional<int> digitsAt(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// The Unix seconds of an RFC 3339 time ("2026-12-15T09:15:02.114+04:00", "…Z"); nothing when the
// text is not one.
std::optional<std::int64_t> unixSecondsOfText(std::string_view t) {
  const auto year = digitsAt(t, 0, 4), month = digitsAt(t, 5, 2), day = digitsAt(t, 8, 2);
  const auto hour = digitsAt(t, 11, 2), minute = digitsAt(t, 14, 2), second = digitsAt(t, 17, 2);
  // Past this check the text has at least 19 characters, since digitsAt refuses to read beyond the
  // end; the separators can then be indexed without further length tests.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  const CivilTime civil{*year, *month, *day, *hour, *minute, *second};
  if (!isValidCivilTime(civil)) return std::nullopt;
  // The fraction of a second is skipped, not rounded: 02.999 counts as second 2.
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i + 1 == t.size() && (t[i] == 'Z' || t[i] == 'z')) return unixSecondsOf(civil, 0);
  // Exactly six characters must remain, as in "+04:00"; this also keeps t[i + 3] in range and
  // refuses trailing text.
  if (i + 6 != t.size() || (t[i] != '+' && t[i] != '-') || t[i + 3] != ':') return std::nullopt;
  const auto hours = digitsAt(t, i + 1, 2), minutes = digitsAt(t, i + 4, 2);
  if (!hours || !minutes) return std::nullopt;
  // Minutes east of UTC: "+04:00" gives 240 and "-03:30" gives -210.
  const int offset = (*hours * 60 + *minutes) * (t[i] == '-' ? -1 : 1);
  return unixSecondsOf(civil, offset);
}

std::int64_t unixSecondsOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// "24 h", "90 s": a limit as a log line says it.
std::string durationText(std::chrono::milliseconds d) {
  // Takes the largest unit that divides the limit evenly, so nothing is rounded: 300000 ms gives
  // "5 min", but 90000 ms gives "90 s", not a fraction of a minute.
  const auto ms = d.count();
  if (ms % 3600000 == 0) return std::to_string(ms / 3600000) + " h";
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

bool isUrlText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparison; the cast
    // lets them pass, while spaces and control characters are refused.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
  });
}

}  // namespace

std::optional<WebhookUrl> parseWebhookUrl(std::string_view text) {
  text = trimSpace(text);
  WebhookUrl url;
  const auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::string name = asciiLower(text.substr(0, scheme));
  if (name == "https") {
    url.https = true;
  } else if (name != "http") {
    return std::nullopt;
  }
  text.remove_prefix(scheme + 3);
  // The fragment goes before the character check, so a space inside it does not refuse the URL.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  if (!isUrlText(text)) return std::nullopt;
  // npos is the largest value, so min gives whichever of the two comes first, and npos when
  // neither is there; a '?' directly after the host thus ends the authority too.
  const auto end = std::min(text.find('/'), text.find('?'));
  std::string_view authority = text.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? "" : text.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port;
  // Brackets hold an IPv6 address, whose own colons must not be taken for the port's: "[::1]:8080"
  // gives host "::1", without brackets, and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    if (url.host.find(':') == std::string::npos) return std::nullopt;
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty() || url.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  url.port = url.https ? 443 : 80;
  // A trailing colon with no digits enters the check as well, so that "host:" is not silently
  // given the default port.
  if (!port.empty() || authority.ends_with(':')) {
    const auto n = port.size() <= 5 ? parseInt64(port) : std::nullopt;
    if (!n || *n < 1 || *n > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(*n);
  }
  if (rest.empty() || rest.front() == '?') url.target = "/";
  url.target += rest;
  return url;
}

std::optional<std::string> webhookRefusal(const WebhookUrl& url) { return transportRefusal(url); }

std::string webhookBody(const Event& event) {
  std::vector<std::pair<std::string, JsonOut>> members = eventJson(event).members();
  members.emplace_back("content", JsonOut(event.text));
  return encodeJson(JsonOut::record(std::move(members)));
}

// pause_ reads options_, not the moved-from parameter, which works because options_ is declared
// first. The thread starts in the body, when every member it uses is constructed.
Notifier::Notifier(NotifierOptions options)
    : options_(std::move(options)), pause_(options_.firstPause) {
  thread_ = std::thread([this] { run(); });
}

Notifier::~Notifier() { stop(); }

std::string Notifier::who() const { return "webhook (URL in " + options_.urlFile + ")"; }

void Notifier::resume(const std::vector<Event>& kept) {
  if (!options_.cursorFile) return;  // memory only: what a restart loses is lost
  const std::string& file = *options_.cursorFile;
  std::optional<std::int64_t> cursor;
  if (auto text = readWholeFile(file, kCursorFileBytes)) cursor = parseInt64(trimSpace(*text));
  if (!cursor || *cursor < 0) {
    // A missing file is the normal first start and is not logged; only a file that exists but
    // holds no usable number is.
    if (fileSize(file)) {
      options_.log(who() + ": the delivery position in " + file +
                   " is unreadable; events kept before this start are not sent");
    }
    // The maximum is taken over all ids, so the order of `kept` does not matter here; with no
    // events the cursor starts at 0.
    std::int64_t newest = 0;
    for (const Event& e : kept) newest = std::max(newest, e.id);
    writeCursor(newest);
    return;
  }
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Event& e : kept) {
      // The cursor names an event already delivered, so the comparison is strict: with cursor 41,
      // events 40 and 41 are skipped and 42 is queued.
      if (e.id > *cursor) enqueue(e);
    }
    line = enforceBounds(false);
  }
  wake_.notify_all();
  if (line) options_.log(*line);
}

void Notifier::push(Event event) {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enqueue(std::move(event));
    // Only the count is bounded here; age is checked by deliverNext() just before a try.
    line = enforceBounds(false);
  }
  wake_.notify_all();
  if (line) options_.log(*line);
}

NotifierStats Notifier::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void Notifier::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the thread cannot test its wait condition, miss the change and
    // then sleep through the notification. cancel_ is separate because a post in progress runs
    // without the lock.
    stopping_ = true;
  }
  cancel_ = true;
  wake_.notify_all();
  // A thread cannot join itself, so a call from the notifier's own thread, such as from the log
  // callback, only asks for the end. joinable() makes a repeated call harmless after the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// The caller holds mutex_. An event whose time cannot be read is aged from the moment it is
// queued, so it still expires.
void Notifier::enqueue(Event event) {
  const auto seconds = unixSecondsOfText(event.time);
  const std::int64_t when = seconds ? *seconds : unixSecondsOf(options_.now());
  queue_.push_back(Waiting{std::move(event), when});
  stats_.queued = queue_.size();
}

std::optional<std::string> Notifier::enforceBounds(bool byAge) {
  // The event being tried stays: it may be delivered while this runs.
  const std::size_t first = sending_ ? 1 : 0;
  std::uint64_t given = 0;
  std::string why;
  while (queue_.size() > options_.mostWaiting && queue_.size() > first) {
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(first));
    ++given;
    why = "more than " + std::to_string(options_.mostWaiting) + " waiting";
  }
  if (byAge) {
    const std::int64_t now = unixSecondsOf(options_.now());
    // Stops at the first event still young enough, relying on the queue being oldest first. An
    // event exactly at the limit stays.
    while (queue_.size() > first &&
           now - queue_[first].unixSeconds > options_.longestWait.count()) {
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(first));
      ++given;
      why = "waiting for more than " + durationText(options_.longestWait);
    }
  }
  stats_.dropped += given;
  stats_.queued = queue_.size();
  // The counters are updated before this return, so losses that are not logged still show in
  // stats().
  if (given == 0 || dropsLogged_) return std::nullopt;
  dropsLogged_ = true;
  return who() + ": gave up the " + std::to_string(given) + " oldest unsent event(s), " + why +
         "; until one is delivered again, further losses are counted, not logged";
}

void Notifier::run() {
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
      }
      deliverNext();
    }
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the whole process. Here it ends only the
    // sending: later events still queue, but no thread takes them.
    options_.log(who() + ": sending stopped: " + e.what());
  } catch (...) {
    options_.log(who() + ": sending stopped");
  }
}

// One try of the oldest waiting event; after a failure, the pause before the next.
void Notifier::deliverNext() {
  Event event;
  std::optional<std::string> line;
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired events go before the front is chosen, so that no try is spent on one. sending_ is
    // false at this point, so the front itself can be given up.
    line = enforceBounds(true);
    any = !queue_.empty();
    // A copy, because the post runs without the lock while push() may change the queue.
    if (any) event = queue_.front().event;
    // Set under the same lock as the copy. Without it, push() could drop the front during the
    // post, and pop_front() below would then remove an event that was never sent.
    sending_ = any;
  }
  if (line) options_.log(*line);
  if (!any) return;

  const Result<int> answer = postJson(options_.url, webhookBody(event), options_.post, cancel_);
  const bool delivered = answer.ok() && *answer >= 200 && *answer < 300;
  if (delivered) writeCursor(event.id);  // before it counts as sent, so that stats() tells both
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sending_ = false;
    if (delivered) {
      queue_.pop_front();
      ++stats_.sent;
      dropsLogged_ = false;
    } else if (stopping_) {
      return;  // a try cut short by stop() is no failure of the receiver's
    } else {
      ++stats_.failures;
    }
    stats_.queued = queue_.size();
  }
  if (delivered) {
    if (failedTries_ > 0) {
      options_.log(who() + ": delivered again after " + std::to_string(failedTries_) +
                   " failed tries");
    }
    failedTries_ = 0;
    pause_ = options_.firstPause;
    return;
  }
  // Only the first failure in a row is logged; the count is told once delivery works again.
  if (failedTries_++ == 0) {
    std::string why =
        answer.ok() ? "the receiver answered " + std::to_string(*answer) : answer.status().text();
    if (answer.ok() && *answer >= 300 && *answer < 400) why += "; redirects are not followed";
    options_.log(who() + ": event " + std::to_string(event.id) + " not delivered (" + why +
                 "); trying again after pauses growing to " + durationText(options_.longestPause));
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition looks at stopping_ alone, so a push() during the pause does not cut it short
    // and hurry the next try.
    wake_.wait_for(lock, pause_, [&] { return stopping_; });
  }
  // Grows after the wait, so the first pause is firstPause itself: with the defaults 1, 2, 4 and
  // so on to 256 s, then 300 s instead of 512.
  pause_ = std::min(pause_ * 2, options_.longestPause);
}

void Notifier::writeCursor(std::int64_t id) {
  if (!options_.cursorFile) return;
  const std::string& file = *options_.cursorFile;
  // Guards both the shared temporary file name and cursorFailing_.
  std::lock_guard<std::mutex> lock(cursorMutex_);
  const std::string temp = file + ".tmp";
  // The new number is written beside the old file and then put in its place, so a failed write
  // leaves the previous position intact.
  const bool ok = writeWholeFile(temp, std::to_string(id) + "\n") && replaceFile(temp, file);
  // Logs only when writing starts to fail or works again, not at each event.
  if (!ok && !cursorFailing_) {
    options_.log(who() + ": cannot write the delivery position to " + file +
                 "; after a restart, events already delivered may be sent again");
  } else if (ok && cursorFailing_) {
    options_.log(who() + ": the delivery position is written to " + file + " again");
  }
  cursorFailing_ = !ok;
}

}  // namespace tll
