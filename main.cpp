// Entry point: configuration from the environment, the two start-up lines, then serving until
// the listener fails.
#include <cstdio>

#include "service/app.h"
#include "service/http_server.h"
#include "service/settings.h"

namespace {

int fail(const std::string& error) {
  std::fprintf(stderr, "server error: %s\n", error.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int main() {
  tll::app service = tll::makeApp();
  std::string settingsError;
  const tll::ServiceSettings settings = tll::readSettings(settingsError);
  service.discovery.toolTimeout = settings.toolTimeout;
  if (settingsError.empty()) settingsError = service.settingError.value_or("");
  tll::Responder routes = tll::buildRoutes(service);

  std::printf("Trading live lookup running on http://127.0.0.1:%s\n", service.port.c_str());
  std::printf("Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.\n");
  std::fflush(stdout);
  if (!settingsError.empty()) return fail(settingsError);

  std::string error =
      tll::serveHttp(service.host, service.port, std::move(routes), settings.server);
  return error.empty() ? 0 : fail(error);
}
