// Sends every event to one webhook, in order and at least once, on a thread of its own: an event
// counts as sent when the receiver answers 2xx within the time limit; otherwise it is tried
// again after a pause that grows. What waits is bounded (the oldest give way, counted), and the
// id of the last event delivered is kept in a file, so that what was not sent survives a
// restart. The URL is a secret: no log line, error or answer holds it (they name its file).
#pragma once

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

namespace tll {

// A webhook's address, read from the first line of its file.
struct WebhookUrl {
  bool https = false;
  std::string host;   // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string target;  // the path and query, "/" at least
};

// The address, or nothing when the text is not an http or https URL with a host.
std::optional<WebhookUrl> parseWebhookUrl(std::string_view text);

// Why this build cannot send to the address (the Linux build speaks plain http only), as the
// end of a sentence that names the file; nothing when it can.
std::optional<std::string> webhookRefusal(const WebhookUrl& url);

struct NotifierStats {
  std::size_t queued = 0;      // events waiting to be sent
  std::uint64_t sent = 0;
  std::uint64_t failures = 0;  // tries that did not deliver
  std::uint64_t dropped = 0;   // events given up unsent
};

struct NotifierOptions {
  WebhookUrl url;
  std::string urlFile;                     // names the URL in log lines
  std::optional<std::string> cursorFile;   // the id of the last event delivered; none: memory only
  std::function<void(const std::string&)> log = [](const std::string&) {};
};

class Notifier {
 public:
  explicit Notifier(NotifierOptions options);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The events kept from before this start, oldest first: those above the cursor are queued
  // first. Call once, before the first push.
  void resume(const std::vector<Event>& kept);
  // Queues an event that is already kept; never waits on the network.
  void push(Event event);
  NotifierStats stats() const;
  // Ends sending within a bounded time; what is unsent stays unsent. Idempotent.
  void stop();

 private:
  void run();

  NotifierOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  NotifierStats stats_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tll
