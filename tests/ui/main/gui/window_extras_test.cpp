// The window's extras in a real window: generated images of a reply, the statistics log's
// refusals, the agent trace, the receipt notice after an agent turn, "/bench" and "/yay".
#include <Poco/Base64Encoder.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

#include <filesystem>
#include <sstream>

#include "server/server_manager.h"
#include "server/slot_files.h"
#include "stats/bench.h"
#include "stats/bench_controller.h"
#include "conversation/records/turn_stats.h"
#include "conversations/gui/conversation_controller.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"

using vt_main_test::ChatTurnTest;

namespace {

// A 1 x 1 PNG.
const std::string kPngData =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// A 2 x 2 PNG of one colour as a data URI (replies never repeat an image, so each needs its own).
std::string PngUri(unsigned char red)
{
    // SaveFile() needs a registered PNG handler. wxImage takes ownership of the new one, and the
    // check keeps a second call from adding another.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage image(2, 2);
    // Fills the whole image; a different `red` is enough to give different bytes and so a
    // different URI.
    image.SetRGB(wxRect(0, 0, 2, 2), red, 10, 20);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    std::ostringstream encoded;
    Poco::Base64Encoder encoder(encoded);
    // The encoder breaks its output into lines by default, and a line break would spoil the JSON
    // string the URI is pasted into.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // Writes the last incomplete group and its padding; without it the end of the image would be
    // missing from the stream.
    encoder.close();
    return "data:image/png;base64," + encoded.str();
}
// Both values have 40 hex digits, the length the receipt notice prints as "(40 chars)".
const std::string kSha = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kOther = "0123456789abcdef0123456789abcdef01234567";

// Splits off lines that end in a newline; text after the last newline is dropped, so "a\nb" gives
// just "a". A count of lines therefore also shows that each record was terminated.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The image sources tagged in the transcript, in order.
std::vector<std::string> ShownImages(MyFrame* f)
{
    // Asks every position for its image and skips those without one. Neighbouring hits with the
    // same source count as one image, even with text between them; a source that returns after a
    // different one is listed again.
    std::vector<std::string> sources;
    const int64_t last = Internals(f).transcriptCtrl->GetLastPosition();
    for (int64_t p = 0; p <= last; ++p) {
        const std::string src = Internals(f).chatDisplay->ImageSrcAtPosition(p).utf8_string();
        if (!src.empty() && (sources.empty() || sources.back() != src))
            sources.push_back(src);
    }
    return sources;
}

// Scripts the server's answers, which are used up in order: the first goes to the tool protocol
// probe, the second to the message that asks for images, the third, a status 500, to the message
// after that. A further request made in between would shift them all.
class ImagesWindowTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        // One chunk with three images: inline, remote, inline. The remote one sits in the middle
        // so that the numbering of the stored files shows whether it was counted. The inline ones
        // differ in colour because a repeated image would be left out.
        const std::string images = R"({"sse": {"choices": [{"index": 0, "delta": {"images": [
              {"type": "image_url", "image_url": {"url": ")" + PngUri(200) + R"("}},
              {"type": "image_url", "image_url": {"url": "https://example.invalid/remote.png"}},
              {"type": "image_url", "image_url": {"url": ")" + PngUri(100) + R"("}}]}}]}})";
        UseStandInServer(R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
              {"chat": {"content": ["Here you go"], "done": false}, "steps": [)" + images +
                         R"(, {"sse": {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}},
                             {"sse_raw": "[DONE]"}]},
              {"status": 500, "body": "{\"error\": {\"message\": \"boom\"}}"})");
    }
};

}  // namespace

