/*
 * Pins the text of the PowerShell query for one process, the parsing of its JSON output, and the
 * run that joins the two. Parsing is tested directly on strings; the run goes through FakeTools,
 * which supplies canned output for powershell and records the arguments it was called with. Output
 * that cannot be used and a tool that is absent both end in empty fields, not in an error.
 */
#include "discovery/process_query.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "tests/support/fake_tools.h"

namespace tll {
namespace {

constexpr std::chrono::milliseconds kToolTime = std::chrono::seconds(30);

using testing::FakeTools;

TEST(ProcessQuery, ScriptNamesThePid) {
  EXPECT_EQ(processQueryScript(4242),
            "$p=Get-CimInstance Win32_Process -Filter \"ProcessId=4242\"; "
            "if($p){$p | Select-Object CommandLine,ExecutablePath | ConvertTo-Json -Compress}");
}

// An exact CommandLine key beats a differently cased one in either order; with only folded keys
// the last wins, so "one" followed by "two" gives "two". Of an array only the first element
// supplies values, yet a wrong type in a later element still empties the whole result, as with 5
// in the second object.
TEST(ProcessQuery, ReadsObjectsArraysAndNothingElse) {
  struct Case {
    std::string output;
    std::string commandLine;
    std::string executablePath;
  };
  const Case cases[] = {
      {R"({"CommandLine":"\"C:\\MT\\terminal.exe\" /portable","ExecutablePath":"C:\\MT\\terminal.exe"})",
       R"("C:\MT\terminal.exe" /portable)", R"(C:\MT\terminal.exe)"},
      {"\r\n  {\"CommandLine\":\"a\",\"ExecutablePath\":\"b\"}\r\n", "a", "b"},
      {R"([{"CommandLine":"first"},{"CommandLine":"second","ExecutablePath":"x"}])", "first", ""},
      {R"({"commandline":"x","EXECUTABLEPATH":"y"})", "x", "y"},
      {R"({"commandline":"folded","CommandLine":"exact"})", "exact", ""},
      {R"({"CommandLine":"exact","commandLINE":"folded"})", "exact", ""},
      {R"({"commandline":"one","COMMANDLINE":"two"})", "two", ""},
      {R"({"CommandLine":null,"ExecutablePath":"p"})", "", "p"},
      {R"({"Other":[1,2],"CommandLine":"a"})", "a", ""},
      {"{\"CommandLine\":\"a\xFF"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {R"([null,{"CommandLine":"b"}])", "", ""},
      // Nothing usable: empty details.
      {"", "", ""},
      {" \r\n\t", "", ""},
      {"null", "", ""},
      {"[]", "", ""},
      {R"("text")", "", ""},
      {"[1]", "", ""},
      {R"({"CommandLine":5,"ExecutablePath":"p"})", "", ""},
      {R"({"CommandLine":"a","commandline":true})", "", ""},
      {R"([{"CommandLine":"a"},{"CommandLine":5}])", "", ""},
      {R"({"CommandLine":"a"} trailing)", "", ""},
      {"Get-CimInstance : Access denied", "", ""},
  };
  for (const auto& c : cases) {
    windowsProcessMeta meta = parseProcessDetails(c.output);
    EXPECT_EQ(meta.CommandLine, c.commandLine) << c.output;
    EXPECT_EQ(meta.ExecutablePath, c.executablePath) << c.output;
  }
}

TEST(WindowsProcessDetails, RunsPowerShellWithThreeArguments) {
  FakeTools tools({"powershell"});
  tools.output("powershell",
               R"({"CommandLine":"t.exe /datapath:/srv/x","ExecutablePath":"/opt/t.exe"})", 0, 77);
  windowsProcessMeta meta = windowsProcessDetails(77, kToolTime);
  EXPECT_EQ(meta.CommandLine, "t.exe /datapath:/srv/x");
  EXPECT_EQ(meta.ExecutablePath, "/opt/t.exe");
  // The whole script must arrive as one argument; the comparison also proves that there was
  // exactly one run.
  EXPECT_EQ(
      tools.calls("powershell"),
      (std::vector<std::vector<std::string>>{{"-NoProfile", "-Command", processQueryScript(77)}}));
}

TEST(WindowsProcessDetails, GivesEmptyDetailsWithoutTheTool) {
  FakeTools none({});
  windowsProcessMeta meta = windowsProcessDetails(77, kToolTime);
  EXPECT_EQ(meta.CommandLine, "");
  EXPECT_EQ(meta.ExecutablePath, "");
}

}  // namespace
}  // namespace tll
