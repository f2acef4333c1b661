// streqi (util/streqi.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/util.h"

namespace {

TEST(streqi, copiesandmeasures) {
  for (const char* s : {"", "abc", "c:\\work\\notes\\plan.txt"}) {
    // The start value is no valid address, so a streqi that freed or read through the old pointer
    // would likely crash here.
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_EQ(streqi(&copy, s), static_cast<int>(std::string(s).size()));
    ASSERT_NE(copy, nullptr);
    // The free below needs heap storage, never the literal itself.
    EXPECT_NE(copy, s);
    EXPECT_STREQ(copy, s);
    free(copy);
  }
}

}  // namespace
