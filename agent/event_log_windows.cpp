/*
 * Sends a run's lines to the Windows event log and keeps the registry key that describes their
 * source. The sink opens the source once, at construction, holds the handle until destruction, and
 * turns each write into one event whose type and message id follow the severity. Registering and
 * unregistering touch only the registry, and both build the key from the same service name the
 * sink opens, so the three always mean one source.
 */
#include "agent/event_log_windows.h"

#include <windows.h>

#include "agent/service_commands_windows.h"
#include "agent/service_definition.h"
#include "event_messages.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {
namespace {

// Where the Application log's sources are registered.
constexpr wchar_t kSourcesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// The longest string ReportEvent takes; a longer line is cut there.
constexpr std::size_t kEventTextLimit = 31839;

// The event types the message table has messages for: error, warning and information.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

std::wstring sourceKey() { return kSourcesKey + serviceNameW(); }

}  // namespace

EventLogSink::EventLogSink() : source_(::RegisterEventSourceW(nullptr, serviceNameW().c_str())) {}

EventLogSink::~EventLogSink() {
  if (source_ != nullptr) ::DeregisterEventSource(source_);
}

void EventLogSink::write(Severity severity, std::string_view line) {
  if (source_ == nullptr) return;
  WORD type = EVENTLOG_INFORMATION_TYPE;
  DWORD id = TLL_EVENT_INFO;
  if (severity == Severity::warning) {
    type = EVENTLOG_WARNING_TYPE;
    id = TLL_EVENT_WARNING;
  } else if (severity == Severity::error) {
    type = EVENTLOG_ERROR_TYPE;
    id = TLL_EVENT_ERROR;
  }
  std::wstring text = widen(line.substr(0, kEventTextLimit));
  // One insertion string and no raw data, hence the 1 and the 0 in the call. The array only points
  // into `text`, which must live until the call returns.
  const wchar_t* strings[] = {text.c_str()};
  ::ReportEventW(source_, type, 0, id, nullptr, 1, 0, strings, nullptr);
}

Status registerEventSource(const std::string& exePath) {
  const std::string what =
      "the event log source " + std::string(kServiceName) + " cannot be registered";
  HKEY opened = nullptr;
  LSTATUS error = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, sourceKey().c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (error != ERROR_SUCCESS) return serviceCallFailed(what, static_cast<DWORD>(error));
  const std::wstring file = widen(exePath);
  // The size is in bytes and counts the terminating null: a path of 10 wide characters is written
  // as (10 + 1) * 2 = 22 bytes.
  error = ::RegSetValueExW(opened, L"EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(file.c_str()),
                           static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  // The second value is tried only after the first succeeded, so `error` keeps the first failure,
  // and the key is closed before either outcome returns.
  if (error == ERROR_SUCCESS) {
    error =
        ::RegSetValueExW(opened, L"TypesSupported", 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&kTypesSupported), sizeof kTypesSupported);
  }
  ::RegCloseKey(opened);
  if (error != ERROR_SUCCESS) return serviceCallFailed(what, static_cast<DWORD>(error));
  return Status::Ok();
}

Status unregisterEventSource() {
  const LSTATUS error = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, sourceKey().c_str());
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) return Status::Ok();
  return serviceCallFailed(
      "the event log source " + std::string(kServiceName) + " cannot be removed",
      static_cast<DWORD>(error));
}

}  // namespace tll
