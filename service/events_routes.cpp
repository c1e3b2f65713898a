/*
 * Answers a request for kept events and renders the watcher's figures as metrics text. A request
 * passes the access check first, then its query text becomes an EventQuery, and the events the
 * store selects for it are turned into JSON. The metrics side has two layers: one function takes
 * snapshots from the service's watcher, store and notifier, and the other builds text from those
 * snapshots alone, so it needs no running service.
 */
#include "service/events_routes.h"

#include <utility>
#include <vector>

#include "service/app.h"
#include "service/json_response.h"
#include "service/lookup_intake.h"
#include "service/terminals_routes.h"
#include "util/metrics_text.h"
#include "util/text.h"

namespace tll {
namespace {

// A whole number in decimal digits, at most 18 of them (any id fits); nothing for other text.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  // The length limit rules out overflow in the loop below: 18 nines is under the 64-bit maximum of
  // about 9.22e18, while some 19-digit numbers exceed it. Leading zeros count towards the 18.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    // A sign is not a digit, so "-5" and "+5" both end here and the result is never negative.
    // "120" builds up as 1, 12, 120.
    if (!isDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// A parameter that is missing, empty or only spaces keeps the default in EventQuery. Checks run in
// order and the first bad value ends the parse, so a query with both since and limit wrong reports
// only since.
Result<EventQuery> eventQueryOf(std::string_view rawQuery) {
  EventQuery query;
  const std::string since(trimSpace(queryValue(rawQuery, "since")));
  if (!since.empty()) {
    const std::optional<std::int64_t> n = wholeNumber(since);
    if (!n) return Status::Error("Invalid since", "a whole number from 0 expected.");
    query.since = *n;
  }
  const std::string limit(trimSpace(queryValue(rawQuery, "limit")));
  if (!limit.empty()) {
    const std::optional<std::int64_t> n = wholeNumber(limit);
    // The range is checked while the number is still signed and before the cast to size_t. "0"
    // parses as a number but is refused here, as is anything above kMaxEventsLimit; a larger limit
    // is not cut down to fit.
    if (!n || *n < 1 || *n > static_cast<std::int64_t>(kMaxEventsLimit)) {
      return Status::Error("Invalid limit", "a whole number from 1 to " +
                                                std::to_string(kMaxEventsLimit) + " expected.");
    }
    query.limit = static_cast<std::size_t>(*n);
  }
  const std::string account(trimSpace(queryValue(rawQuery, "account")));
  if (!account.empty()) query.account = account;
  return query;
}

HttpResponse app::handleEvents(const HttpRequest& r) const {
  // Runs before the query is parsed, so a caller who may not read the list gets this refusal even
  // when the query is malformed too.
  if (std::optional<HttpResponse> refused = accountListRefusal(
          *this, r,
          "/events answers only this machine; start the service with --token-file (TOKEN_FILE) "
          "to open it to others.")) {
    return std::move(*refused);
  }
  Result<EventQuery> query = eventQueryOf(r.rawQuery);
  if (!query.ok()) return errorResponse(400, query.status().text(), Readers::sameOrigin);
  std::vector<JsonOut> items;
  // Without an event store the answer is still 200 with an empty array, but a malformed query has
  // already been refused with 400.
  if (events) {
    for (const Event& e : events->select(*query)) items.push_back(eventJson(e));
  }
  return jsonResponse(200, JsonOut::record({{"events", JsonOut::array(std::move(items))}}),
                      Readers::sameOrigin);
}

std::string watchMetricsText(const std::optional<WatchStats>& watch, const EventStoreStats& store,
                             const std::optional<NotifierStats>& notifier) {
  if (!watch) return "";
  MetricFamily disconnections{
      "trading_terminal_disconnections_total",
      "Disconnections the watcher saw, per account, since the service started.",
      "counter",
      {}};
  MetricFamily serverChanges{"trading_terminal_server_changes_total",
                             "Moves to another server or access point the watcher saw, per "
                             "account, since the service started.",
                             "counter",
                             {}};
  // Each account adds one sample to both families, so an account with disconnections but no server
  // change still shows a 0 in the second.
  for (const auto& [account, counts] : watch->accounts) {
    disconnections.samples.push_back(
        {{{"account", account}}, static_cast<double>(counts.disconnections)});
    serverChanges.samples.push_back(
        {{{"account", account}}, static_cast<double>(counts.serverChanges)});
  }
  MetricFamily lastPass{"trading_live_lookup_watch_last_pass_timestamp_seconds",
                        "When the watcher's last pass that could read the process list began, "
                        "in Unix seconds.",
                        "gauge",
                        {}};
  if (watch->lastPassUnix) lastPass.samples.push_back({{}, *watch->lastPassUnix});
  std::vector<MetricFamily> families = {
      std::move(disconnections),
      std::move(serverChanges),
      std::move(lastPass),
      {"trading_live_lookup_events_write_failures_total",
       "Writes of events that the events file could not take.",
       "counter",
       {{{}, static_cast<double>(store.writeFailures)}}},
  };
  // Without a notifier these three families are left out altogether instead of reported as 0,
  // which would look like a webhook with nothing to send.
  if (notifier) {
    families.push_back({"trading_live_lookup_notifications_queued",
                        "Events waiting to be sent to the webhook.",
                        "gauge",
                        {{{}, static_cast<double>(notifier->queued)}}});
    families.push_back({"trading_live_lookup_notification_failures_total",
                        "Tries to send an event to the webhook that did not deliver it.",
                        "counter",
                        {{{}, static_cast<double>(notifier->failures)}}});
    families.push_back({"trading_live_lookup_notifications_dropped_total",
                        "Events given up unsent: the oldest, when too many waited.",
                        "counter",
                        {{{}, static_cast<double>(notifier->dropped)}}});
  }
  return metricsText(families);
}

// The stats come from separate calls, so events recorded between them can make the figures differ
// slightly in age. A missing event store is stood in for by a default EventStoreStats, which keeps
// the write-failures family in the output.
std::string watchMetricsText(const app& service) {
  if (!service.watcher) return "";
  std::optional<NotifierStats> notifier;
  if (service.notifier) notifier = service.notifier->stats();
  return watchMetricsText(service.watcher->stats(),
                          service.events ? service.events->stats() : EventStoreStats{}, notifier);
}

}  // namespace tll
