// The service record and its start-up configuration, every handler of the service (the page,
// health and lookup routes), and the assembly of the routes into the server's one handler.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/http_types.h"
#include "service/service_settings.h"

namespace tll {

class EventStore;
class Watcher;
class Notifier;
class ProbeTable;

// The service's settings and its handlers, shared read-only by every request.
struct app : ServiceSettings {
  // What the watcher keeps and counts, while it runs (the program starts it before serving and
  // stops it after); all null when watching is off: GET /events then lists nothing, and
  // /metrics has no families of the watcher. The notifier is null when events are not sent.
  const EventStore* events = nullptr;
  const Watcher* watcher = nullptr;
  const Notifier* notifier = nullptr;
  // The latest round trip to each trading server, while probing runs; null when it is off: the
  // figures in /terminals are then null and /metrics has no samples of them.
  const ProbeTable* probes = nullptr;

  // Answered on the I/O thread at once.
  HttpResponse handleRoot(const HttpRequest& r) const;
  HttpResponse handleHealth(const HttpRequest& r) const;
  // Answered on a worker: the request is read on the I/O thread, which gives any refusal at
  // once; the work (a lookup, a pass over every terminal) carries what was read.
  Reply handleLookup(const HttpRequest& r) const;
  Reply handleTerminals(const HttpRequest& r) const;  // service/terminals_routes.cpp
  Reply handleMetrics(const HttpRequest& r) const;
  HttpResponse handleEvents(const HttpRequest& r) const;  // service/events_routes.cpp
};

// The route table, each route in its lane, wrapped in the cross-origin wrappers. The responder
// refers to `service`, which must outlive it and the work it gives.
Responder buildRoutes(const app& service);

}  // namespace tll
