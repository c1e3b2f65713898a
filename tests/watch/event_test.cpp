/*
 * Pins the JSON form of an event: the exact text written, the way back, and the records that are
 * refused. The tests build events by hand, pass them through eventJson and encodeJson, and use
 * parseJson and eventFromJson for the return, so a change to member names or order shows up here.
 */
#include "watch/event.h"

#include <gtest/gtest.h>

#include "util/json_value.h"

namespace tll {
namespace {

// A lost connection as it looks afterwards: the subject has no host, port or access point, and
// previous has them all.
Event disconnection() {
  Event e;
  e.id = 7;
  e.time = "2026-12-15T09:15:02.114+04:00";
  e.kind = std::string(event_kind::disconnected);
  e.pid = 4312;
  e.processName = "terminal64.exe";
  e.subject.account = "12345678";
  e.subject.server = "Broker-Live";
  e.previous = EventSubject{"12345678", "Broker-Live", "203.0.113.7", 443, "Access Point EU 2"};
  e.text = "Terminal 4312 (account 12345678) lost its connection to 203.0.113.7:443 (Broker-Live).";
  return e;
}

TEST(EventJson, WritesEveryMemberInOrderWithNullForWhatIsUnknown) {
  EXPECT_EQ(encodeJson(eventJson(disconnection())),
            R"({"id":7,"time":"2026-12-15T09:15:02.114+04:00","kind":"disconnected","pid":4312,)"
            R"("process_name":"terminal64.exe","account":"12345678","server":"Broker-Live",)"
            R"("host":null,"port":null,"access_point":null,"previous":{"account":"12345678",)"
            R"("server":"Broker-Live","host":"203.0.113.7","port":443,)"
            R"("access_point":"Access Point EU 2"},"text":"Terminal 4312 (account 12345678) lost )"
            R"(its connection to 203.0.113.7:443 (Broker-Live)."})");
  // The barest event, with no terminal: its unset members are written as null and not left out.
  Event started;
  started.id = 1;
  started.time = "t";
  started.kind = "watch_started";
  started.text = "Watching 0 terminals.";
  EXPECT_EQ(encodeJson(eventJson(started)),
            R"({"id":1,"time":"t","kind":"watch_started","pid":null,"process_name":null,)"
            R"("account":null,"server":null,"host":null,"port":null,"access_point":null,)"
            R"("previous":null,"text":"Watching 0 terminals."})");
}

TEST(EventJson, ReadsBackWhatItWrote) {
  const Event e = disconnection();
  auto value = parseJson(encodeJson(eventJson(e)));
  ASSERT_TRUE(value);
  auto back = eventFromJson(*value);
  ASSERT_TRUE(back);
  // Comparing the written forms spares a member-by-member check of the two events.
  EXPECT_EQ(encodeJson(eventJson(*back)), encodeJson(eventJson(e)));
}

TEST(EventJson, RefusesWhatIsNoEventRecord) {
  // Apart from the empty array, each record has a single flaw, so it shows which rule refused it.
  for (const char* text : {
           R"([])",
           R"({"time":"t","kind":"k","text":"x"})",              // no id
           R"({"id":0,"time":"t","kind":"k","text":"x"})",       // id not above 0
           R"({"id":1.5,"time":"t","kind":"k","text":"x"})",     // not whole
           R"({"id":"1","time":"t","kind":"k","text":"x"})",     // not a number
           R"({"id":1,"kind":"k","text":"x"})",                  // no time
           R"({"id":1,"time":"t","kind":"","text":"x"})",        // empty kind
           R"({"id":1,"time":"t","kind":"k"})",                  // no text
       }) {
    auto value = parseJson(text);
    // The text must be valid JSON first, so that the refusal below comes from eventFromJson and
    // not from the parser.
    ASSERT_TRUE(value) << text;
    EXPECT_FALSE(eventFromJson(*value)) << text;
  }
}

}  // namespace
}  // namespace tll
