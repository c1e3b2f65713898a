/*
 * Builds JSON answers: errorResponse wraps its message in a one-member map and passes it to
 * jsonResponse, so errors and results get their headers in one place.
 */
#include "service/json_response.h"

namespace tll {

HttpResponse jsonResponse(int status, const JsonOut& payload, Readers readers) {
  HttpResponse res;
  res.status = status;
  res.setHeader("Content-Type", "application/json");
  if (readers == Readers::anyOrigin) res.setHeader("Access-Control-Allow-Origin", "*");
  res.body = encodeJson(payload);
  return res;
}

HttpResponse errorResponse(int status, std::string message, Readers readers) {
  return jsonResponse(status, JsonOut::map({{"error", JsonOut(std::move(message))}}), readers);
}

}  // namespace tll
