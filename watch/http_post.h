// One HTTP POST of a JSON body to a webhook, and the status code the receiver answered: the
// transport under the notifier. Nothing more: no retries, no redirects followed (a 3xx is the
// answer), no connection kept. POSIX speaks plain http over TCP with Beast
// (http_post_posix.cpp); Windows goes through WinHTTP, with https over the system's TLS and the
// machine's proxy settings (http_post_windows.cpp). Errors never hold the URL or its parts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/status.h"

namespace tll {

// A webhook's address, read from the first line of its file.
struct WebhookUrl {
  bool https = false;
  std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string target;  // the path and query, "/" at least
};

struct PostLimits {
  // The whole try: name lookup, connection, request and the answer's status line and headers.
  std::chrono::milliseconds time{10000};
  // What is read of the answer: its status line and headers must fit; its body is not read.
  std::size_t responseBytes = 64 * 1024;
};

// The status code the receiver answered, or why there is none ("connect: Connection refused",
// "no answer within 10000 ms"). Returns soon after `cancelled` turns true (on Windows as soon
// as WinHTTP lets go of the call, within the time limit at most).
Result<int> postJson(const WebhookUrl& url, std::string_view body, const PostLimits& limits,
                     const std::atomic<bool>& cancelled);

// Why this build cannot send to the address, as the end of a sentence that names the file
// ("is an https URL; …"); nothing when it can.
std::optional<std::string> transportRefusal(const WebhookUrl& url);

}  // namespace tll
