// Sends every event to one webhook, in order and at least once, on a thread of its own: an event
// counts as sent when the receiver answers 2xx within the time limit; otherwise it is tried
// again after a pause that grows. What waits is bounded (the oldest give way, counted), and the
// id of the last event delivered is kept in a file, so that what was not sent survives a
// restart. The URL is a secret: no log line, error or answer holds it (they name its file).
// The sending itself is http_post.h's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "watch/event.h"
#include "watch/http_post.h"

namespace tll {

// The address, or nothing when the text is not an http or https URL with a host (a port, when
// given, from 1 to 65535; no user name or password; the fragment is dropped).
std::optional<WebhookUrl> parseWebhookUrl(std::string_view text);

// Why this build cannot send to the address (the Linux build speaks plain http only), as the
// end of a sentence that names the file; nothing when it can.
std::optional<std::string> webhookRefusal(const WebhookUrl& url);

// What the webhook receives for an event: the event's record (eventJson) with its text also
// under "content", the member Discord shows; Slack and Telegram show "text".
std::string webhookBody(const Event& event);

struct NotifierStats {
  std::size_t queued = 0;  // events waiting to be sent
  std::uint64_t sent = 0;
  std::uint64_t failures = 0;  // tries that did not deliver
  std::uint64_t dropped = 0;   // events given up unsent
};

struct NotifierOptions {
  WebhookUrl url;
  std::string urlFile;                    // names the URL in log lines
  std::optional<std::string> cursorFile;  // the id of the last event delivered; none: memory only
  std::function<void(const std::string&)> log = [](const std::string&) {};

  // The limits, together; tests shorten the times.
  PostLimits post;                             // a try: 10 s, 64 KiB of answer
  std::chrono::milliseconds firstPause{1000};  // after a failed try; doubles each time
  std::chrono::milliseconds longestPause{5 * 60 * 1000};
  std::size_t mostWaiting = 1000;                  // beyond it the oldest give way
  std::chrono::seconds longestWait{24 * 60 * 60};  // an event older than this gives way
  // The wall clock an event's age is told by (its `time` against now).
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

class Notifier {
 public:
  explicit Notifier(NotifierOptions options);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The events kept from before this start, oldest first: those above the cursor are queued
  // first. Without a cursor file nothing is; with one that is missing or unreadable, nothing
  // kept is either (what came before notifying was on is history, not news), and the file is
  // made at once, holding the newest kept id. Call once, before the first push.
  void resume(const std::vector<Event>& kept);
  // Queues an event that is already kept; never waits on the network.
  void push(Event event);
  NotifierStats stats() const;
  // Ends sending within a bounded time, also during a try or a pause; what is unsent stays
  // unsent. Idempotent.
  void stop();

 private:
  struct Waiting {
    Event event;
    std::int64_t unixSeconds;  // the event's time, for its age
  };

  void run();
  void deliverNext();
  // Gives up the oldest waiting events beyond the bounds; the caller holds the lock and logs
  // the returned line, if any, after it lets go.
  std::optional<std::string> enforceBounds(bool byAge);
  void enqueue(Event event);
  void writeCursor(std::int64_t id);
  std::string who() const;

  NotifierOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Waiting> queue_;
  NotifierStats stats_;
  bool stopping_ = false;
  bool sending_ = false;      // queue_.front() is being tried: bounds pass it over
  bool dropsLogged_ = false;  // since the last delivery
  std::atomic<bool> cancel_{false};
  // The notifier thread's own.
  std::uint64_t failedTries_ = 0;  // in a row
  std::chrono::milliseconds pause_{0};
  std::mutex cursorMutex_;  // the cursor file is written from resume() and the thread
  bool cursorFailing_ = false;
  std::thread thread_;
};

}  // namespace tll
