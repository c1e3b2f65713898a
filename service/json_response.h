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

// The same two answers without "Access-Control-Allow-Origin", for routes that a page of
// another origin must not read.
HttpResponse sameOriginJsonResponse(int status, const JsonOut& payload);
HttpResponse sameOriginErrorResponse(int status, std::string message);

}  // namespace tll
