/*
 * Checks that gtest and the driver code build together, through one baseName call.
 */
#include <gtest/gtest.h>

#include "driver/filenames.h"

TEST(Smoke, Builds) { EXPECT_EQ(tovra::baseName("a/b"), "b"); }
