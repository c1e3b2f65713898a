#include "agent/log_sink.h"

#include <string>

namespace tll {

void printLine(std::FILE* stream, std::string_view line) {
  std::fputs(std::string(line).c_str(), stream);
  std::fputc('\n', stream);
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
