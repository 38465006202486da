/*
 * Checks that HOME is the temporary folder provided by the test support.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include "tests/support/test_env.h"

TEST(TestEnvironment, HomeIsTemporary)
{
    EXPECT_EQ(std::string(std::getenv("HOME")), vt_test::HomeDir());
    EXPECT_NE(vt_test::HomeDir().find("vt-test-home-"), std::string::npos);
}
