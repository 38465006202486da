// The conversation sidebar (360 x 900) over 5,000 saved chats written by the program's own
// writer (30 projects, 5% pinned, 10% archived, 50 legacy titles, 2-200 KB each): a sidebar
// opening with its first listing from an empty metadata cache, and its paint; a refresh after
// one chat was saved and after a new chat's first save (whose cost must not grow with the
// number of chats); a search keystroke and a selection change, each with its paint; and the
// heap an opened sidebar keeps.
// Run under Xvfb:
//   xvfb-run -a build/bin/sidebar_bench
// VT_SIDEBAR_BENCH_CHATS overrides the number of chats; chats past the first 5,000 are 2 KB each,
// so a folder of 45,000 stays a few gigabytes smaller (a refresh after a save reads one file).
#include <benchmark/benchmark.h>
#include "bench/window_bench.h"
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/base/themes.h"
#include "app/base/user_folders.h"
#include "bench/heap_counter.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_sidebar.h"
#include "conversations/gui/sidebar_list_window.h"
#include "conversations/sidebar_keys.h"
#include "conversations/sidebar_list.h"
#include "conversations/sidebar_scan.h"

namespace {

int ChatCount()
{
    const char* text = std::getenv("VT_SIDEBAR_BENCH_CHATS");
    return text ? std::max(1, std::atoi(text)) : 5000;
}

std::string g_changed;  // the file rewritten by the refresh case

void WriteFolder(int count)
{
    const std::string dir = ChatHistory::GetConversationsDir();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        ChatHistory chat;
        chat.SetTitle("Conversation number " + std::to_string(i) + " about topic " + std::to_string(i % 97));
        if (i % 7 != 0) {
            const std::string id = "project-" + std::to_string(i % 30);
            chat.SetProject(id, "Project " + std::to_string(i % 30), dir + "/root-" + id);
        }
        chat.SetPinned(i % 20 == 0);
        chat.SetArchived(i % 10 == 5);
        if (i < 50)
            chat.SetTitle("[Session context: cwd /home/user/work");
        const size_t bytes = i < 5000 ? 2048 + static_cast<size_t>(i % 100) * 2028 : 2048;  // 2 to 200 KB
        std::string body = "[Session context: cwd /home/user/work]\n\nPlease look at item " + std::to_string(i);
        chat.AddUserMessage(body, "", {});
        chat.AddAssistantMessage(std::string(bytes, 'x'), "");
        const std::string path = dir + "/chat_" + std::to_string(100000 + i) + ".json";
        chat.SaveToFile(path, std::string("model"), false, true);
        if (i == count / 2)
            g_changed = path;
    }
}

struct Fixture {
    wxFrame* frame = nullptr;
    std::unique_ptr<ConversationSidebar> sidebar;

