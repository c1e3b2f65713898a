#include "service/request_reader.h"

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>
#include <string_view>

namespace tll {

namespace http = boost::beast::http;

// "0\r\n\r\n": a chunked body's last chunk with an empty trailer.
constexpr std::size_t kShortestLastChunk = 5;
using boost::beast::error_code;
using boost::beast::string_view;

// Beast's request grammar with our own record of what was read: only the fields a handler uses
// are kept, and the body goes straight into a string up to its limit. Not eager: each put()
// parses one part (the head, a chunk's line, a piece of the body, the last chunk with its
// trailer), so that the reader can measure the lines of every part that is not body.
class RequestReader::Parser : public http::basic_parser<true> {
 public:
  Parser(RequestHead& head, std::string& body) : head_(head), body_(body) {
    header_limit(static_cast<std::uint32_t>(ServerLimits::kMaxHeaderBytes));
    body_limit(std::numeric_limits<std::uint64_t>::max());  // the body is cut in on_body_impl
  }

  bool tookBody_ = false;  // the last put() took bytes of the body: they are no lines

 private:
  void on_request_impl(http::verb, string_view method, string_view target, int version,
                       error_code&) override {
    head_.method.assign(method.data(), method.size());
    head_.target.assign(target.data(), target.size());
    head_.version = version;
  }

  void on_response_impl(int, string_view, int, error_code& ec) override {
    ec = http::error::bad_version;  // never called for requests
  }

  void on_field_impl(http::field name, string_view, string_view value, error_code&) override {
    if (is_header_done()) return;  // a trailer field: never kept
    auto keepFirst = [&](std::string& into, bool& seen) {
      if (!seen) into.assign(value.data(), value.size());
      seen = true;
    };
    switch (name) {
      case http::field::host:
        return keepFirst(head_.host, hostSeen_);
      case http::field::authorization:
        return keepFirst(head_.authorization, authorizationSeen_);
      case http::field::expect:
        return keepFirst(head_.expect, expectSeen_);
      case http::field::transfer_encoding:
        transferEncoding_ = true;
        return;
      default:
        return;
    }
  }

  // A transfer coding whose last coding is not chunked leaves the body's end unknown: such a
  // request is refused rather than read as one without a body, whose bytes would then be taken
  // for the next request.
  void on_header_impl(error_code& ec) override {
    if (transferEncoding_ && !chunked()) ec = http::error::bad_transfer_encoding;
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  std::size_t on_body_impl(string_view piece, error_code& ec) override { return take(piece, ec); }

  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) override {
    return take(piece, ec);
  }

  void on_finish_impl(error_code&) override {}

  // Takes a piece of the body up to ServerLimits::kMaxBodyBytes; past that the body is cut
  // (body_limit).
  std::size_t take(string_view piece, error_code& ec) {
    tookBody_ = true;
    const std::size_t room = ServerLimits::kMaxBodyBytes - body_.size();
    const std::size_t n = std::min(room, piece.size());
    body_.append(piece.data(), n);
    if (n < piece.size()) ec = http::error::body_limit;
    return n;
  }

