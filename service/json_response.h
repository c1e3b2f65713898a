// The one writer of every JSON answer: compact JSON, "Content-Type: application/json" and, unless
// the route must not be read by a page of another origin, "Access-Control-Allow-Origin: *".
#pragma once

#include <string>

#include "service/http_types.h"
#include "util/json_out.h"

namespace tll {

// Who may read the answer from a web page.
enum class Readers {
  anyOrigin,   // "Access-Control-Allow-Origin: *"
  sameOrigin,  // no cross-origin header: the routes that list every account
};

HttpResponse jsonResponse(int status, const JsonOut& payload, Readers readers = Readers::anyOrigin);

// {"error": message} with the given status.
HttpResponse errorResponse(int status, std::string message, Readers readers = Readers::anyOrigin);

}  // namespace tll
