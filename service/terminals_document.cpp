/*
 * Turns each terminal record into one JSON object and gathers the objects, in the input's order,
 * under a single `terminals` member. Small helpers turn an empty optional into JSON null, so an
 * object has the same members whatever is known. The measurements come from a second source: the
 * server that tradingServer picks from a terminal's connections gives the host and port that serve
 * as the key into the probes.
 */
#include "service/terminals_document.h"

#include <optional>
#include <string>
#include <utility>

#include "lookup/machine_steps.h"

namespace tll {
namespace {

JsonOut optionalText(const std::optional<std::string>& text) {
  return text ? JsonOut(*text) : JsonOut::null();
}

template <typename Number>
JsonOut optionalNumber(const std::optional<Number>& n) {
  return n ? JsonOut(*n) : JsonOut::null();
}

JsonOut optionalTime(const std::optional<ZonedTime>& time) {
  return time ? JsonOut(rfc3339Text(*time)) : JsonOut::null();
}

JsonOut optionalMilliseconds(const std::optional<double>& ms) {
  return ms ? JsonOut::number(*ms) : JsonOut::null();
}

JsonOut toJson(const TerminalState& t, const ServerProbes& probes) {
  const ProcessConn* server = tradingServer(t.Connections);
  // Stays null in two cases, no trading server and a server without a measurement, so the round
  // trip's members below need to test this pointer alone.
  const ServerProbe* probe = nullptr;
  if (server) {
    const auto found = probes.find({server->Host, server->Port});
    if (found != probes.end()) probe = &found->second;
  }
  // A probe that got no answer has no median: server_rtt_ms is null there while server_reachable
  // is false and server_rtt_at is set. That tells a failed measurement from none, where all of
  // them are null.
  return JsonOut::record({
      {"pid", t.PID},
      {"process_name", t.ProcessName},
      {"platform", optionalText(t.Platform)},
      {"executable_path", optionalText(t.ExecutablePath)},
      {"account", optionalText(t.identity.ActiveAccount)},
      {"server_name", optionalText(t.ServerName)},
      {"source", optionalText(t.identity.Source)},
      {"log_file", optionalText(t.identity.LogFile)},
      {"evidence_line", optionalText(t.identity.EvidenceLine)},
      {"access_point", optionalText(t.session.accessPoint)},
      {"ping_ms", t.session.pingMs ? JsonOut::number(*t.session.pingMs) : JsonOut::null()},
      {"logged_in_at", optionalTime(t.loggedInAt)},
      {"disconnected_at", optionalTime(t.disconnectedAt)},
      {"terminal_build", optionalNumber(t.session.terminalBuild)},
      {"server_build", optionalNumber(t.session.serverBuild)},
      {"broker", optionalText(t.session.broker)},
      {"server_rtt_ms", probe ? optionalMilliseconds(probe->figures.medianMs) : JsonOut::null()},
      {"server_rtt_min_ms", probe ? optionalMilliseconds(probe->figures.minMs) : JsonOut::null()},
      {"server_rtt_at", probe ? JsonOut(probe->at) : JsonOut::null()},
      {"server_reachable", probe ? JsonOut(probe->figures.reachable) : JsonOut::null()},
      {"connected", server != nullptr},
      {"host", server ? JsonOut(server->Host) : JsonOut::null()},
      {"port", server ? JsonOut(server->Port) : JsonOut::null()},
      {"connections", toJsonList(t.Connections)},
  });
}

}  // namespace

JsonOut terminalsDocument(const std::vector<TerminalState>& terminals, const ServerProbes& probes) {
  std::vector<JsonOut> items;
  items.reserve(terminals.size());
  for (const TerminalState& t : terminals) items.push_back(toJson(t, probes));
  return JsonOut::record({{"terminals", JsonOut::array(std::move(items))}});
}

}  // namespace tll