  RequestHead& head_;
  std::string& body_;
  bool hostSeen_ = false;
  bool authorizationSeen_ = false;
  bool expectSeen_ = false;
  bool transferEncoding_ = false;
};

RequestReader::RequestReader() { next(); }

RequestReader::~RequestReader() = default;

void RequestReader::next() {
  head_ = RequestHead{};
  body_.clear();
  parser_ = std::make_unique<Parser>(head_, body_);
  headGiven_ = false;
  chunkLineWaits_ = false;
  cut_ = false;
  refused_ = false;
  refusal_ = 0;
  lineStart_ = 0;
  scanned_ = 0;
  buffer_.max_size(limit());
}

// The head and everything before it is held whole until it is parsed; after the head, only an
// unfinished chunk line or the trailer waits in the buffer.
std::size_t RequestReader::limit() const {
  return headGiven_ ? ServerLimits::kMaxTrailerBytes : ServerLimits::kMaxHeaderBytes;
}

boost::asio::mutable_buffer RequestReader::room(std::size_t most) {
  if (refused_) return {};
  const std::size_t cap = limit();
  const std::size_t size = buffer_.size();
  if (size >= cap) return {};
  // As Beast's own reads do: what the capacity holds already, at least 512 bytes, at most
  // `most`, and never beyond the cap.
  const std::size_t free = buffer_.capacity() - size;
  return buffer_.prepare(std::min({std::max<std::size_t>(512, free), most, cap - size}));
}

void RequestReader::received(std::size_t n) { buffer_.commit(n); }

RequestReader::Step RequestReader::refuse(int status) {
  refused_ = true;
  refusal_ = status;
  return Step::refused;
}

RequestReader::Step RequestReader::advance() {
  if (refused_) return Step::refused;
  for (;;) {
    if (!headGiven_ && parser_->is_header_done()) {
      headGiven_ = true;
      head_.keepAlive = parser_->keep_alive();
      buffer_.max_size(limit());
      return Step::head;
    }
    if (headGiven_ && parser_->is_done()) return Step::complete;
    if (headGiven_ && (cut_ || body_.size() == ServerLimits::kMaxBodyBytes)) return Step::bodyCut;
    if (buffer_.size() == 0) return Step::needMore;
    // Beast's parser takes a chunk's line again from its start once more has come, and asserts
    // that a last chunk it began is there whole ("0\r\n\r\n" at least): the line is given
    // back to it only once that much waits.
    if (chunkLineWaits_ && buffer_.size() < kShortestLastChunk) return Step::needMore;

    error_code ec;
    parser_->tookBody_ = false;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    if (!parser_->tookBody_ && !linesFit(used)) {
      return refuse(headGiven_ ? 400 : 431);
    }
    buffer_.consume(used);
    chunkLineWaits_ = headGiven_ && ec == http::error::need_more;
    lineStart_ = used > lineStart_ ? 0 : lineStart_ - used;
    scanned_ = used > scanned_ ? 0 : scanned_ - used;
    if (ec == http::error::body_limit) {
      cut_ = true;
    } else if (ec == http::error::need_more) {
      if (!linesFit(buffer_.size()) || buffer_.size() >= limit()) {
        return refuse(headGiven_ ? 400 : 431);
      }
      if (headGiven_ || !parser_->is_header_done()) return Step::needMore;
    } else if (ec == http::error::header_limit) {
      return refuse(headGiven_ ? 400 : 431);
    } else if (ec) {
      return refuse(400);
    }
  }
}

// Measures the lines among the first `end` bytes waiting that were not measured yet, the
// unfinished one at `end` included: false when one is longer than ServerLimits::kMaxLineBytes.
// It runs when the parser has taken a part that is not body (its lines, up to `end`) and when
// the parser waits for more (every byte waiting), so each byte is looked at once, before its
// line ends.
bool RequestReader::linesFit(std::size_t end) {
  const std::string_view waiting(static_cast<const char*>(buffer_.data().data()), end);
  for (std::size_t lineFeed = waiting.find('\n', scanned_); lineFeed != std::string_view::npos;
       lineFeed = waiting.find('\n', lineFeed + 1)) {
    if (lineFeed - lineStart_ > ServerLimits::kMaxLineBytes) return false;
    lineStart_ = lineFeed + 1;
  }
  scanned_ = std::max(scanned_, end);
  return end <= lineStart_ || end - lineStart_ <= ServerLimits::kMaxLineBytes;
}

RequestReader::Step RequestReader::peerEnded() {
  if (refused_) return Step::refused;
  if (!begun()) return Step::needMore;
  if (!parser_->got_some()) return refuse(400);
  error_code ec;
  parser_->put_eof(ec);
  if (!ec && parser_->is_done()) return Step::complete;
  return refuse(400);
}

std::string RequestReader::takeBody() { return std::move(body_); }

bool RequestReader::begun() const { return buffer_.size() > 0 || parser_->got_some(); }

void RequestReader::release() {
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
}

}  // namespace tll
