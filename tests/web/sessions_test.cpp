/*
 * Tests the session table and the sign-in throttle against explicit time points. SessionTable
 * gives each new session a token and a separate csrf value. It finds the session until its
 * lifetime ends, and after that the session stays gone. SignInThrottle counts failures per user
 * and per address within a window. It refuses once either count reaches the limit and says how
 * long is left, and a success clears that user's count.
 */
#include "web/sessions.h"

#include <gtest/gtest.h>

namespace ksl::web {
namespace {

using std::chrono::seconds;

TEST(SessionTableTest, SessionsExpireAndEndOnRemoval) {
  SessionTable table(seconds(60));
  const Clock::time_point t0 = Clock::now();
  // The second argument lists the project numbers the session may see, and MaySee checks against
  // it, so 3 passes and 4 fails.
  const WebSession made = table.Create({7, "ann", "Ann", false}, {9, 3}, t0);
  EXPECT_EQ(made.token.size(), 64u);
  EXPECT_NE(made.token, made.csrf);
  EXPECT_TRUE(made.MaySee(3));
  EXPECT_FALSE(made.MaySee(4));

  ASSERT_TRUE(table.Find(made.token, t0 + seconds(59)));
  EXPECT_EQ(table.Find(made.token, t0 + seconds(59))->user.id, "ann");
  EXPECT_FALSE(table.Find("x" + made.token.substr(1), t0));
  // The lifetime is 60 seconds, so t0+59 still finds the session and t0+60 does not.
  EXPECT_FALSE(table.Find(made.token, t0 + seconds(60))) << "expired";
  EXPECT_FALSE(table.Find(made.token, t0)) << "an expired session is gone for good";

  const WebSession other = table.Create({8, "bo", "Bo", false}, {}, t0);
  // Only the new session is counted, because the first was dropped when it was found expired.
  EXPECT_EQ(table.Count(t0), 1);
  table.Remove(other.token);
  EXPECT_FALSE(table.Find(other.token, t0));
}

TEST(SignInThrottleTest, FailuresPerUserAndPerAddressAreLimitedForTheWindow) {
  SignInThrottle throttle(2, seconds(100));
  const Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(throttle.Refused("ann", "10.0.0.1", t0));
  throttle.Failed("ann", "10.0.0.1", t0);
  throttle.Failed("ann", "10.0.0.2", t0 + seconds(10));
  // The user reached the limit from two addresses; the addresses did not.
  ASSERT_TRUE(throttle.Refused("ann", "10.0.0.3", t0 + seconds(20)));
  // Refused returns the wait left. The user's first failure at t0 opened the 100-second window, so
  // at t0+20 there are 80 left.
  EXPECT_EQ(throttle.Refused("ann", "10.0.0.3", t0 + seconds(20))->count(), 80);
  EXPECT_FALSE(throttle.Refused("bo", "10.0.0.1", t0 + seconds(20)));
  EXPECT_FALSE(throttle.Refused("ann", "10.0.0.3", t0 + seconds(100))) << "the window passed";

  // One address guessing many users.
  throttle.Failed("u1", "10.9.9.9", t0);
  throttle.Failed("u2", "10.9.9.9", t0);
  // Two failures from one address reach the limit of 2, so the address is refused for any user.
  EXPECT_TRUE(throttle.Refused("u3", "10.9.9.9", t0 + seconds(1)));

  // A good sign-in clears the user's count.
  throttle.Failed("cy", "10.0.0.5", t0);
  throttle.Succeeded("cy");
  throttle.Failed("cy", "10.0.0.6", t0);
  // Succeeded reset cy's count, so the single failure after it stays under the limit.
  EXPECT_FALSE(throttle.Refused("cy", "10.0.0.7", t0));
}

}  // namespace
}  // namespace ksl::web
