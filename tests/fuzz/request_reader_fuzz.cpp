// A connection's reading: any bytes, split into reads in any way, through the RequestReader.
// The split must not change what is read (the same heads, bodies and refusals), and the reader
// never holds more than its largest limit, whatever the bytes.
#include <cstdint>
#include <string_view>

#include "service/request_reader.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/request_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  if (size < 2) return 0;
  // The first two bytes choose the split; the rest is the stream.
  const unsigned seed = data[0] | (data[1] << 8);
  const std::string_view stream = fuzz::asText(data + 2, size - 2);

  const testing::ReadSteps whole = testing::readSteps(stream, [](std::size_t) { return 65536; });
  const testing::ReadSteps split = testing::readSteps(stream, [seed](std::size_t i) {
    return 1 + (seed * 2654435761u + i * 40503u) % ((seed & 0x300) ? 4096 : 7);
  });
  FUZZ_CHECK(whole.steps == split.steps);
  for (const auto* read : {&whole, &split}) {
    FUZZ_CHECK(read->mostHeld <= ServerLimits::kMaxHeaderBytes + 65536);
    for (const auto& step : read->steps) FUZZ_CHECK(step != "no room");
  }
  return 0;
}
