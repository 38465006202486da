// The real program killed with kill -9 at the moments a user's work is most exposed: nothing sent
// is lost, every conversation file still reads, the next start removes the temporary files a
// killed writer left, and no llama-server outlives the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "conversation/chat_history.h"
#include "conversation/reply_journal.h"
#include "conversation/tool_staged_write.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;
namespace fs = std::filesystem;

namespace {

// A reply that streams a little and then never ends (until the client goes away).
const char* const kEndlessReply = R"({"POST /v1/chat/completions": [
    {"chat": {"content": ["Half of "]}, "steps": [{"stall_ms": 120000}]}]})";
// A reply that holds back even its status line.
const char* const kSilentServer = R"({"POST /v1/chat/completions": [{"head_stall_ms": 120000, "body": ""}]})";
// A whole reply at once.
const char* const kQuickReply = R"({"POST /v1/chat/completions": [
    {"chat": {"content": ["Done: ", "the whole answer."], "finish_reason": "stop", "done": true}}]})";

// Every wait below ends when its moment comes (a row takes a few seconds); the limits only bound a
// failing row, so that even failing rows report within the test's time limit on a slow machine.
constexpr std::chrono::seconds kStartLimit(120);
constexpr std::chrono::seconds kMomentLimit(60);

// Every staged file below `folder`.
std::vector<std::string> StagedFiles(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        long long pid = 0;
        if (tool_staged_write::ParseStagedName(it->path().filename().string(), pid))
            found.push_back(it->path().string());
    }
    return found;
}


}  // namespace

TEST(CrashProgram, KillNineLosesNothingSentAndLeavesNoLitter)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    struct Row {
        const char* moment;
        const char* routes;
        const char* text;  // typed into the composer
        bool enter;        // and sent
        // Runs after the typing; the program is killed when it returns.
        std::function<void(ProgramRun&)> until;
    };
    const auto requestArrived = [&](const std::string& text) {
        return [&home, text](ProgramRun&) {
            EXPECT_TRUE(WaitFor([&] { return CountRequests(home, {"/v1/chat/completions", text}) > 0; },
                                kMomentLimit));
        };
    };
    const std::vector<Row> rows = {
        {"during typing", kQuickReply, "a draft never sent", false,
         [](ProgramRun&) { vt_test::PumpEvents(300); }},
        {"right after Enter", kSilentServer, "sent before the server answered", true,
         requestArrived("sent before the server answered")},
        {"mid-reply", kEndlessReply, "sent and half answered", true,
         [&](ProgramRun& run) {
             requestArrived("sent and half answered")(run);
             vt_test::PumpEvents(500);
         }},
        {"during a durable save", kQuickReply, "saved with Ctrl+S", true,
         [&](ProgramRun& run) {
             EXPECT_TRUE(WaitFor([&] { return Saved(home, "the whole answer."); }, kMomentLimit));
             run.Key('s', wxMOD_CONTROL);
             vt_test::PumpEvents(5);
         }},
        {"during a background save", kQuickReply, "answered while the writer works", true,
         requestArrived("answered while the writer works")},
    };

    // A write killed in the middle leaves its staged file; the next start clears it.
    const std::string leftover = home.conversations + "/.vantorell-2147480000-1765000000000-0.tmp";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moment);
        ASSERT_TRUE(vt_test::WriteFile(leftover, "half a conversation"));
        ASSERT_TRUE(home.SetScenario(row.routes));
        ::unlink(home.requestLog.c_str());
        ProgramRun run(home);
        ASSERT_GT(run.Pid(), 0);
        ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kStartLimit)) << run.Log();
        EXPECT_FALSE(fs::exists(leftover));
        ASSERT_TRUE(run.ShowWindow());
        run.Type(row.text);
        if (row.enter)
            run.Key(WXK_RETURN);
        row.until(run);
        ASSERT_GT(home.ServersRunning(), 0) << "the server should run until the program dies";
        run.Kill();

        EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)))
            << "a llama-server outlived the killed program";
        EXPECT_EQ(Kept(home, row.text), row.enter);
        for (const std::string& file : ConversationFiles(home.conversations)) {
            ChatHistory loaded;
            std::vector<std::string> models;
            EXPECT_TRUE(loaded.LoadFromFile(file, models)) << file << "\n" << vt_test::ReadFile(file);
        }
    }

    // One more start: whatever the kills left staged is gone, and the program ends normally.
    ProgramRun last(home);
    ASSERT_TRUE(last.WaitForLog("Accepted server ready event", kStartLimit)) << last.Log();
    EXPECT_TRUE(StagedFiles(home.data).empty());
    // Whatever a kill left only in a journal is in its conversation file now.
    for (const Row& row : rows)
        if (row.enter)
            EXPECT_TRUE(WaitFor([&] { return Saved(home, row.text); }, kMomentLimit)) << row.moment;
    ::kill(last.Pid(), SIGTERM);
    EXPECT_NE(last.WaitExit(), -1);
    EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)));
}

