// The one writer of every JSON answer: compact JSON, "Content-Type: application/json" and
// "Access-Control-Allow-Origin: *".
#pragma once

#include <string>

#include "service/http_types.h"
#include "util/json_out.h"

namespace tll {

HttpResponse jsonResponse(int status, const JsonOut& payload);

// {"error": message} with the given status.
HttpResponse errorResponse(int status, std::string message);

}  // namespace tll
