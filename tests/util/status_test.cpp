/*
 * Checks how a failure's text is built and carried upward: half fails on odd numbers, quarter
 * hands that failure on, and the test compares the joined text.
 */
#include "util/status.h"

#include <gtest/gtest.h>

#include <string>

namespace tll {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return Status::Error("half of " + std::to_string(n), "odd");
  return n / 2;
}

Status quarter(int n, int& out) {
  Result<int> h = half(n);
  if (!h.ok()) return h.status().within("quarter");
  Result<int> q = half(*h);
  if (!q.ok()) return q.status();
  out = *q;
  return Status::Ok();
}

TEST(Status, ReadsWhatThenDetailAndCarriesItUp) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().text(), "");
  EXPECT_EQ(Status::Error("open accounts.json").text(), "open accounts.json");
  EXPECT_EQ(Status::Error("open accounts.json", "no such file").text(),
            "open accounts.json: no such file");

  int out = 0;
  EXPECT_TRUE(quarter(8, out).ok());
  EXPECT_EQ(out, 2);
  EXPECT_EQ(quarter(7, out).text(), "quarter: half of 7: odd");
  // 6 halves to 3, so the second call to half fails; quarter returns that status without within,
  // and no prefix appears.
  EXPECT_EQ(quarter(6, out).text(), "half of 3: odd");
  EXPECT_EQ(Status::Ok().within("quarter"), Status::Ok());
}

}  // namespace
}  // namespace tll