namespace {

// The text of a conversation file, as the program writes it, of `turns` turns whose answers are
// `answerBytes` long, titled `title`.
std::string BigChat(const std::string& path, const std::string& title, int turns, size_t answerBytes)
{
    std::string paragraph;
    while (paragraph.size() < 1000)
        paragraph += "The quick brown fox jumps over the lazy dog. ";
    std::string answer;
    while (answer.size() < answerBytes)
        answer += paragraph + "\n\n";
    ChatHistory history;
    for (int i = 0; i < turns; ++i) {
        history.AddUserMessage("question " + std::to_string(i), "", {});
        history.AddAssistantMessage(answer, "tiny");
    }
    ChatHistoryTestAccess::Settings(history).title = title;
    if (!history.SaveToFile(path, "tiny", true, true))
        return {};
    return vt_test::ReadFile(path);
}

// Opens a saved chat as a user does: a click into the sidebar's search box (below the New Chat
// and New Window buttons), its title, Return.
void OpenFromSidebarSearch(ProgramRun& run, const std::string& title)
{
    int x = 0, y = 0, w = 0, h = 0;
    run.Geometry(x, y, w, h);
    vt_test::MovePointer(x + 100, y + 222);
    run.Simulator().MouseClick();
    vt_test::PumpEvents(200);
    run.Type(title);
    vt_test::PumpEvents(300);
    run.Key(WXK_RETURN);
}

}  // namespace

// A message sent in a big chat is on disk before its request leaves, although writing the whole
// chat takes a while: killed with kill -9 the moment the request arrives, during the full save or
// mid-reply, the restarted program has it, once, in the chat file.
TEST(CrashProgram, KillNineRightAfterEnterInABigChatKeepsTheMessage)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    const std::string chat = home.conversations + "/chat_b1600000.json";
    ASSERT_EQ(::system(("mkdir -p '" + home.conversations + "'").c_str()), 0);
    const std::string big = BigChat(chat, "Big chat", 40, 100 * 1000);  // about 4 MB
    ASSERT_FALSE(big.empty());
    struct Moment {
        const char* name;
        const char* routes;
        int afterArrivalMs;  // events run this long after the request arrived, before the kill
    };
    const std::vector<Moment> moments = {
        {"as the request arrives", kSilentServer, 0},
        {"during the full save", kSilentServer, 150},
        {"mid-reply", kEndlessReply, 400},
    };
    constexpr int kKillsPerMoment = 3;
    int sent = 0;
    for (const Moment& moment : moments) {
        for (int kill = 0; kill < kKillsPerMoment; ++kill) {
            SCOPED_TRACE(std::string(moment.name) + " #" + std::to_string(kill + 1));
            ASSERT_TRUE(vt_test::WriteFile(chat, big));
            ASSERT_TRUE(home.SetScenario(moment.routes));
            ::unlink(home.requestLog.c_str());
            const std::string text = "urgent message " + std::to_string(++sent);
            {
                ProgramRun run(home);
                ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kStartLimit)) << run.Log();
                ASSERT_TRUE(run.ShowWindow());
                OpenFromSidebarSearch(run, "Big chat");
                ASSERT_TRUE(WaitFor([] { return vt_test::WindowTree().find("\"Big chat - Vantorell\"") != std::string::npos; },
                                    kStartLimit))
                    << vt_test::WindowTree();
                // The title changes before the chat has finished loading into the window; text
                // typed before that would go to the chat being replaced.
                ASSERT_TRUE(run.WaitForLog("Loaded conversation: Big chat", kStartLimit)) << run.Log();
                vt_test::PumpEvents(200);
                ClickComposer(run);
                run.Type(text);
                run.Key(WXK_RETURN);
                // The window lays the opened chat out a slice per turn, so typed keys are handled
                // while it does.
                ASSERT_TRUE(WaitFor([&] { return CountRequests(home, {"/v1/chat/completions", text}) > 0; },
                                    kStartLimit))
                    << run.Log() << vt_test::WindowTree();
                if (moment.afterArrivalMs > 0)
                    vt_test::PumpEvents(moment.afterArrivalMs);
                run.Kill();
            }
            const std::string onDisk = vt_test::ReadFile(chat);
            const bool inFile = onDisk.find(text) != std::string::npos;
            const bool journaled = vt_test::ReadFile(home.conversations + "/chat_b1600000.journal").find(text) !=
                                   std::string::npos;
            std::printf("kill moment \"%s\" #%d: in the chat file %s, in the journal %s\n", moment.name, kill + 1,
                        inFile ? "yes" : "no", journaled ? "yes" : "no");
            EXPECT_TRUE(inFile || journaled) << "the sent message is nowhere on disk";

            // The next start folds the journal into the file: the message is there once.
            ProgramRun again(home);
            ASSERT_TRUE(again.WaitForLog("Accepted server ready event", kStartLimit)) << again.Log();
            const std::string folded = vt_test::ReadFile(chat);
            EXPECT_EQ(Occurrences(folded, text), 1u);
            EXPECT_FALSE(fs::exists(home.conversations + "/chat_b1600000.journal"));
            ChatHistory loaded;
            std::vector<std::string> models;
            EXPECT_TRUE(loaded.LoadFromFile(chat, models));
            // The 80 saved messages and the sent one; mid-reply, also the part of the reply saved.
            EXPECT_GE(loaded.GetMessageCount(), 81u);
            EXPECT_LE(loaded.GetMessageCount(), 82u);
            again.Kill();
        }
    }
}

