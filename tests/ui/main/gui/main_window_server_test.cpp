// Windows and the local server, against the stand-in llama-server as a real child: a window
// opened while the server runs is told it is ready; closing the last window stops it.
#include <unistd.h>

#include "server/server_events.h"
#include "server/server_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

namespace {

class ServerWindowTest : public MainWindowTest {
protected:
    void PrepareSettings() override
    {
        UseStandInServer();
    }
};

}  // namespace

TEST_F(ServerWindowTest, LaterWindowsLearnTheRunningServerAndTheLastCloseStopsIt)
{
    StartServer();
    ServerManager& server = service->Server();
    ASSERT_TRUE(server.IsProcessRunning());

    MyFrame* first = Open();
    EXPECT_EQ(Internals(first).modelSwitcher->InitialServerStarts(), 0);
    EXPECT_TRUE(Called("OnModelServiceStateChanged"));

    // The ready event a window posts itself carries the launch generation and the Jinja flag.
    long generation = -1;
    int jinja = -1;
    MyFrame* second = CreateMainFrame();
    second->Bind(wxEVT_SERVER_READY, [&](vt::WorkerEvent& e) {
        generation = e.GetExtraLong();
        jinja = e.GetInt();
        e.Skip();
    });
    calls.clear();
    second->Show();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return generation >= 0; }));
    EXPECT_EQ(generation, static_cast<long>(server.GetLaunchGeneration()));
    EXPECT_EQ(jinja, server.LaunchUsesJinja() ? 1 : 0);
    EXPECT_TRUE(Called("OnServerReady"));
    EXPECT_EQ(Internals(second).modelSwitcher->InitialServerStarts(), 0);

    EXPECT_TRUE(second->Close(true));
    vt_test::PumpEvents(50);
    EXPECT_TRUE(server.IsProcessRunning()) << "one window is still open";
    EXPECT_TRUE(first->Close(true));
    EXPECT_TRUE(vt_test::PumpUntil([&] { return !server.IsProcessRunning(); }));
}