    Fixture()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(380, 900));
        Build();
    }
    ~Fixture()
    {
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    void Build()
    {
        Drop();
        Create();
    }
    void Drop()
    {
        if (sidebar) {
            frame->SetSizer(nullptr);
            sidebar->GetPanel()->Destroy();
            sidebar.reset();
        }
    }
    // A new sidebar lists the folder as it opens.
    void Create()
    {
        sidebar = std::make_unique<ConversationSidebar>(frame, ThemeManager::GetDarkTheme(),
                                                        ConversationSidebar::Callbacks{}, std::vector<std::string>{});
        sidebar->SetWidth(360);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(sidebar->GetPanel(), 0, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
    }
    void Paint() { sidebar->ListWindow()->Update(); }
};

Fixture* g_fixture = nullptr;

void BM_FirstListingAndPaint(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    for (auto _ : state) {
        state.PauseTiming();
        f.Drop();
        state.ResumeTiming();
        f.Create();
        f.Paint();
    }
    state.counters["chats"] = static_cast<double>(f.sidebar->List().Entries().size());
}
BENCHMARK(BM_FirstListingAndPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RefreshAfterOneChange(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    f.sidebar->Refresh("");
    bool longer = false;
    for (auto _ : state) {
        state.PauseTiming();
        // As every autosave does: the file gets a new size and time.
        ChatHistory chat;
        std::vector<std::string> models;
        chat.LoadFromFile(g_changed, models);
        chat.AddUserMessage(longer ? "one more" : "one", "", {});
        longer = !longer;
        chat.SaveToFile(g_changed, models, false, true);
        state.ResumeTiming();
        // As the window does after a save of its chat.
        f.sidebar->InvalidateMetadata({g_changed});
        f.sidebar->Refresh(g_changed);
        f.Paint();
    }
}
BENCHMARK(BM_RefreshAfterOneChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// A new chat's first save: its row joins the list, and it becomes the open chat.
void BM_RefreshAfterANewChat(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    f.sidebar->Refresh("");
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChatHistory chat;
        chat.SetTitle("A new chat " + std::to_string(n));
        chat.SetProject("project-3", "Project 3", ChatHistory::GetConversationsDir() + "/root-project-3");
        chat.AddUserMessage("A question", "", {});
        chat.AddAssistantMessage("An answer", "");
        const std::string path = ChatHistory::GetConversationsDir() + "/chat_new_" + std::to_string(n++) + ".json";
        chat.SaveToFile(path, std::string("model"), false, true);
        state.ResumeTiming();
        f.sidebar->InvalidateMetadata({path});
        f.sidebar->Refresh(path);
        f.Paint();
    }
    state.counters["chats"] = static_cast<double>(f.sidebar->List().Entries().size());
}
BENCHMARK(BM_RefreshAfterANewChat)->Unit(benchmark::kMillisecond)->Iterations(20);

// The parts of a refresh: the folder scan with a warm cache, and the grouping of its result.
void BM_ScanWarm(benchmark::State& state)
{
    sidebar_scan::ConversationScanner scanner;
    const std::string dir = ChatHistory::GetConversationsDir();
    scanner.Scan(dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner.Scan(dir));
}
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Grouping(benchmark::State& state)
{
    sidebar_scan::ConversationScanner scanner;
    const auto entries = scanner.Scan(ChatHistory::GetConversationsDir());
    sidebar_list::SidebarList list({});
    for (auto _ : state)
        list.Rebuild(entries, "", sidebar_keys::NowMs());
}
BENCHMARK(BM_Grouping)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SearchKeystroke(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    f.sidebar->Refresh("");
    wxTextCtrl* box = f.sidebar->SearchBox();
    box->SetFocus();
    box->SetValue("t");  // entering the search rescans once
    const char* steps[] = {"to", "top", "topi", "top", "to"};
    size_t i = 0;
    for (auto _ : state) {
        box->SetValue(steps[i++ % 5]);
        f.Paint();
    }
    box->SetValue("");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SelectionChange(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    f.sidebar->Refresh("");
    f.sidebar->ListWindow()->SetFocus();
    int direction = WXK_DOWN, n = 0;
    for (auto _ : state) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = (++n % 40) < 20 ? direction : WXK_UP;
        f.sidebar->GetPanel()->GetEventHandler()->ProcessEvent(key);
        f.Paint();
    }
}
BENCHMARK(BM_SelectionChange)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ListingHeap(benchmark::State& state)
{
    Fixture& f = *g_fixture;
    size_t kept = 0;
    for (auto _ : state) {
        f.Drop();
        const size_t before = g_heap_now.load();
        f.Create();
        f.Paint();
        kept = g_heap_now.load() - before;
    }
    state.counters["kept_MB"] = static_cast<double>(kept) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ListingHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    return vt_bench::RunInWindowProcess(argc, argv, "vt-sidebar-bench-home", [&] {
        WriteFolder(ChatCount());
        Fixture fixture;
        g_fixture = &fixture;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_fixture = nullptr;
    });
}
