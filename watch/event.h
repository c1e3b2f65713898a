// What the watcher tells: one event record per change it saw on the machine (a terminal that
// started or ended, a trading connection that came or went, another server or account, a
// server's round trip that went high or back, a server that stopped or started answering).
// Plain values; the record's JSON form is the one line the events file keeps, the item GET
// /events lists and the body a webhook receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_out.h"
#include "util/json_value.h"

namespace tll {

// What an event's terminal was connected to, and as whom: the members that a change compares.
struct EventSubject {
  std::optional<std::string> account;
  std::optional<std::string> server;       // the server's name from the login line
  std::optional<std::string> host;         // the trading connection's remote host
  std::optional<std::int64_t> port;        // and its port
  std::optional<std::string> accessPoint;  // the access point from the journal
};

struct Event {
  std::int64_t id = 0;  // grows with every event, never reused, also across restarts
  std::string time;     // RFC 3339 with milliseconds and the machine's UTC offset
  std::string kind;     // one of the kind names below
  std::optional<std::int64_t> pid;
  std::optional<std::string> processName;
  EventSubject subject;                  // what holds now
  std::optional<EventSubject> previous;  // what held before a change; none for other kinds
  std::string text;                      // one English sentence a person reads in a chat message
};

// The kinds, as they are written.
namespace event_kind {
inline constexpr std::string_view watchStarted = "watch_started";
inline constexpr std::string_view terminalStarted = "terminal_started";
inline constexpr std::string_view terminalExited = "terminal_exited";
inline constexpr std::string_view connected = "connected";
inline constexpr std::string_view disconnected = "disconnected";
inline constexpr std::string_view serverChanged = "server_changed";
inline constexpr std::string_view accountChanged = "account_changed";
inline constexpr std::string_view latencyHigh = "latency_high";
inline constexpr std::string_view latencyNormal = "latency_normal";
inline constexpr std::string_view serverUnreachable = "server_unreachable";
inline constexpr std::string_view serverReachable = "server_reachable";
}  // namespace event_kind

// {"id":…,"time":…,"kind":…,"pid":…,"process_name":…,"account":…,"server":…,"host":…,"port":…,
//  "access_point":…,"previous":{account, server, host, port, access_point} or null,"text":…}
// in that order; what is unknown is null.
JsonOut eventJson(const Event& event);

// The record back from its JSON form (a line of the events file); nothing when the value is not
// an event record (no whole number id above 0, no kind, no time or text).
std::optional<Event> eventFromJson(const JsonValue& value);

}  // namespace tll
