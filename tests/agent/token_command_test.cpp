/*
 * Checks the texts that go with a new token: its bytes as hex, and the instructions for handing
 * its file to the service and to Prometheus.
 */
#include "agent/token_command.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

TEST(TokenCommand, WritesBytesAsLowerCaseHex) {
  EXPECT_EQ(lowerHex(""), "");
  // The explicit length keeps the leading NUL, which would otherwise end the string; bytes from
  // 0x80 up must still give two digits each.
  EXPECT_EQ(lowerHex(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  // At two digits a byte, this also fixes kTokenBytes at 32.
  EXPECT_EQ(lowerHex(std::string(kTokenBytes, '\xee')).size(), 64u);
}

TEST(TokenCommand, PrintsTheScrapeConfigurationForTheFile) {
  EXPECT_EQ(tokenInstructions("/etc/tll/scrape.token", "its owner"),
            "A new token is in /etc/tll/scrape.token (readable by its owner only).\n"
            "Start the service with it: --token-file /etc/tll/scrape.token (or "
            "TOKEN_FILE=/etc/tll/scrape.token).\n"
            "Copy the file to the Prometheus server beside prometheus.yml as "
            "trading-live-lookup.token,\n"
            "readable by Prometheus only; the shipped prometheus.yml's scrape job sends it:\n"
            "    authorization:\n"
            "      type: Bearer\n"
            "      credentials_file: trading-live-lookup.token\n");
}

}  // namespace
}  // namespace tll