TEST_F(ImagesWindowTest, InlineImagesAreStoredShownAndSavedWithTheReply)
{
    StartServer();
    MyFrame* f = Open();
    // The probe has to finish first, or the message below could receive the answer meant for it.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    Type(f, "Draw two cats");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);
    ASSERT_TRUE(Shows(f, "Here you go")) << Transcript(f);
    EXPECT_TRUE(Shows(f, "generated image (remote URL): https://example.invalid/remote.png"));

    const std::string path = Internals(f).chatHistory->FilePath();
    ASSERT_FALSE(path.empty());
    const std::string folder = ChatHistory::GetGeneratedFilesDir(path);
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        stored.push_back(entry.path().filename().string());
    // directory_iterator promises no order. After sorting, the first image's name comes before the
    // third's.
    std::sort(stored.begin(), stored.end());
    ASSERT_EQ(stored.size(), 2u) << Transcript(f);
    // The number is the image's place in the reply, not a count of stored files: the remote image
    // was number 2 and has no file, so _1 is followed by _3.
    EXPECT_EQ(stored[0].substr(stored[0].size() - 6), "_1.png");
    EXPECT_EQ(stored[1].substr(stored[1].size() - 6), "_3.png");
    EXPECT_TRUE(Shows(f, "saved: artifacts/" + stored[0] + ", artifacts/" + stored[1])) << Transcript(f);
    // The transcript's image tags hold full paths, while the text line above names the files
    // relative to the chat's folder.
    EXPECT_EQ(ShownImages(f), (std::vector<std::string>{folder + "/" + stored[0], folder + "/" + stored[1]}));
    // The reply's message carries the images into the saved file.
    ASSERT_TRUE(Internals(f).conversationController->AutoSaveConversation(true, true, true));
    const std::string saved = vt_test::ReadFile(path);
    // Looks at the file on disk: the images must be part of the saved message, not just of the
    // transcript.
    EXPECT_NE(saved.find("\"images\""), std::string::npos);
    EXPECT_NE(saved.find("artifacts/" + stored[1]), std::string::npos);

    // The reply left one statistics row; a failed request without timings leaves none.
    const std::string statsPath = ChatHistory::GetChatFolder(path) + "/turn_stats.tsv";
    // The baseline for the failed request below, which must leave this count at one.
    ASSERT_EQ(TurnStats::ParseTsv(vt_test::ReadFile(statsPath), 0).size(), 1u);
    Type(f, "Again");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);
    // Lets pending writes finish, so that a row written late would still be seen by the count.
    Internals(f).conversationController->WaitForPendingSaves();
    EXPECT_EQ(TurnStats::ParseTsv(vt_test::ReadFile(statsPath), 0).size(), 1u);
}

TEST_F(ChatTurnTest, ImagesOfAChatWithoutAPathAreDroppedAndAChatWithoutAFolderGetsNoStatistics)
{
    MyFrame* f = Open();
    // The precondition: a new chat has no path yet, so there is no folder to store an image in.
    ASSERT_TRUE(Internals(f).chatHistory->FilePath().empty());
    Internals(f).HandleGeneratedImages({kPngData});
    EXPECT_TRUE(Shows(f, "generated image dropped: conversation has no save path."));

    // A chat whose folder has not been made yet gets no turn_stats.tsv.
    const std::string dir = vt_test::MakeTempDir("nofolder");
    Internals(f).chatHistory->MoveToFile(dir + "/chats/2026-01-01_new_1a2b3c4d/conversation.json");
    // Gives the log some figures to write, so that a missing file is due to the missing folder and
    // not to empty statistics.
    Internals(f).lastTurnStats.total_ms = 1200;
    Internals(f).lastTurnStats.prompt_tokens = 10;
    Internals(f).LogTurnStats();
    Internals(f).conversationController->WaitForPendingSaves();
    EXPECT_FALSE(
        std::filesystem::exists(ChatHistory::GetChatFolder(Internals(f).chatHistory->FilePath()) + "/turn_stats.tsv"));
    // Goes further than the file: logging must not create the chat's parent folders either.
    EXPECT_FALSE(std::filesystem::exists(dir + "/chats"));
}

