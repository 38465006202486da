// Entry of the GUI-free test programs: a temporary HOME, wx base initialised, then GoogleTest.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "app/base/background_work.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv)
{
    vt_test::InitProcess();
    ::testing::InitGoogleTest(&argc, argv);
    vt_test::InstallPerTestState();
    int rc = 1;
    {
        wxInitializer wx;
        if (!wx.IsOk())
            return 2;
        rc = RUN_ALL_TESTS();
        // As the program does at exit: let detached workers that are winding down finish before
        // the toolkit is torn down under them.
        vt::DrainBackgroundWork(std::chrono::milliseconds(5000));
    }
    vt_test::CleanupProcess();
    return rc;
}
