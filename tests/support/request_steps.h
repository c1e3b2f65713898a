// What a RequestReader makes of a byte stream fed in pieces, as a connection feeds it: one line
// per step (a head, a whole body, a cut body, a refusal), the next request begun after each
// whole one, and the end of the stream told when the bytes run out. Shared by the unit tests
// and the fuzz target, which compare the steps of one stream split in different ways.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/request_reader.h"

namespace tll::testing {

struct ReadSteps {
  std::vector<std::string> steps;
  std::size_t mostHeld = 0;  // the reader's largest buffer along the way
};

// `piece(i)` is the most the i-th read may bring.
inline ReadSteps readSteps(std::string_view input, const std::function<std::size_t(std::size_t)>& piece) {
  RequestReader reader;
  ReadSteps out;
  std::size_t at = 0;
  for (std::size_t reads = 0;;) {
    const RequestReader::Step step = reader.advance();
    out.mostHeld = std::max(out.mostHeld, reader.capacity());
    switch (step) {
      case RequestReader::Step::needMore: {
        if (at == input.size()) {
          if (reader.peerEnded() == RequestReader::Step::refused)
            out.steps.push_back("refused " + std::to_string(reader.refusal()));
          return out;
        }
        auto room = reader.room(std::max<std::size_t>(1, piece(reads++)));
        if (room.size() == 0) {
          out.steps.push_back("no room");
          return out;
        }
        const std::size_t n = std::min(room.size(), input.size() - at);
        std::memcpy(room.data(), input.data() + at, n);
        reader.received(n);
        at += n;
        continue;
      }
      case RequestReader::Step::head: {
        const RequestHead& h = reader.head();
        out.steps.push_back("head " + h.method + " " + h.target + " host=" + h.host +
                            (h.keepAlive ? " keep" : " close"));
        continue;
      }
      case RequestReader::Step::complete:
      case RequestReader::Step::bodyCut: {
        const std::string body = reader.takeBody();
        const bool whole = step == RequestReader::Step::complete;
        out.steps.push_back(std::string(whole ? "body " : "cut ") + std::to_string(body.size()) +
                            " " + body.substr(0, 16));
        if (!whole) return out;
        reader.next();
        continue;
      }
      case RequestReader::Step::refused:
        out.steps.push_back("refused " + std::to_string(reader.refusal()));
        return out;
    }
  }
}

}  // namespace tll::testing
