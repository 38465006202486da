// For test programs that run commands in the sandbox: before the first case, wait for the
// sandbox's first walk of the system's folders. The program's first command waits for that walk
// too (up to a minute), and under load it takes longer than a case's own deadline for a command,
// so without this the first case to run a command would fail for the machine's load alone.
#pragma once

#include <gtest/gtest.h>

#include "tools/shell_web/shell_sandbox.h"

namespace vt_test {

class SystemWalkReady : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(shell_sandbox::WaitForSystemWalk()) << "the sandbox's first walk did not end"; }
};

inline ::testing::Environment* const kSystemWalkReady = ::testing::AddGlobalTestEnvironment(new SystemWalkReady);

}  // namespace vt_test
