// The window's Python kernels: the reaper timer keeps a recently used kernel, deleting a chat from
// the sidebar closes the kernel of its workspace, and closing the window leaves none behind.
#include <sys/stat.h>
#include <wx/filename.h>

#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/tools/python/py_session_support.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "tools/python/py_session_manager.h"
#include "tools/python/python_env.h"

using vt_main_test::MainWindowTest;

namespace {

// Starts the kernel of `workspace` in the window's manager; its pid and folder.
std::pair<int, std::string> StartKernel(MyFrame* f, const std::string& workspace)
{
    const size_t before = Internals(f).pySessions->LiveKernelsForTesting().size();
    EXPECT_TRUE(Internals(f).pySessions->StartExec("x = 1", workspace, 0));
    EXPECT_TRUE(vt_test::PumpUntil([&] { return !Internals(f).pySessions->IsRunning(); }, 60000));
    const auto live = Internals(f).pySessions->LiveKernelsForTesting();
    EXPECT_EQ(live.size(), before + 1);
    return live.empty() ? std::pair<int, std::string>{0, ""} : live.back();
}

}  // namespace

TEST_F(MainWindowTest, PythonKernelsAreReapedClosedWithTheirChatAndWithTheWindow)
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    py_test::UsePrivateRuntimeDir();
    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).pySessions);

    // Deleting a chat from the sidebar closes its workspace's kernel.
    const std::string chats = vt_test::MakeTempDir("chats");
    const std::string chat = chats + "/a.json";
    ASSERT_TRUE(vt_test::WriteFile(chat, "{}"));
    const std::string workspace = ChatHistory::GetConversationWorkspaceDir(chat);
    wxFileName::Mkdir(wxString::FromUTF8(workspace), 0700, wxPATH_MKDIR_FULL);
    const auto [chat_pid, chat_dir] = StartKernel(f, workspace);
    Internals(f).sidebar->GetCallbacks().delete_chats({chat});
    py_test::ExpectKernelGone(chat_pid, chat_dir);

    // The reaper's tick keeps a kernel used a moment ago.
    const std::string other = vt_test::MakeTempDir("other");
    const auto [pid, dir] = StartKernel(f, other);
    wxTimerEvent tick(Internals(f).pySessionReapTimer);
    f->ProcessWindowEvent(tick);
    EXPECT_TRUE(Called("OnPySessionReapTimer"));
    EXPECT_EQ(Internals(f).pySessions->LiveKernelsForTesting().size(), 1u);

    // Closing the window shuts every kernel down.
    EXPECT_TRUE(f->Close(true));
    py_test::ExpectKernelGone(pid, dir);
    EXPECT_FALSE(Internals(f).pySessions->StartExec("1", other, 0));
}
