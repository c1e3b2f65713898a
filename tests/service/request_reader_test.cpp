/*
 * Feeds raw HTTP bytes to the request reader and checks the steps it reports, whatever the size of
 * the pieces they arrive in. The helpers build request text, and readAll turns it into a list of
 * step descriptions that a table compares with the expected ones. The last test drives the reader
 * by hand to look at its memory use.
 */
#include "service/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/request_steps.h"

namespace tll {
namespace {

// Besides returning the steps, checks that the reader held no more than a full head plus one piece
// of the largest size used, 65536 bytes. A body over its limit must therefore not pile up in the
// buffer.
std::vector<std::string> readAll(const std::string& input, std::size_t piece) {
  testing::ReadSteps read = testing::readSteps(input, [piece](std::size_t) { return piece; });
  EXPECT_LE(read.mostHeld, ServerLimits::kMaxHeaderBytes + 65536);
  return read.steps;
}

// Adds the blank line that ends the head, so `extra` must bring the line ends of its own fields.
std::string get(const std::string& extra = "") {
  return "GET /health HTTP/1.1\r\nHost: a\r\n" + extra + "\r\n";
}

// The chunks are appended as they stand; a complete body needs its own zero chunk and final blank
// line.
std::string chunkedPost(const std::string& chunks) {
  return "POST /lookup HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> steps;
};

TEST(RequestReader, EveryShapeGivesTheSameStepsInAnySplit) {
  const std::string longLine(ServerLimits::kMaxLineBytes + 10, 'x');
  // Each field takes 1002 bytes (10 + 990 + 2), repeated until the total passes the head's limit.
  std::string manyFields;
  while (manyFields.size() <= ServerLimits::kMaxHeaderBytes) manyFields += "X-Filler: " + std::string(990, 'f') + "\r\n";
  // One hundred bytes too many: the declared length is 1048676 and the reader is expected to cut
  // at 1048576.
  const std::string bigBody(ServerLimits::kMaxBodyBytes + 100, 'b');
  // Where the fault lies shapes the steps. A bad head is refused with no head step before it,
  // using 431 for size and 400 for form. A bad chunk or trailer is found after the head was
  // reported, so "refused 400" follows it. An oversized body is cut, not refused.
  const std::vector<Case> cases = {
      {"two pipelined requests",
       get() + "GET /x?y=1 HTTP/1.0\r\n\r\n",
       {"head GET /health host=a keep", "body 0 ", "head GET /x?y=1 host= close", "body 0 "}},
      {"a body by length",
       "POST /lookup HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
       {"head POST /lookup host=a keep", "body 5 hello"}},
      {"chunks with extensions and a trailer",
       chunkedPost("3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n"),
       {"head POST /lookup host=a keep", "body 5 abcde"}},
      {"the first Host is the one kept",
       "GET / HTTP/1.1\r\nHost: one\r\nHost: two\r\n\r\n",
       {"head GET / host=one keep", "body 0 "}},
      {"a chunk line without end",
       chunkedPost("5;x=" + longLine),
       {"head POST /lookup host=a keep", "refused 400"}},
      {"a trailer without end",
       chunkedPost("0\r\n" + std::string(ServerLimits::kMaxTrailerBytes + 10, 'y')),
       {"head POST /lookup host=a keep", "refused 400"}},
      {"a trailer of many short fields",
       [] {
         // Fields of 107 bytes are added until their sum passes the limit, so the limit has to
         // count the trailer as a whole and not line by line.
         std::string t = "0\r\n";
         while (t.size() <= ServerLimits::kMaxTrailerBytes) t += "X-T: " + std::string(100, 't') + "\r\n";
         return chunkedPost(t + "\r\n");
       }(),
       {"head POST /lookup host=a keep", "refused 400"}},
      {"a header line too long in a whole head", get("X-Big: " + longLine + "\r\n"),
       {"refused 431"}},
      {"a header line too long, the head never ending", get("X-Big: " + longLine).substr(0, 40000),
       {"refused 431"}},
      {"a short value padded past a line's limit", get("X-Pad:" + std::string(ServerLimits::kMaxLineBytes, ' ') + "v\r\n"),
       {"refused 431"}},
      {"a chunk size padded with zeros past a line's limit",
       chunkedPost(std::string(ServerLimits::kMaxLineBytes, '0') + "3\r\nabc\r\n0\r\n\r\n"),
       {"head POST /lookup host=a keep", "refused 400"}},
      {"a request line too long", "GET /" + longLine + " HTTP/1.1\r\n\r\n", {"refused 431"}},
      {"a head of short lines over its limit", get(manyFields), {"refused 431"}},
      {"a last coding other than chunked", get("Transfer-Encoding: xchunked\r\n") + "5\r\nhello",
       {"refused 400"}},
      {"chunked followed by another coding", get("Transfer-Encoding: chunked, identity\r\n"),
       {"refused 400"}},
      {"chunked twice", get("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
       {"refused 400"}},
      {"a coding before chunked", get("Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n",
       {"head GET /health host=a keep", "body 0 "}},
      {"a length and a coding", get("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"),
       {"refused 400"}},
      {"a body beyond its limit",
       "POST /lookup HTTP/1.1\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" +
           bigBody,
       {"head POST /lookup host= keep", "cut 1048576 bbbbbbbbbbbbbbbb"}},
      {"a head cut off by the end of the stream", "GET / HTTP/1.1\r\nHost:", {"refused 400"}},
      {"a bad chunk size", chunkedPost("zz\r\n"), {"head POST /lookup host=a keep", "refused 400"}},
  };
  for (const Case& c : cases) {
    // Single bytes split every line end and token, 13 cuts at shifting places, and 65536 delivers
    // the smaller inputs whole.
    for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{65536}}) {
      // The oversized body would take over a million single-byte reads; it is still run with the
      // larger pieces.
      if (piece == 1 && c.input.size() > 200000) continue;
      EXPECT_EQ(readAll(c.input, piece), c.steps) << c.name << ", pieces of " << piece;
    }
  }
}

// A head arrives a byte at a time and stays small: a slow client costs what it sent.
TEST(RequestReader, HoldsWhatArrivedNotWhatMayCome) {
  RequestReader reader;
  const std::string start = "GET / HTTP/1.1\r\nX-Slow: ";
  for (char c : start) {
    // The order matters: ask for room, write into it, report the count with received, then
    // advance.
    auto room = reader.room(1);
    *static_cast<char*>(room.data()) = c;
    reader.received(1);
    ASSERT_EQ(reader.advance(), RequestReader::Step::needMore);
  }
  // Only 24 bytes were sent, so the buffer must not have been sized for the largest head allowed.
  EXPECT_LE(reader.capacity(), 1024u);
  EXPECT_TRUE(reader.begun());
}

}  // namespace
}  // namespace tll
