// The POST body of a lookup: any bytes through decodeLookupRequest and parseBoolAny. A body that
// is read must agree with the JSON reader, and its texts must survive being written and read
// again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/lookup_intake.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/json_out.h"
#include "util/json_value.h"

namespace tll {
namespace {

// What the flags may hold: never null (null clears a flag), never a number beyond the double
// range (such a body is refused).
void checkFlag(const std::optional<JsonValue>& flag) {
  if (!flag) {
    FUZZ_CHECK(parseBoolAny(flag, true) && !parseBoolAny(flag, false));
    return;
  }
  FUZZ_CHECK(!flag->isNull() && flag->kind != JsonValue::Kind::numberOutOfRange);
  const bool withTrue = parseBoolAny(flag, true);
  const bool withFalse = parseBoolAny(flag, false);
  switch (flag->kind) {
    case JsonValue::Kind::boolean:
      FUZZ_CHECK(withTrue == flag->boolean && withFalse == flag->boolean);
      break;
    case JsonValue::Kind::number:
      FUZZ_CHECK(withTrue == (flag->number != 0) && withFalse == withTrue);
      break;
    case JsonValue::Kind::string:
      FUZZ_CHECK(withTrue == parseBool(flag->text, true));
      FUZZ_CHECK(withFalse == parseBool(flag->text, false));
      break;
    default:  // arrays and objects say nothing
      FUZZ_CHECK(withTrue && !withFalse);
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view body = fuzz::asText(data, size);

  std::optional<lookupRequest> req = decodeLookupRequest(body);
  std::optional<JsonValue> doc = parseJson(body);
  if (!req) {
    // A refused body is either no JSON document or one that is neither an object nor null, or
    // gives a member a kind it cannot take.
    FUZZ_CHECK(!doc || !doc->isNull());
    return 0;
  }
  FUZZ_CHECK(doc && (doc->isNull() || doc->kind == JsonValue::Kind::object));
  checkFlag(req->Autodiscover);
  checkFlag(req->StrictAccountMatch);
  // Texts come from the JSON reader: strict UTF-8 always.
  for (const std::string* text : {&req->Account, &req->Platform, &req->ProcessName}) {
    FUZZ_CHECK(fuzz::strictUtf8(*text));
  }

  // Written back with the exact member names, the texts read the same.
  JsonOut again = JsonOut::record({{"account", req->Account},
                                   {"platform", req->Platform},
                                   {"process_name", req->ProcessName},
                                   {"autodiscover", JsonOut::null()},
                                   {"strict_account_match", true}});
  std::optional<lookupRequest> back = decodeLookupRequest(encodeJson(again));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->Account == req->Account);
  FUZZ_CHECK(back->Platform == req->Platform);
  FUZZ_CHECK(back->ProcessName == req->ProcessName);
  FUZZ_CHECK(!back->Autodiscover.has_value());
  FUZZ_CHECK(back->StrictAccountMatch && back->StrictAccountMatch->kind == JsonValue::Kind::boolean);
  return 0;
}