TEST_F(ChatTurnTest, AgentEventsAreTracedWithTheAgentsOwnApprovalFlag)
{
    MyFrame* f = Open();
    Internals(f).chatHistory->MoveToFile(vt_test::MakeTempDir("trace-chat") + "/c.json");
    const std::string traces = ServerManager::GetLogsDir() + "/agent_traces";
    AgentEvent outside;
    outside.kind = AgentEvent::kToolOutput;
    // An event before any kLoopBegin belongs to no loop, so not even the trace folder may appear.
    f->OnAgentEvent(outside);
    EXPECT_FALSE(std::filesystem::exists(traces));

    AgentEvent begin;
    begin.kind = AgentEvent::kLoopBegin;
    f->OnAgentEvent(begin);
    AgentEvent approval;
    approval.kind = AgentEvent::kApprovalRequired;
    approval.block.title = "Write file";
    f->OnAgentEvent(approval);
    // State 2 is the wait for the user's approval, as opposed to 0 for an idle window.
    EXPECT_EQ(Internals(f).turnState, 2);
    AgentEvent end;
    end.kind = AgentEvent::kLoopEnd;
    end.reason = AgentEndReason::kCancelled;
    f->OnAgentEvent(end);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(traces))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // Compares the last 11 characters, the length of "_p0_1.jsonl"; the part before them is left
    // open.
    EXPECT_EQ(files[0].filename().string().substr(files[0].filename().string().size() - 11), "_p0_1.jsonl");
    const std::vector<std::string> lines = Lines(vt_test::ReadFile(files[0].string()));
    // One record each for begin, approval and end; the stray event sent before the loop must not
    // show up here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(",\"seq\":1,\"event\":\"loop_begin\"}"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"event\":\"approval_required\",\"tool\":\"Write file\""), std::string::npos);
    // The flag stays false although the event asks for approval: the test set only the block's
    // title, and the trace must not derive the flag from the kind of event.
    EXPECT_NE(lines[1].find("\"requires_approval\":false"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"event\":\"loop_end\",\"reason\":\"cancelled\",\"message_bytes\":0}"),
              std::string::npos);
    // The window's next loop gets its own file.
    EXPECT_EQ(Internals(f).NewAgentTracePath().substr(traces.size() + 1, 6), "agent_");
}

TEST_F(ChatTurnTest, AFinishedAgentTurnNamesHexValuesWithoutAReceipt)
{
    MyFrame* f = Open();
    // A new chat has no path, so the folder must be made before the path is used to place a tool
    // output in it.
    ASSERT_TRUE(Internals(f).EnsureConversationChatFolder());
    const std::string chatFolder = ChatHistory::GetChatFolder(Internals(f).chatHistory->FilePath());
    ASSERT_TRUE(vt_test::WriteFile(chatFolder + "/ToolOutputs/out_1.txt", "digest " + kOther + "\n"));
    // Plays a whole agent turn as two events, without an agent. The end reason is left at its
    // default, which the receipt check treats as a normal end. The reply must already be in the
    // history when this runs.
    auto endNormally = [f] {
        AgentEvent begin;
        begin.kind = AgentEvent::kLoopBegin;
        f->OnAgentEvent(begin);
        AgentEvent end;
        end.kind = AgentEvent::kLoopEnd;
        f->OnAgentEvent(end);
    };
    // kSha appears only in the echoed command, kOther in a saved tool output.
    Internals(f).chatHistory->AddUserMessage("[tool: shell]\n> sha1sum --check " + kSha + "\nOK", "", {});
    // Two values with different fates: kSha has no receipt, since an echoed command line does not
    // count as one, while kOther matches the saved output despite the 0x in front of it.
    Internals(f).chatHistory->AddAssistantMessage("The digests are " + kSha + " and 0x" + kOther + ".", "m");
    endNormally();
    // The singular wording with one listed value also proves that kOther was not reported.
    const std::string singular = "Receipt check: this reply contains a hex value that does not appear in any tool "
                                 "output or message in this chat:\n  " + kSha + "  (40 chars)\nIt may have been mistyped.";
    EXPECT_TRUE(Shows(f, singular)) << Transcript(f);

    // A hash only inside a think block gives no notice.
    const size_t before = Transcript(f).size();
    Internals(f).chatHistory->AddAssistantMessage("<think>maybe " + kSha + "</think>Done.", "m");
    endNormally();
    // Searches from the old end of the transcript, as the notice from the first turn is still
    // above it.
    EXPECT_EQ(Transcript(f).find("Receipt check", before), std::string::npos);
}

