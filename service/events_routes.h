// GET /events: the events the watcher kept, oldest first, as {"events":[…]} (each the record of
// watch/event.h), and the watcher's families of GET /metrics. Read like /terminals: loopback
// freely, other machines only with the token, no cross-origin header (service/terminals_routes.h).
// The answer comes from memory at once, on the I/O thread: it never waits on a pass or the disk.
// With watching off the list is empty. The handler is an operation of `app` (service/app.h).
//
// Query: `since` (the id the reader has, 0 unless given), `limit` (1 to 1,000, 100 unless given)
// and `account` (only the events of that account, before or after a change). A value that is
// not one of these is refused with 400.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/status.h"
#include "watch/event_store.h"
#include "watch/notifier.h"
#include "watch/watcher.h"

namespace tll {

struct app;

// The query of GET /events, or what is wrong with it ("Invalid limit: …").
Result<EventQuery> eventQueryOf(std::string_view rawQuery);

// The watcher's families: per account trading_terminal_disconnections_total and
// trading_terminal_server_changes_total; trading_live_lookup_watch_last_pass_timestamp_seconds
// (no sample before the first pass), trading_live_lookup_events_write_failures_total; with a
// notifier trading_live_lookup_notifications_queued, _notification_failures_total and
// _notifications_dropped_total. Empty text without a watcher.
std::string watchMetricsText(const std::optional<WatchStats>& watch, const EventStoreStats& store,
                             const std::optional<NotifierStats>& notifier);
// The same of the service's watcher, store and notifier as they are now.
std::string watchMetricsText(const app& service);

}  // namespace tll
