/*
 * Checks that shortestDecimal gives the shortest text that reads back as the same double, always
 * with a fractional part.
 */
#include "server/task_promoter.h"

#include <gtest/gtest.h>

namespace nodrel {
namespace {

TEST(ShortestDecimal, AlwaysHasAFraction) {
  EXPECT_EQ(server::shortestDecimal(0.79), "0.79");
  EXPECT_EQ(server::shortestDecimal(0.0), "0.0");
  EXPECT_EQ(server::shortestDecimal(0.5), "0.5");
  EXPECT_EQ(server::shortestDecimal(-1.0), "-1.0");
  EXPECT_EQ(server::shortestDecimal(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace nodrel
