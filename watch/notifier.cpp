// A stand-in that keeps what it is given and sends nothing yet; the sending comes with the
// webhook's transport.
#include "watch/notifier.h"

#include <utility>

namespace tll {

std::optional<WebhookUrl> parseWebhookUrl(std::string_view text) {
  WebhookUrl url;
  if (text.rfind("http://", 0) == 0) {
    text.remove_prefix(7);
  } else if (text.rfind("https://", 0) == 0) {
    url.https = true;
    text.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  const auto slash = text.find('/');
  url.host = std::string(text.substr(0, slash));
  url.target = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  url.port = url.https ? 443 : 80;
  if (url.host.empty()) return std::nullopt;
  return url;
}

std::optional<std::string> webhookRefusal(const WebhookUrl&) { return std::nullopt; }

Notifier::Notifier(NotifierOptions options) : options_(std::move(options)) {}

Notifier::~Notifier() { stop(); }

void Notifier::resume(const std::vector<Event>&) {}

void Notifier::push(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(event));
  stats_.queued = queue_.size();
}

NotifierStats Notifier::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void Notifier::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
}

void Notifier::run() {}

}  // namespace tll