// Ended while a reply pauses in the middle, the program keeps what had arrived marked as cut off,
// and shows it so when the chat is opened: killed with kill -9, it keeps it (up to about a second
// before the kill) beside the chat, and the next start adds it to the chat; ended with SIGTERM, it
// saves it with the chat at once, not as if the reply were whole, and ends normally.
TEST(CrashProgram, AnEndMidReplyKeepsTheStreamedTextMarkedAsCut)
{
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "kill -9" : "SIGTERM");
        ProgramHome home;
        ASSERT_TRUE(home.Prepare());
        fs::remove_all(home.conversations);  // the home is the test's: each row starts without chats
        // The tool-protocol probe takes the first answer; the reply then streams two pieces and
        // pauses, without the end of its stream.
        ASSERT_TRUE(home.SetScenario(R"({"POST /v1/chat/completions": [
            {"chat": {"content": ["probe"], "finish_reason": "stop", "done": true}},
            {"chat": {"content": ["The first part of a long answer, ", "then the second part."], "done": false},
             "steps": [{"stall_ms": 120000}]}]})"));
        const std::string streamed = "The first part of a long answer, then the second part.";
        const std::string cut(reply_journal::kCutNotice);
        {
            ProgramRun run(home);
            ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kStartLimit)) << run.Log();
            ASSERT_TRUE(run.ShowWindow());
            ASSERT_TRUE(run.WaitForLog("Tool protocol detected", kStartLimit)) << run.Log();
            run.Type("Tell me a long story");
            run.Key(WXK_RETURN);
            // The pause: everything that arrived reaches the journal within about a second.
            const auto journaled = [&] {
                for (const std::string& journal : reply_journal::JournalsIn(home.conversations))
                    if (vt_test::ReadFile(journal).find(streamed) != std::string::npos)
                        return true;
                return false;
            };
            ASSERT_TRUE(WaitFor(journaled, kMomentLimit)) << run.Log();
            if (signal == SIGKILL) {
                run.Kill();
                EXPECT_FALSE(Saved(home, streamed)) << "the chat file is not written while a reply streams";
            } else {
                ::kill(run.Pid(), SIGTERM);
                const int status = run.WaitExit();
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(WEXITSTATUS(status), 0) << run.Log();
                EXPECT_TRUE(Saved(home, cut)) << "the reply is saved with its notice at once";
            }
        }

        ProgramRun again(home);
        ASSERT_TRUE(again.WaitForLog("Accepted server ready event", kStartLimit)) << again.Log();
        EXPECT_TRUE(reply_journal::JournalsIn(home.conversations).empty());
        const std::vector<std::string> files = ConversationFiles(home.conversations);
        ASSERT_EQ(files.size(), 1u) << [&] {
            std::string all;
            for (const std::string& file : files)
                all += file + ":\n" + vt_test::ReadFile(file) + "\n";
            return all;
        }();
        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(files[0], models));
        ASSERT_EQ(loaded.GetMessageCount(), 2u) << vt_test::ReadFile(files[0]);
        EXPECT_EQ(loaded.GetLastAssistantMessage(), streamed);
        EXPECT_EQ(ChatHistory::GetMessageNotice(loaded.GetMessages().back()), cut);

        ASSERT_TRUE(again.ShowWindow());
        OpenFromSidebarSearch(again, "Tell me a long story");
        ASSERT_TRUE(again.WaitForLog("Loaded conversation: ", kStartLimit)) << again.Log();
        const std::string shown = TranscriptText(again, cut);
        EXPECT_NE(shown.find(streamed), std::string::npos) << shown;
        EXPECT_NE(shown.find(cut), std::string::npos) << shown;
    }
}
