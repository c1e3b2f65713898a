/*
 * Builds the wire form of connections and identities, with their members in a fixed order.
 */
#include "records/records.h"

namespace tll {
namespace {

// An absent text becomes null, while a present but empty one is still written as text.
JsonOut optionalText(const std::optional<std::string>& s) {
  return s ? JsonOut(*s) : JsonOut::null();
}

}  // namespace

JsonOut toJson(const ProcessConn& c) {
  return JsonOut::record({
      {"pid", c.PID},
      {"process_name", c.ProcessName},
      {"host", c.Host},
      {"port", c.Port},
      {"state", c.State},
  });
}

JsonOut toJson(const Identity& id) {
  std::vector<std::pair<std::string, JsonOut>> members = {
      {"pid", id.PID},
      {"process_name", id.ProcessName},
      {"active_account", optionalText(id.ActiveAccount)},
      {"log_file", optionalText(id.LogFile)},
      {"evidence_line", optionalText(id.EvidenceLine)},
  };
  // Appended after the fixed members, so their order is the same with or without it.
  if (id.Source) members.emplace_back("source", *id.Source);
  return JsonOut::record(std::move(members));
}

}  // namespace tll
