// Test driver for the notifier on a real platform: sends COUNT numbered events to the webhook
// whose URL is the first line of URL_FILE, as the service would, and waits until all are
// delivered (or a minute has passed):
//
//   notify-driver URL_FILE COUNT [CURSOR_FILE]
//
// The notifier's log lines go to standard error; standard output gets one line,
// "sent S failures F dropped D". The pauses between tries are 100 ms, doubling up to 400 ms.
// Exit status 0 when every event was delivered, 1 when not, 2 for a bad request.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "util/system.h"
#include "util/text.h"
#include "watch/notifier.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const auto text = tll::readWholeFile(argv[1], 64 * 1024);
  const auto count = tll::parseInt64(argv[2]);
  if (!text || !count || *count < 1) return 2;
  const auto url = tll::parseWebhookUrl(text->substr(0, text->find('\n')));
  if (!url) {
    std::fprintf(stderr, "%s: not a URL\n", argv[1]);
    return 2;
  }
  tll::NotifierOptions options;
  options.url = *url;
  options.urlFile = argv[1];
  options.log = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  options.firstPause = std::chrono::milliseconds(100);
  options.longestPause = std::chrono::milliseconds(400);
  if (argc == 4) options.cursorFile = std::string(argv[3]);
  tll::Notifier notifier(options);
  notifier.resume({});
  for (std::int64_t id = 1; id <= *count; ++id) {
    tll::Event event;
    event.id = id;
    event.kind = "disconnected";
    event.text = "Terminal " + std::to_string(4000 + id) + " lost its connection.";
    notifier.push(event);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (notifier.stats().sent < static_cast<std::uint64_t>(*count) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  notifier.stop();
  const auto stats = notifier.stats();
  std::printf("sent %llu failures %llu dropped %llu\n", static_cast<unsigned long long>(stats.sent),
              static_cast<unsigned long long>(stats.failures),
              static_cast<unsigned long long>(stats.dropped));
  std::fflush(stdout);
  return stats.sent == static_cast<std::uint64_t>(*count) ? 0 : 1;
}
