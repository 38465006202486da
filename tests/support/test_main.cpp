// Entry of the GUI-free test programs: a temporary HOME, wx base initialised, then GoogleTest.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "tests/support/test_env.h"

int main(int argc, char** argv)
{
    vt_test::InitProcess();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 1;
    {
        wxInitializer wx;
        if (!wx.IsOk())
            return 2;
        rc = RUN_ALL_TESTS();
    }
    vt_test::CleanupProcess();
    return rc;
}
