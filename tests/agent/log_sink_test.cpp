#include "agent/log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tll {
namespace {

// The console run shows every line; the service's console only what went wrong. Warnings and
// errors go to standard error, never to standard output (a pipe the start lines are read from).
TEST(ConsoleSink, InfoToStandardOutputWhenShownFailuresToStandardErrorAlways) {
  for (bool showInfo : {true, false}) {
    ConsoleSink console(showInfo);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console.write(Severity::info, "running");
    console.write(Severity::warning, "capped");
    console.write(Severity::error, "server error: x");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, showInfo ? "running\n" : "") << showInfo;
    EXPECT_EQ(err, "capped\nserver error: x\n") << showInfo;
  }
}

class Recorder final : public LogSink {
 public:
  void write(Severity severity, std::string_view line) override {
    lines.push_back(std::to_string(static_cast<int>(severity)) + " " + std::string(line));
  }
  std::vector<std::string> lines;
};

TEST(LogSinks, EachLineToEverySinkOnce) {
  Recorder a;
  Recorder b;
  LogSinks both({&a, &b});
  both.write(Severity::info, "one");
  both.write(Severity::error, "two");
  const std::vector<std::string> want = {"0 one", "2 two"};
  EXPECT_EQ(a.lines, want);
  EXPECT_EQ(b.lines, want);
}

}  // namespace
}  // namespace tll