namespace {

class BenchWindowTest : public ChatTurnTest {
protected:
    void PrepareSettings() override { UseStandInServer(); }
};

}  // namespace

TEST_F(BenchWindowTest, BenchParsesRefusesStartsAndStops)
{
    StartServer();
    MyFrame* f = Open();
    // Send holds commands back until a model is ready, so typing earlier would test nothing.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).modelSwitcher->IsServerReady(); }));
    auto bench = [f](const std::string& text) {
        Type(f, text);
        Send(f);
    };
    bench("/bench 0");
    EXPECT_TRUE(Shows(f, "Runs must be between 1 and 50.\nUsage: /bench [runs] [cold] [long]"));
    // A command with a bad argument is still consumed and leaves the composer empty, unlike the
    // message refused further down.
    EXPECT_EQ(Composer(f), "");
    bench("/bench ?");
    EXPECT_TRUE(Shows(f, "Results go to Shared/Benchmarks."));
    bench("/bench stop");
    EXPECT_TRUE(Shows(f, "No benchmark is running."));

    // Another window generating on the local server refuses the benchmark.
    MyFrame* other = Open();
    // Marks the second window as generating without sending anything; the benchmark has to look at
    // the other windows' state as well as its own.
    Internals(other).turnState = 1;
    bench("/bench");
    EXPECT_TRUE(Shows(f, "Another window is using the model. Run /bench when it's idle so the timings aren't skewed."));
    Internals(other).turnState = 0;
    // The refusal must come before a controller is made, or the window would count as busy.
    EXPECT_FALSE(Internals(f).benchController);

    // Options are read in any letter case. "LONG" selects the ~4k-token prompt, and without "cold"
    // only run 1 is cold.
    bench("/bench 2 LONG");
    ASSERT_TRUE(Internals(f).benchController);
    EXPECT_TRUE(Internals(f).IsBusy());
    EXPECT_TRUE(Internals(f).inputWidgets.stopButton->IsShown());
    const std::string model = Internals(f).modelSwitcher->GetConversationModelForSave();
    const std::string pill = Internals(f).topWidgets.modelLabel->GetLabel().utf8_string();
    // The heading uses the pill's text, or the model file's name without its extension while the
    // pill is empty or still loading: "/models/alpha.gguf" would give "alpha".
    const std::string name = pill.empty() || pill == "loading..." ? std::filesystem::path(model).stem().string() : pill;
    EXPECT_TRUE(Shows(f, "Benchmark \xc2\xb7 " + name + " \xc2\xb7 2 runs \xc2\xb7 ~4k-token prompt \xc2\xb7 128-token "
                         "generation \xc2\xb7 run 1 cold. Press Stop to cancel."))
        << Transcript(f);
    // The benchmark owns the server's slot, so no chat takes its cache for its own.
    EXPECT_EQ(service->Server().GetSlotOwnerFile(),
              kv_slot_files::SlotCacheFilenameFor(service->Server().GetModelPath(),
                                                  ServerManager::GetSharedLanesRootDir() + "/Benchmarks/bench.json"));
    // Send is refused while it runs.
    Type(f, "hello");
    Send(f);
    // The text stays in the composer, so a message refused during a benchmark is not lost.
    EXPECT_EQ(Composer(f), "hello");
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).IsBusy(); })) << Transcript(f);
    // Only the start of the line is compared, since the timings after it differ from run to run.
    EXPECT_TRUE(Shows(f, "run 2/2 \xc2\xb7 "));
    EXPECT_TRUE(Shows(f, "Saved: " + ServerManager::GetSharedLanesRootDir() + "/Benchmarks/"));
    EXPECT_TRUE(Internals(f).inputWidgets.sendButton->IsShown());

    // Stop ends a running series with the controller's own line.
    Type(f, "/bench 50 cold");
    Send(f);
    // Without "long" the prompt is the ~540-token one, and "cold" applies to all runs, not just
    // the first.
    EXPECT_TRUE(Shows(f, "50 runs \xc2\xb7 ~540-token prompt \xc2\xb7 128-token generation \xc2\xb7 every run cold."));
    wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
    // Fifty runs leave the series unfinished when the handler is called directly here. The window
    // must be idle as soon as it returns, as no events are pumped before the check.
    Internals(f).OnStopGeneration(stop);
    EXPECT_TRUE(Shows(f, "Stopped by user."));
    EXPECT_FALSE(Internals(f).IsBusy());
}

