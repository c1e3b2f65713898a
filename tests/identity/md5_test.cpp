/*
 * Compares MD5 digests in upper-case hexadecimal with known values, from published samples and for
 * lengths at which the padding changes shape.
 */
#include "identity/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace tll {
namespace {

TEST(Md5, MatchesKnownDigests) {
  struct Case {
    std::string data;
    const char* digest;
  };
  // MD5 works on 64-byte blocks and appends one marker byte and an 8-byte length. 55 bytes just
  // fit one block (55 + 1 + 8 = 64), while 56 need a second; 119 and 120 repeat this one block
  // later.
  const Case cases[] = {
      // RFC 1321, appendix A.5.
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {std::string(80, '0').replace(0, 80,
                                    "1234567890123456789012345678901234567890"
                                    "1234567890123456789012345678901234567890"),
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      // Lengths around the padding boundaries (md5sum).
      {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
      {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
      {std::string(63, 'a'), "B06521F39153D618550606BE297466D5"},
      {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
      {std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435"},
      {std::string(119, 'a'), "8A7BD0732ED6A28CE75F6DABC90E1613"},
      {std::string(120, 'a'), "5F61C0CCAD4CAC44C75FF505E1F1E537"},
  };
  // The length is enough to identify a failing row, as the inputs differ in it.
  for (const auto& c : cases) EXPECT_EQ(md5HexUpper(c.data), c.digest) << c.data.size();
}

}  // namespace
}  // namespace tll
