// Reads HTTP/1.1 requests from the bytes of one connection as they arrive, every part within a
// byte limit of its own. The connection hands it what the socket gave, asks what that made, and
// answers; no socket, no clock, no exception out. The buffer of bytes read but not yet parsed
// never holds more than the largest limit, so what a peer can make the connection hold is
// bounded by construction.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "service/http_types.h"
#include "service/server_limits.h"

namespace tll {

// The head's parts a handler uses, as sent.
struct RequestHead {
  std::string method;  // case kept
  std::string target;
  std::string host;           // the first Host field; empty when absent
  std::string authorization;  // the first Authorization field; empty when absent
  std::string expect;         // the first Expect field
  int version = 11;           // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool keepAlive = false;     // the connection may carry another request after this one
};

class RequestReader {
 public:
  enum class Step {
    needMore,  // nothing new until more bytes arrive
    head,      // the head is read: head() holds it; the body (if any) follows
    complete,  // the request is read whole, its body with it
    bodyCut,   // the body reached ServerLimits::kMaxBodyBytes with more to come: the rest is
               // not read
    refused,   // the bytes cannot be a request within the limits: answer refusal() and close
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Begins the next request. Bytes read beyond the previous one (pipelined) stay.
  void next();

  // Where the next read from the peer goes: at most `most` bytes, within the buffer's limit.
  // Empty only when advance() has refused the request.
  boost::asio::mutable_buffer room(std::size_t most = 65536);
  // `n` bytes were written into the room.
  void received(std::size_t n);
  // Parses what has arrived. `head` comes once per request, before the body is read.
  Step advance();
  // The peer ended its side: what the request in hand makes of that (refused with 400 when a
  // request had begun and is not whole; needMore when nothing of one had arrived).
  Step peerEnded();

  // The status a refusal is answered with: 431 for a head beyond its limits, 400 otherwise.
  int refusal() const { return refusal_; }
  const RequestHead& head() const { return head_; }
  // The body read so far; empties the reader's copy.
  std::string takeBody();
  // True once a byte of the request in hand has arrived (parsed or waiting).
  bool begun() const;
  // True once the head of the request in hand has been given (Step::head): a refusal after it
  // is about the body.
  bool headRead() const { return headGiven_; }
  // Bytes read beyond what was parsed.
  std::size_t buffered() const { return buffer_.size(); }
  // Gives the buffer's memory back; for a connection at rest with nothing buffered.
  void release();
  // The buffer's capacity: what the reader holds of the peer's bytes at most.
  std::size_t capacity() const { return buffer_.capacity(); }

 private:
  class Parser;
  Step refuse(int status);
  bool linesFit(std::size_t end);
  std::size_t limit() const;

  std::unique_ptr<Parser> parser_;
  boost::beast::flat_buffer buffer_;
  RequestHead head_;
  std::string body_;
  std::size_t lineStart_ = 0;  // where the line being measured begins in the buffer
  std::size_t scanned_ = 0;    // the buffer's bytes already measured for line ends
  int refusal_ = 0;
  bool headGiven_ = false;
  bool chunkLineWaits_ = false;  // a chunk's line waits for more after the head
  bool cut_ = false;             // the body reached its limit with more of it waiting
  bool refused_ = false;
};

}  // namespace tll
