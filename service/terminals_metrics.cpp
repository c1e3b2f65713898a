/*
 * Builds the metric families one function at a time from the same list of terminals, then hands
 * them all to metricsText to be written as one text. Each function starts from gauge, which makes
 * an empty family, and adds a sample per terminal or connection that has the fact. What is unknown
 * as a value leaves the sample out, while what is unknown as a label becomes an empty label. The
 * round trips come from a second input, the probes, joined to a terminal by its server's host and
 * port. The order of the families in the text is the order in which terminalsMetricsText adds
 * them.
 */
#include "service/terminals_metrics.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "lookup/machine_steps.h"
#include "util/metrics_text.h"

namespace tll {
namespace {

using Terminals = std::vector<TerminalState>;
using Labels = std::vector<std::pair<std::string, std::string>>;

// The family starts with no samples, so one that gets none is still passed on with its name and
// help.
MetricFamily gauge(std::string name, std::string help) {
  return {std::move(name), std::move(help), "gauge", {}};
}

// The labels that name a terminal in the session's families and the connections'.
Labels terminalLabels(const TerminalState& t) {
  return {{"pid", std::to_string(t.PID)}, {"account", t.identity.ActiveAccount.value_or("")}};
}

// Milliseconds as seconds, read back from the milliseconds' shortest text with "e-3" after it:
// the ping the journal wrote as 0.52 ms is 0.00052 s, where dividing the double by 1000 would
// give 0.0005200000000000001. The fixed form of any double fits the buffer.
double secondsOfMilliseconds(double ms) {
  char text[400];
  // The last three bytes are kept out of to_chars's reach for the suffix. The fixed form matters
  // too: in a text that already had an exponent, from_chars would stop before the added one and
  // give the milliseconds unscaled.
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text - 3, ms, std::chars_format::fixed);
  if (written.ec != std::errc()) return ms / 1000;
  // No terminating zero is needed, as from_chars is given the end of the text: "12.5" becomes
  // "12.5e-3" and is read as 0.0125.
  std::memcpy(written.ptr, "e-3", 3);
  double seconds = 0;
  if (std::from_chars(text, written.ptr + 3, seconds).ec != std::errc()) return ms / 1000;
  return seconds;
}

MetricFamily connected(const Terminals& terminals) {
  MetricFamily f = gauge("trading_terminal_connected",
                         "Whether the terminal process has an established connection to its "
                         "trading server (1) or not (0).");
  for (const TerminalState& t : terminals) {
    // Every terminal gets a sample, with 0 when it has no connection, so a disconnected terminal
    // can be told from one that is no longer running.
    f.samples.push_back({{{"pid", std::to_string(t.PID)},
                          {"process_name", t.ProcessName},
                          {"platform", t.Platform.value_or("")},
                          {"account", t.identity.ActiveAccount.value_or("")},
                          {"server_name", t.ServerName.value_or("")}},
                         t.Connections.empty() ? 0.0 : 1.0});
  }
  return f;
}

MetricFamily connectionInfo(const Terminals& terminals) {
  MetricFamily f = gauge("trading_terminal_connection_info",
                         "One series per established connection of a terminal process; the "
                         "remote end is the trading server.");
  for (const TerminalState& t : terminals) {
    for (const ProcessConn& c : t.Connections) {
      // Built anew for each connection because the labels are moved into the sample. A terminal
      // with two connections gives two samples, one without any gives none.
      Labels labels = terminalLabels(t);
      labels.insert(labels.end(), {{"host", c.Host}, {"port", std::to_string(c.Port)}});
      f.samples.push_back({std::move(labels), 1.0});
    }
  }
  return f;
}

MetricFamily ping(const Terminals& terminals) {
  MetricFamily f = gauge("trading_terminal_ping_seconds",
                         "The terminal's ping to its access point in seconds, the newest its "
                         "journal tells for the session.");
  for (const TerminalState& t : terminals) {
    // Left out rather than written as 0, which would read as a perfect ping.
    if (!t.session.pingMs) continue;
    Labels labels = terminalLabels(t);
    labels.emplace_back("access_point", t.session.accessPoint.value_or(""));
    f.samples.push_back({std::move(labels), secondsOfMilliseconds(*t.session.pingMs)});
  }
  return f;
}

MetricFamily loginTime(const Terminals& terminals) {
  MetricFamily f = gauge("trading_terminal_login_timestamp_seconds",
                         "When the terminal logged into its account, in Unix seconds, from its "
                         "journal's login line.");
  for (const TerminalState& t : terminals) {
    if (t.loggedInAt) f.samples.push_back({terminalLabels(t), unixTimeOf(*t.loggedInAt)});
  }
  return f;
}

MetricFamily disconnected(const Terminals& terminals) {
  MetricFamily f = gauge("trading_terminal_disconnected",
                         "Whether the terminal's journal says last that it disconnected from its "
                         "trading server (1) or not (0).");
  for (const TerminalState& t : terminals) {
    // A terminal without an account has no session to judge, and a 0 here would claim that it did
    // not disconnect.
    if (!t.identity.ActiveAccount) continue;
    f.samples.push_back({terminalLabels(t), t.session.disconnectedAt ? 1.0 : 0.0});
  }
  return f;
}

MetricFamily builds(const Terminals& terminals) {
  MetricFamily f = gauge("trading_terminal_build_info",
                         "The builds of the terminal and of its trading server, from its "
                         "journal; the value is always 1.");
  const auto text = [](const std::optional<std::int64_t>& n) {
    return n ? std::to_string(*n) : std::string();
  };
  for (const TerminalState& t : terminals) {
    const JournalSession& s = t.session;
    // One known build is enough for a sample; the other label is then empty. With neither known
    // the sample would say nothing.
    if (!s.terminalBuild && !s.serverBuild) continue;
    Labels labels = terminalLabels(t);
    labels.insert(labels.end(), {{"terminal_build", text(s.terminalBuild)},
                                 {"server_build", text(s.serverBuild)}});
    f.samples.push_back({std::move(labels), 1.0});
  }
  return f;
}

// The round trip to each terminal's trading server, as the latest probe of its host and port.
std::vector<MetricFamily> roundTrips(const Terminals& terminals, const ServerProbes& probes) {
  MetricFamily rtt = gauge("trading_terminal_server_rtt_seconds",
                           "The round trip of a TCP handshake from this machine to the terminal's "
                           "trading server in seconds, the median of the latest measurement.");
  MetricFamily reachable = gauge("trading_terminal_server_reachable",
                                 "Whether the terminal's trading server answered a TCP handshake "
                                 "in its latest measurement (1) or not (0).");
  for (const TerminalState& t : terminals) {
    // The same choice of server and the same key as in the JSON document, so both outputs show the
    // same measurement for a terminal.
    const ProcessConn* server = tradingServer(t.Connections);
    if (!server) continue;
    const auto found = probes.find({server->Host, server->Port});
    if (found == probes.end()) continue;
    const ProbeFigures& f = found->second.figures;
    Labels labels = terminalLabels(t);
    labels.insert(labels.end(), {{"host", server->Host}, {"port", std::to_string(server->Port)}});
    // The labels are copied here because the next sample still needs them, and moved only there;
    // the two lines cannot change places. Without a median, only the reachable sample is added.
    if (f.medianMs) rtt.samples.push_back({labels, secondsOfMilliseconds(*f.medianMs)});
    reachable.samples.push_back({std::move(labels), f.reachable ? 1.0 : 0.0});
  }
  // Filled by push_back since a braced list would copy both families with their samples.
  std::vector<MetricFamily> families;
  families.push_back(std::move(rtt));
  families.push_back(std::move(reachable));
  return families;
}

// A family of one sample.
MetricFamily single(std::string name, std::string help, Labels labels, double value) {
  MetricFamily f = gauge(std::move(name), std::move(help));
  f.samples.push_back({std::move(labels), value});
  return f;
}

}  // namespace

std::string terminalsMetricsText(const std::vector<TerminalState>& terminals, double passSeconds,
                                 std::string_view version,
                                 const std::optional<ServerProbes>& probes) {
  std::vector<MetricFamily> families = {
      connected(terminals), connectionInfo(terminals), ping(terminals),
      loginTime(terminals), disconnected(terminals),   builds(terminals),
  };
  // An empty map differs from no map: it still adds both families, only without samples, while no
  // map leaves them out of the text.
  if (probes) {
    for (MetricFamily& f : roundTrips(terminals, *probes)) families.push_back(std::move(f));
  }
  // These facts describe the pass itself, so they carry no terminal's labels and are present even
  // when no terminal runs: the count is then 0.
  families.insert(
      families.end(),
      {
          single("trading_live_lookup_terminals",
                 "Number of running terminal processes found by the last pass.", {},
                 static_cast<double>(terminals.size())),
          single("trading_live_lookup_scrape_duration_seconds",
                 "How long the pass over every terminal took, in seconds.", {}, passSeconds),
          single("trading_live_lookup_build_info", "The service's version; the value is always 1.",
                 {{"version", std::string(version)}}, 1.0),
      });
  return metricsText(families);
}

}  // namespace tll
