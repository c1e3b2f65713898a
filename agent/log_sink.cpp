#include "agent/log_sink.h"

#include <string>

namespace tll {

void printLine(std::FILE* stream, std::string_view line) {
  // One write for the line and its break: the watcher's and the notifier's threads write lines
  // too, and a stream takes each call whole.
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

void ConsoleSink::write(Severity severity, std::string_view line) {
  if (severity != Severity::info) {
    printLine(stderr, line);
  } else if (showInfo_) {
    printLine(stdout, line);
  }
}

void LogSinks::write(Severity severity, std::string_view line) {
  for (LogSink* sink : sinks_) sink->write(severity, line);
}

}  // namespace tll
