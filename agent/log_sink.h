// Where the lines of a run go: the console, the service's log file and, in time, the Windows
// event log. A run writes each line once, to one sink, with how much it matters; each sink
// decides whether and where it shows. Nothing is written per request.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace tll {

// One line on `stream` with its line break, flushed at once: standard output to a pipe or a file
// is fully buffered, and the start lines must show while the program runs.
void printLine(std::FILE* stream, std::string_view line);

enum class Severity {
  info,     // the start and stop lines
  warning,  // a setting lowered to what the system allows
  error,    // serving failed, or could not begin
};

// Takes the lines of a run. Thread-safe; a line that cannot be written is dropped: logging never
// stops the program.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(Severity severity, std::string_view line) = 0;
};

// The console: warnings and errors on standard error always, the other lines on standard output
// only when `showInfo` (a console run: the service has nobody to show them to).
class ConsoleSink final : public LogSink {
 public:
  explicit ConsoleSink(bool showInfo) : showInfo_(showInfo) {}
  void write(Severity severity, std::string_view line) override;

 private:
  bool showInfo_;
};

// Every line to each of `sinks` in turn. The sinks must outlive it.
class LogSinks final : public LogSink {
 public:
  explicit LogSinks(std::vector<LogSink*> sinks) : sinks_(std::move(sinks)) {}
  void write(Severity severity, std::string_view line) override;

 private:
  std::vector<LogSink*> sinks_;
};

}  // namespace tll
