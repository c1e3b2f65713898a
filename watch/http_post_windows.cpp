// The Windows transport: WinHTTP, so that https goes through the system's TLS and the request
// through the machine's proxy settings (automatic where the system has it, else the WinHTTP
// default). The calls are synchronous and each has the try's time limit, but a call need not
// end when its limit says (Wine 10 takes about twice the receive time-out, and closing the
// handle does not cut it short there), so they run on a worker the try leaves behind at its
// deadline or a stop, with its request handle closed to ask WinHTTP to end it early. At most
// one worker at a time: one that hangs holds a thread, never one per try.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "util/version.h"
#include "util/wide.h"
#include "util/windows_kit.h"
#include "watch/http_post.h"

namespace tll {
namespace {

using Clock = std::chrono::steady_clock;
using Internet = OwnedHandle<HINTERNET, ::WinHttpCloseHandle>;

// How often a try looks at its deadline and at `cancelled`.
constexpr auto kSlice = std::chrono::milliseconds(25);

// WinHTTP's own error codes have no system sentence; the common ones in words.
std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the host's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "cancelled";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the TLS connection failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the answer is not HTTP";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "the answer's headers are too long";
    default:
      return windowsErrorText(code);
  }
}

Status winHttpStatus(std::string_view step) {
  return Status::Error(step, errorText(::GetLastError()));
}

Internet openSession() {
  const std::wstring agent = L"trading-live-lookup/" + widen(kVersion);
  // Automatic proxy (Windows 8.1 on) follows the machine's settings, scripts included.
  HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return Internet(session);
}

bool setNumber(HINTERNET h, DWORD option, DWORD value) {
  return ::WinHttpSetOption(h, option, &value, sizeof value) != 0;
}

// The request's calls, from sending to the status line; the status code or why there is none.
Result<int> exchange(HINTERNET request, std::string_view body) {
  const DWORD length = static_cast<DWORD>(body.size());
  if (!::WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1),
                            const_cast<char*>(body.data()), length, length, 0)) {
    return winHttpStatus("send");
  }
  if (!::WinHttpReceiveResponse(request, nullptr)) return winHttpStatus("answer");
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return winHttpStatus("answer");
  }
  return static_cast<int>(status);
}

}  // namespace

std::optional<std::string> transportRefusal(const WebhookUrl&) { return std::nullopt; }

namespace {

// One try's calls, shared by the try and the worker that makes them; the worker may outlive a
// try that gave up on it.
struct Exchange {
  WebhookUrl url;
  std::string body;
  PostLimits limits;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool closedByTry = false;  // the try closed `request`; the worker must not again
  HINTERNET request = nullptr;
  Result<int> answer = Status::Error("post", "no answer");
};

// The one worker slot: a try whose predecessor's worker still runs waits for it, within its
// own deadline.
std::mutex slotMutex;
std::condition_variable slotFree;
bool workerRunning = false;

void freeSlot() {
  {
    std::lock_guard<std::mutex> lock(slotMutex);
    workerRunning = false;
  }
  slotFree.notify_all();
}

// Takes the slot; false when the deadline passes or `cancelled` turns true first.
bool takeSlot(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& cancelled) {
  std::unique_lock<std::mutex> lock(slotMutex);
  while (workerRunning) {
    if (cancelled || std::chrono::steady_clock::now() >= deadline) return false;
    slotFree.wait_for(lock, kSlice);
  }
  workerRunning = true;
  return true;
}

Result<int> openAndSend(Exchange& x) {
  Internet session = openSession();
  if (!session) return winHttpStatus("open");
  const int ms = static_cast<int>(std::min<long long>(x.limits.time.count(), 0x7FFFFFFF));
  const DWORD cap = static_cast<DWORD>(std::min<std::size_t>(x.limits.responseBytes, 0x7FFFFFFF));
  if (!::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms)) return winHttpStatus("settings");
  Internet connection(::WinHttpConnect(session.get(), widen(x.url.host).c_str(), x.url.port, 0));
  if (!connection) return winHttpStatus("connect");
  Internet request(::WinHttpOpenRequest(connection.get(), L"POST", widen(x.url.target).c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        x.url.https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return winHttpStatus("request");
  // A 3xx is the answer, never followed.
  if (!setNumber(request.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                 WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
    return winHttpStatus("settings");
  }
  // The answer's headers must fit the cap; its body is never read, and no more of it than the
  // cap is drained when the request closes (where the system has these options).
  setNumber(request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, cap);
  setNumber(request.get(), WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, cap);
  {
    std::lock_guard<std::mutex> lock(x.mutex);
    if (x.closedByTry) return Status::Error("stopped");
    x.request = request.get();
  }
  Result<int> answer = exchange(request.get(), x.body);
  std::lock_guard<std::mutex> lock(x.mutex);
  x.request = nullptr;
  if (x.closedByTry) request.release();  // closed already
  return answer;
}

void work(std::shared_ptr<Exchange> x) {
  Result<int> answer = Status::Error("post", "failed");
  try {
    answer = openAndSend(*x);
  } catch (const std::exception& e) {
    answer = Status::Error("post", e.what());
  }
  freeSlot();
  std::lock_guard<std::mutex> lock(x->mutex);
  x->answer = std::move(answer);
  x->finished = true;
  x->done.notify_all();
}

}  // namespace

Result<int> postJson(const WebhookUrl& url, std::string_view body, const PostLimits& limits,
                     const std::atomic<bool>& cancelled) {
  if (body.size() > (1u << 30)) return Status::Error("post", "the body is too large");
  const auto deadline = Clock::now() + limits.time;
  if (!takeSlot(deadline, cancelled)) {
    if (cancelled) return Status::Error("stopped");
    return Status::Error("post", "the try before this one has not ended");
  }
  auto x = std::make_shared<Exchange>();
  x->url = url;
  x->body = std::string(body);
  x->limits = limits;
  try {
    std::thread(work, x).detach();
  } catch (const std::exception&) {
    freeSlot();
    return Status::Error("post", "no thread for it");
  }
  std::unique_lock<std::mutex> lock(x->mutex);
  while (!x->finished) {
    if (cancelled || Clock::now() >= deadline) {
      x->closedByTry = true;
      if (x->request != nullptr) ::WinHttpCloseHandle(x->request);
      if (cancelled) return Status::Error("stopped");
      return Status::Error("no answer within " + std::to_string(limits.time.count()) + " ms");
    }
    x->done.wait_for(lock, kSlice);
  }
  return x->answer;
}

}  // namespace tll
