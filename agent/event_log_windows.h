// The Windows Application event log: the service's lines under the source kServiceName, and the
// source's registration, which names the .exe as the file holding the source's messages (its
// message table, packaging/windows/resources/event_messages.mc). Windows builds only.
#pragma once

#include <string>
#include <string_view>

#include "agent/log_sink.h"
#include "util/status.h"

namespace tll {

// Each line as one event of the source, its type from the line's severity. A source that cannot
// be opened writes nothing: the log file still holds every line.
class EventLogSink final : public LogSink {
 public:
  EventLogSink();
  ~EventLogSink() override;
  EventLogSink(const EventLogSink&) = delete;
  EventLogSink& operator=(const EventLogSink&) = delete;
  void write(Severity severity, std::string_view line) override;

 private:
  void* source_;  // the event source's handle, or nullptr
};

// Registers the source in the Application log with `exePath`'s message table (an existing
// registration is written again, so that it names this .exe); fails as the registry refuses.
Status registerEventSource(const std::string& exePath);

// Removes the source's registration; a source not registered is no failure.
Status unregisterEventSource();

}  // namespace tll
