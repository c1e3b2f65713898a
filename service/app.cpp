/*
 * Connects the service's paths to their handlers and answers the page, health and lookup requests.
 * A lookup request, from a query or a JSON body, is first reduced to one LookupInputs, so both
 * methods share everything after that. A refusal found there becomes the response; otherwise the
 * reply carries work that opens a view of the machine, loads the accounts and runs the live
 * lookup. That work refers to the app object instead of copying it.
 */
#include "service/app.h"

#include <memory>
#include <optional>

#include "discovery/route.h"
#include "lookup/live_lookup.h"
#include "records/accounts.h"
#include "service/host_rule.h"
#include "service/json_response.h"
#include "service/lookup_intake.h"
#include "service/lookup_response.h"
#include "service/page.h"
#include "service/router.h"
#include "service/terminals_routes.h"
#include "util/native_path.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {
namespace {

HttpResponse routeNotFound() { return errorResponse(404, "Route not found."); }

// A lookup's inputs as read from its request, or the refusal that answers the request instead.
struct LookupInputs {
  // When this is set, reading stopped early and the fields below may still hold their defaults, so
  // it must be tested before they are used.
  std::optional<HttpResponse> refusal;
  std::string account;
  bool autodiscover = true;
  std::string processName;
  bool strict = true;
  std::string platform;
};

// Only a missing or blank account is refused here; the two switches are read with true as their
// fallback.
LookupInputs lookupInputsGET(const HttpRequest& r) {
  LookupInputs in;
  in.account = std::string(trimSpace(queryValue(r.rawQuery, "account")));
  if (in.account.empty()) {
    in.refusal = errorResponse(400, "Missing account query parameter.");
    return in;
  }
  in.autodiscover = parseBool(queryValue(r.rawQuery, "autodiscover"), true);
  in.processName = std::string(trimSpace(queryValue(r.rawQuery, "process_name")));
  in.strict = parseBool(queryValue(r.rawQuery, "strict_account_match"), true);
  in.platform = normalizePlatform(queryValue(r.rawQuery, "platform"));
  return in;
}

LookupInputs lookupInputsPOST(const HttpRequest& r) {
  LookupInputs in;
  // Tested before the body is looked at, so a failed read is not reported as an empty body or as
  // bad JSON.
  if (r.bodyReadFailed) {
    in.refusal = errorResponse(400, "Invalid request body.");
    return in;
  }
  if (trimSpace(r.body).empty()) {
    in.refusal = errorResponse(400, "Request body is required.");
    return in;
  }
  auto req = decodeLookupRequest(r.body);
  if (!req) {
    in.refusal = errorResponse(400, "Invalid JSON body.");
    return in;
  }
  in.account = std::string(trimSpace(req->Account));
  if (in.account.empty()) {
    in.refusal = errorResponse(400, "Missing account in JSON body.");
    return in;
  }
  in.autodiscover = parseBoolAny(req->Autodiscover, true);
  in.strict = parseBoolAny(req->StrictAccountMatch, true);
  in.platform = normalizePlatform(req->Platform);
  in.processName = std::string(trimSpace(req->ProcessName));
  return in;
}

// The lookup the inputs ask for, or their refusal.
HttpResponse lookupAnswer(const LookupInputs& in, const app& service) {
  // Needed for a large POST body, whose inputs are first read inside the work; on the other path
  // lookupReply has already dealt with the refusal.
  if (in.refusal) return *in.refusal;
  // Each lookup opens its own view and holds it until the response is built, since liveLookup
  // works through it.
  const std::unique_ptr<MachineView> machine = openLookupView(service.discovery);
  // Loading here means that an edit to the accounts file counts from the next lookup, without a
  // restart.
  return lookupResponse(liveLookup(*machine, loadConfig(service.accountsFile), in.account,
                                   in.autodiscover, in.processName, in.strict, in.platform));
}

// The refusal at once, or the lookup as work that carries the inputs.
Reply lookupReply(LookupInputs in, const app& service) {
  // A reply holds either a finished response with empty work, or an empty response with the work
  // that will produce one.
  if (in.refusal) return {std::move(*in.refusal), {}};
  // The inputs are moved into the work, so it does not depend on the request still existing when a
  // worker runs it.
  return {{}, [in = std::move(in), &service] { return lookupAnswer(in, service); }};
}

// A JSON body up to this size is read on the I/O thread, in microseconds; a larger one (up to
// the 1 MiB a body may have) is read by the worker that makes the lookup, so that no body can
// hold up the answers that never wait (/health, the page).
constexpr std::size_t kBodyReadInPlace = 64 << 10;

}  // namespace

HttpResponse app::handleRoot(const HttpRequest& r) const {
  // The path is compared again here, so any other path that reaches this handler gets a 404
  // instead of the page.
  if (r.path != "/") return routeNotFound();
  HttpResponse res;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body = std::string(htmlPage);
  return res;
}

HttpResponse app::handleHealth(const HttpRequest& r) const {
  if (r.path != "/health") return routeNotFound();
  return jsonResponse(200, JsonOut::map({{"status", "ok"}}));
}

Responder buildRoutes(const app& service) {
  // Shared ownership lets the router outlive this function: the lambda handed to withCORS keeps it
  // for as long as the responder exists.
  auto router = std::make_shared<Router>();
  router->handle("/", [&service](const HttpRequest& r) { return service.handleRoot(r); });
  router->handle("/health", [&service](const HttpRequest& r) { return service.handleHealth(r); });
  // Both lookup paths lead to the same handler and differ in nothing here.
  router->handleOnWorker("/lookup-live",
                         [&service](const HttpRequest& r) { return service.handleLookup(r); });
  router->handleOnWorker("/lookup",
                         [&service](const HttpRequest& r) { return service.handleLookup(r); });
  router->handleOnWorker("/terminals",
                         [&service](const HttpRequest& r) { return service.handleTerminals(r); });
  router->handle("/events", [&service](const HttpRequest& r) { return service.handleEvents(r); });
  router->handleOnWorker("/metrics",
                         [&service](const HttpRequest& r) { return service.handleMetrics(r); });
  // The same-origin wrapper is outermost, around the CORS wrapper, which in turn encloses the
  // routing.
  return withSameOriginRoutes(
      withCORS([router](const HttpRequest& r) { return router->route(r); }));
}

Reply app::handleLookup(const HttpRequest& r) const {
  if (r.method == "GET") return lookupReply(lookupInputsGET(r), *this);
  // A body of exactly 65,536 bytes is still read in place; one byte more goes to the worker. A
  // failed read stays here whatever its size, because its refusal needs no parsing.
  if (r.method == "POST" && r.body.size() > kBodyReadInPlace && !r.bodyReadFailed) {
    // The request is captured by value, body included, because r is only a reference and the work
    // runs after this call has returned.
    return {{}, [r, this] { return lookupAnswer(lookupInputsPOST(r), *this); }};
  }
  if (r.method == "POST") return lookupReply(lookupInputsPOST(r), *this);
  return {errorResponse(405, "Method not allowed."), {}};
}

}  // namespace tll
