// The browser page, embedded into the executable at build time from service/page/index.html.
#pragma once

#include <string_view>

namespace tll {
extern const std::string_view htmlPage;
}
