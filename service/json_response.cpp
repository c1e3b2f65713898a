#include "service/json_response.h"

namespace tll {

HttpResponse jsonResponse(int status, const JsonOut& payload) {
  HttpResponse res;
  res.status = status;
  res.setHeader("Content-Type", "application/json");
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.body = encodeJson(payload);
  return res;
}

HttpResponse errorResponse(int status, std::string message) {
  return jsonResponse(status, JsonOut::map({{"error", JsonOut(std::move(message))}}));
}

HttpResponse sameOriginJsonResponse(int status, const JsonOut& payload) {
  HttpResponse res;
  res.status = status;
  res.setHeader("Content-Type", "application/json");
  res.body = encodeJson(payload);
  return res;
}

HttpResponse sameOriginErrorResponse(int status, std::string message) {
  return sameOriginJsonResponse(status, JsonOut::map({{"error", JsonOut(std::move(message))}}));
}

}  // namespace tll
