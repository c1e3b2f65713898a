// Entry point: configuration from the environment, the two start-up lines, then serving until
// the listener fails.
#include <cstdio>

#include "service/app.h"
#include "service/http_server.h"

int main() {
  const tll::app service = tll::makeApp();
  if (service.settingError) {
    std::fprintf(stderr, "server error: %s\n", service.settingError->c_str());
    std::fflush(stderr);
    return 1;
  }
  const tll::Handler handler = tll::buildHandler(service);

  std::printf("Trading live lookup running on http://127.0.0.1:%s\n", service.port.c_str());
  std::printf("Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.\n");
  std::fflush(stdout);

  std::string error = tll::serveHttp(service.host, service.port, handler);
  std::fprintf(stderr, "server error: %s\n", error.c_str());
  std::fflush(stderr);
  return 1;
}