TEST_F(BenchWindowTest, BenchNeedsAReadyTextModelAndNamesARemoteRun)
{
    MyFrame* f = Open();
    // Send itself holds commands back until a model is ready; the command's own check stands behind it.
    Internals(f).HandleBenchCommand("");
    EXPECT_TRUE(Shows(f, "Load a model first, then run /bench.")) << Transcript(f);

    // A remote target (nothing listens on its port, so the series ends with the request's error).
    ActivateRemote(vt_test::FreePort());
    // A remote model counts as ready although nothing answers on its port, so the failure shows up
    // in the benchmark's first request.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).modelSwitcher->IsServerReady(); }));
    Type(f, "/bench 1");
    Send(f);
    // For a remote model the heading names no cold run; it warns instead that the output length
    // varies.
    EXPECT_TRUE(Shows(f, " \xc2\xb7 1 run \xc2\xb7 ~540-token prompt \xc2\xb7 128-token generation \xc2\xb7 remote "
                         "(output length varies). Press Stop to cancel."))
        << Transcript(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).IsBusy(); }));
    // The error text after the prefix depends on the system, so it is left open.
    EXPECT_TRUE(Shows(f, "Stopped: ")) << Transcript(f);

    // An image-output model is refused.
    for (auto& endpoint : state->GetEndpointStore().endpoints)
        for (auto& model : endpoint.models)
            model.image_output = true;
    // The flag was changed in the store while the connection was already active; the command has
    // to see the new value when it runs.
    Type(f, "/bench");
    Send(f);
    EXPECT_TRUE(Shows(f, "/bench measures text generation; this is an image-output model.")) << Transcript(f);
}

TEST_F(ChatTurnTest, FireworksFramesAreRewrittenInPlaceAndStopKeepsTheLastOne)
{
    MyFrame* f = Open();
    ActivateRemote(vt_test::FreePort());
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).modelSwitcher->IsServerReady(); }));
    Type(f, "/yay");
    Send(f);
    ASSERT_TRUE(Internals(f).animation);
    EXPECT_EQ(Internals(f).animationTimer.GetId(), kAnimationTimerId);
    // Frames are driven by hand through the handler, and no events are pumped in between, so the
    // real timer cannot add frames of its own.
    wxTimerEvent tick(Internals(f).animationTimer);
    Internals(f).OnAnimationTimer(tick);
    const std::string first = Transcript(f);
    Internals(f).OnAnimationTimer(tick);
    Internals(f).OnAnimationTimer(tick);
    const std::string third = Transcript(f);
    // Each frame replaces the one before: the transcript keeps its length (a fixed grid).
    EXPECT_EQ(third.size(), first.size());
    // The 13 characters of the banner plus a grid of 20 by 60 cells make 1213; the transcript must
    // be longer than that, which rules out an empty or cut frame.
    EXPECT_GT(third.size(), std::string("* fireworks *").size() + 20 * 60);
    Type(f, "ignored");
    Send(f);
    // A running animation holds Send back as a turn does, and the typed text is kept.
    EXPECT_EQ(Composer(f), "ignored");
    wxCommandEvent stop(wxEVT_BUTTON, Internals(f).inputWidgets.stopButton->GetId());
    Internals(f).OnStopGeneration(stop);
    EXPECT_FALSE(Internals(f).animation);
    // Compares the whole text, not just its length: Stop must neither clear the last frame nor
    // draw another.
    EXPECT_EQ(Transcript(f), third);
}
