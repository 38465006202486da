// Opening a long saved chat and streaming a long reply into the transcript, in a 900 x 700 window
// (run under Xvfb):
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/transcript_replay_bench
// Opening replays a generated 2,000-message conversation as the conversation controller does and
// reports the time until the newest text is laid out, pinned and painted, the longest stretch the
// GUI thread spent in one piece of work until the whole transcript is laid out (the replay calls
// themselves included, and apart from them), and the heap added. Streaming feeds a 400 KB reply one 320-byte piece per
// flush and reports the time each flush keeps the GUI thread busy (p50, p99, max), into an empty
// transcript and below the replayed conversation, and the memory the streaming took per byte of
// the reply: the peak of the heap and of the resident size above where they stood before it, and
// what the transcript holds at the end (the shown tail's characters, its paragraphs and runs, and
// the heap per shown character). Replies that are one long block (a code box of many lines or of
// one line, a line of prose; generated and real) are streamed the same way, and reopened as a saved
// chat of that one reply beside long Markdown replies: the heap the transcript keeps, its shown
// tail and the longest stall.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/real_inputs.h"
#include "bench/transcript_frame.h"
#include "bench/window_bench.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// The process's resident size now, or its peak since the last reset, in KB (`reset` starts a new
// peak at the size now).
long ResidentKb(bool peak, bool reset = false)
{
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    const std::string key = peak ? "VmHWM:" : "VmRSS:";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return 0;
}

// Runs events until `done` or the time-out; returns the longest single dispatch in ms.
const auto& Pump = vt_bench::PumpLongest;

struct Message {
    bool user = false;
    std::string text;
};

// `count` messages, about 1 MB per 2,000: user turns and Markdown replies with headings, lists,
// code boxes and some reasoning.
std::vector<Message> MakeConversation(size_t count = 2000)
{
    std::vector<Message> out;
    for (int i = 0; out.size() < count; ++i) {
        out.push_back({true, "Please look at item " + std::to_string(i) +
                                 " of the quarterly report and tell me what changed since the last "
                                 "review, in a few lines."});
        std::string reply;
        if (i % 5 == 0)
            reply += "<think>The user asks about item " + std::to_string(i) +
                     "; compare the two figures first.</think>";
        switch (i % 3) {
        case 0:
            reply += "## Item " + std::to_string(i) +
                     "\nOrders rose by **4 %** while returns fell; the `north` region led.\n"
                     "- orders: up\n- returns: down\n- margin: flat, see the note below\n"
                     "The change follows the new packaging, which shipped in the spring and cut "
                     "damage in transit by about a fifth.\n";
            break;
        case 1:
            reply += "The figure comes from this query:\n```sql\nSELECT region, SUM(orders)\n"
                     "FROM report WHERE item = " + std::to_string(i) +
                     "\nGROUP BY region;\n```\nRun it again after the next import to compare.\n";
            break;
        default:
            reply += "Nothing changed in a way that matters: the totals moved by less than one "
                     "percent, and the _regional split_ is the same as in the last review. "
                     "I would keep the current plan and look again next month.\n";
            break;
        }
        out.push_back({false, reply});
    }
    return out;
}

// About `bytes` of Markdown (400 KB: 100,000 tokens) with reasoning, fences and lists.
std::string MakeLongReply(size_t bytes = 400 * 1024)
{
    std::string out = "<think>Plan the answer: list the steps, then show the code.</think>";
    for (int i = 0; out.size() < bytes; ++i) {
        out += "### Step " + std::to_string(i) + "\nFirst **check** the `input` and the caf\xC3\xA9 "
               "figures \xE2\x82\xAC, then write the result.\n- one\n- two\n  - nested\n"
               "```python\nfor row in rows:\n    print(row)\n```\n"
               "A longer paragraph that explains the step in plain words so that the line wraps "
               "at least once in a window of this width, as replies usually do.\n";
    }
    return out;
}

// About `bytes` of a real reply: this project's own transcript sources in code boxes, each under
// a heading and a line of prose from its README.
std::string MakeRealReply(size_t bytes)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VT_BENCH_SOURCE_DIR "/ui/transcript/gui"))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string readme = read(VT_BENCH_SOURCE_DIR "/README.md");
    std::string out;
    for (size_t i = 0; out.size() < bytes && !files.empty(); ++i) {
        const std::string& path = files[i % files.size()];
        out += "### " + std::filesystem::path(path).filename().string() + "\n" + readme.substr(0, 600) + "\n```cpp\n" +
               read(path) + "```\n";
    }
    return out;
}

bool AtBottom(ChatDisplayCtrl* w)
{
    int ppuX = 0;
    int ppuY = 0;
    w->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    if (ppuY <= 0) return true;
    int x = 0;
    int y = 0;
    w->GetViewStart(&x, &y);
    return y == (std::max(0, w->GetVirtualSize().y - w->GetClientSize().y) + ppuY - 1) / ppuY;
}

struct ShownObjects {
    size_t characters = 0;
    size_t paragraphs = 0;
    size_t runs = 0;
    size_t lines = 0;
};

ShownObjects CountShown(wxRichTextBuffer& buffer)
{
    ShownObjects out;
    out.characters = static_cast<size_t>(std::max(0L, buffer.GetOwnRange().GetLength()));
    for (const wxRichTextObject* object : buffer.GetChildren()) {
        const auto* para = wxDynamicCast(object, wxRichTextParagraph);
        if (!para) continue;
        ++out.paragraphs;
        out.runs += para->GetChildCount();
        out.lines += para->GetLines().size();
    }
    return out;
}

struct Transcript {
    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
    Clock::time_point firstPaint;
    // Whether the text was laid out and pinned to the bottom when the first paint began.
    bool firstPaintReady = false;
    int paints = 0;

    Transcript()
    {
        ctrl = vt_bench::NewTranscriptFrame(frame);
        ctrl->SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
        ctrl->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
            if (paints++ == 0) {
                firstPaint = Clock::now();
                firstPaintReady = !ctrl->GetBuffer().IsDirty() && AtBottom(ctrl);
            }
            e.Skip();
        });
        frame->Show();
        display = std::make_unique<ChatDisplay>(ctrl);
        Pump([] { return false; }, 200);
    }
    ~Transcript()
    {
        display.reset();
        frame->Destroy();
        Pump([] { return false; }, 50);
    }

    // Replays a generated chat of `count` messages (none for 0) and waits until it is all laid out.
    void ReplaySettled(size_t count)
    {
        if (count > 0) {
            Replay(MakeConversation(count));
            Pump([&] { return !display->IsReplayPending() && !ctrl->IsStagedLayoutPending(); }, 1800000);
        }
        Pump([] { return false; }, 50);
    }

    // Replays `messages`; returns the time the replay calls took.
    double Replay(const std::vector<Message>& messages)
    {
        const auto start = Clock::now();
        display->BeginReplayBatch();
        display->Clear();
        // As the conversation controller does: the transcript says first which messages it shows.
        std::vector<size_t> bytes;
        bytes.reserve(messages.size());
        for (const Message& m : messages) bytes.push_back(m.text.size());
        const size_t first = display->ChooseShownReplayMessages(bytes);
        for (size_t i = first; i < messages.size(); ++i) {
            const Message& m = messages[i];
            if (m.user) {
                display->DisplayUserMessage(m.text, "");
            } else {
                display->DisplayAssistantMessage("local-model", m.text, wxColour(125, 212, 160));
            }
        }
        display->EndReplayBatch();
        return MsSince(start);
    }
};

void BM_OpenLongConversation(benchmark::State& state)
{
    const std::vector<Message> messages = MakeConversation(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (const Message& m : messages) bytes += m.text.size();
    double visible = 0;
    double stall = 0;
    double afterCalls = 0;
    double calls = 0;
    double whole = 0;
    double added = 0;
    size_t paragraphs = 0;
    double revealing = 0;
    for (auto _ : state) {
        Transcript t;
        const size_t heapBefore = mallinfo2().uordblks;
        const auto start = Clock::now();
        t.paints = 0;
        calls = t.Replay(messages);
        t.ctrl->Refresh(false);
        // The replay's writes run over the following turns, the control frozen; its first paint
        // after them shows the newest text, laid out and pinned.
        afterCalls = Pump([&] { return t.paints > 0 && !t.display->IsReplayPending(); }, 120000);
        visible = t.firstPaintReady ? std::chrono::duration<double, std::milli>(t.firstPaint - start).count() : -1;
        const auto revealStart = Clock::now();
        afterCalls = std::max(afterCalls, Pump([&] {
            return !t.display->IsReplayPending() && !t.ctrl->IsStagedLayoutPending();
        }, 1800000));
        revealing = MsSince(revealStart);
        whole = MsSince(start);
        afterCalls = std::max(afterCalls, Pump([] { return false; }, 100));
        stall = std::max(calls, afterCalls);
        if (!AtBottom(t.ctrl)) state.SkipWithError("the view is not at the bottom");
        added = static_cast<double>(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
        paragraphs = t.ctrl->GetBuffer().GetChildCount();
    }
    state.counters["newest_visible_ms"] = visible;
    state.counters["replay_calls_ms"] = calls;
    state.counters["longest_stall_ms"] = stall;
    // The longest stall once the replay calls returned: writing, painting and revealing the rest.
    state.counters["stall_after_calls_ms"] = afterCalls;
    state.counters["all_laid_out_ms"] = whole;
    state.counters["heap_added_MB"] = added;
    state.counters["paragraphs"] = static_cast<double>(paragraphs);
    state.counters["KB"] = static_cast<double>(bytes) / 1024.0;
    // Revealing the older text, per 1,000 paragraphs: flat across chat sizes when a slice costs
    // its own paragraphs only. The heap the transcript took per byte of the chat's text.
    state.counters["reveal_ms_per_1k_paragraphs"] = revealing * 1000.0 / static_cast<double>(std::max<size_t>(paragraphs, 1));
    state.counters["heap_per_text_byte"] = added * 1024.0 * 1024.0 / static_cast<double>(std::max<size_t>(bytes, 1));
}
BENCHMARK(BM_OpenLongConversation)
    ->ArgName("messages")
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What a reply that is one long block is: a code box of many lines, a code box of one line (data
// with no line break), one line of prose, or reasoning that is one line of prose (then a short
// answer).
enum class Block { CodeLines = 1, CodeLine = 2, ProseLine = 3, ReasoningLine = 4 };

// A reply that is one long block of about `bytes`. Generated: lines of code, records of data, or
// sentences. Real: the real tree's C and C++ sources back to back, the same with their line breaks
// made spaces, or its Markdown so. Files that name the reasoning tag are left out (the rows keep
// the files they have always read; reasoning would also end at its closing tag), and sources with
// a fence line of their own.
std::string MakeBlockReply(size_t bytes, bool real, Block block)
{
    std::string text;
    if (real) {
        const bool prose = block == Block::ProseLine || block == Block::ReasoningLine;
        for (const std::string& path :
             vt_bench::RealFiles(prose ? vt_bench::ProseExtensions() : std::vector<std::string>{".c", ".cpp", ".h", ".hpp"})) {
            if (text.size() >= bytes) break;
            const std::string file = vt_bench::ReadWhole(path);
            if (file.find("<think>") == std::string::npos && (block != Block::ReasoningLine || file.find("</think>") == std::string::npos) &&
                (prose || file.find("\n```") == std::string::npos))
                text += file;
        }
        vt_bench::CutAtCharacter(text, bytes);
    } else if (block == Block::CodeLines) {
        for (int i = 0; text.size() < bytes; ++i) {
            const std::string n = std::to_string(i);
            text += i % 12 == 0 ? "\nstatic int step_" + n + "(const int* values, int count)\n{\n"
                                : "    total += values[" + n + " % count] * weight_" + n + "; // running sum\n";
            if (i % 12 == 11) text += "    return total;\n}\n";
        }
    } else if (block == Block::CodeLine) {
        for (int i = 0; text.size() < bytes; ++i) text += "{\"id\":" + std::to_string(i) + ",\"value\":\"item " + std::to_string(i) + "\"},";
    } else if (block == Block::ReasoningLine) {
        for (int i = 0; text.size() < bytes; ++i)
            text += "Option " + std::to_string(i) + " weighs the input against the result, so compare it with the last one. ";
    } else {
        for (int i = 0; text.size() < bytes; ++i)
            text += "Step " + std::to_string(i) + " checks the **input** and writes the `result`, then moves on. ";
    }
    if (block != Block::CodeLines) std::replace(text.begin(), text.end(), '\n', ' ');
    if (block == Block::ProseLine) return text + "\n";
    if (block == Block::ReasoningLine) return "<think>" + text + "</think>\nDone.\n";
    if (!text.empty() && text.back() != '\n') text += '\n';
    return "Here is the whole file:\n```cpp\n" + text + "```\n";
}

// Shown-tail figures of the transcript's end state, per byte of the reply and per shown character.
void CountTranscript(benchmark::State& state, ChatDisplayCtrl* ctrl, double heapKept, double replyBytes)
{
    const ShownObjects shown = CountShown(ctrl->GetBuffer());
    const double shownKb = static_cast<double>(std::max<size_t>(shown.characters, 1)) / 1024.0;
    state.counters["heap_kept_per_byte"] = heapKept / replyBytes;
    state.counters["shown_KB"] = shownKb;
    state.counters["heap_kept_per_shown_char"] = heapKept / (shownKb * 1024.0);
    state.counters["paragraphs_per_shown_KB"] = static_cast<double>(shown.paragraphs) / shownKb;
    state.counters["runs_per_shown_KB"] = static_cast<double>(shown.runs) / shownKb;
    state.counters["lines_per_shown_KB"] = static_cast<double>(shown.lines) / shownKb;
}

void StreamReply(benchmark::State& state, size_t below, const std::string& reply)
{
    std::vector<double> flushes;
    double stall = 0;
    double heapPeak = 0;
    double residentPeak = 0;
    for (auto _ : state) {
        Transcript t;
        t.ReplaySettled(below);
        t.display->DisplayUserMessage("Write the long answer.", "");
        t.display->DisplayAssistantPrefix("local-model");
        malloc_trim(0);
        const size_t heapBefore = g_heap_now.load();
        g_heap_peak = heapBefore;
        const long residentBefore = ResidentKb(false);
        ResidentKb(true, true);
        flushes.clear();
        for (size_t p = 0; p < reply.size(); p += 320) {
            const auto start = Clock::now();
            t.display->DisplayAssistantDelta(reply.substr(p, 320));
            const double call = MsSince(start);
            const double longest = Pump([] { return !wxEventLoopBase::GetActive()->Pending(); }, 1000);
            flushes.push_back(MsSince(start));
            stall = std::max({stall, call, longest});
        }
        t.display->DisplayAssistantComplete();
        stall = std::max(stall, Pump([] { return false; }, 50));
        if (!AtBottom(t.ctrl)) state.SkipWithError("the view is not at the bottom");
        heapPeak = static_cast<double>(g_heap_peak.load() - heapBefore);
        const double heapKept = static_cast<double>(g_heap_now.load()) - static_cast<double>(heapBefore);
        residentPeak = static_cast<double>(ResidentKb(true) - residentBefore) * 1024.0;
        // What the transcript holds at the end: the shown tail's characters, and the paragraphs
        // and runs per KB of them (each object of the control carries its own copy of a style).
        CountTranscript(state, t.ctrl, heapKept, static_cast<double>(reply.size()));
    }
    std::sort(flushes.begin(), flushes.end());
    state.counters["flushes"] = static_cast<double>(flushes.size());
    state.counters["p50_ms"] = flushes[flushes.size() / 2];
    state.counters["p99_ms"] = flushes[flushes.size() * 99 / 100];
    state.counters["max_flush_ms"] = flushes.back();
    state.counters["longest_stall_ms"] = stall;
    // Memory per byte of the reply: the goal is the chat's size on disk ten times over.
    const double replyBytes = static_cast<double>(reply.size());
    state.counters["heap_peak_per_byte"] = heapPeak / replyBytes;
    state.counters["rss_peak_per_byte"] = residentPeak / replyBytes;
}

void BM_StreamLongReply(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    StreamReply(state, static_cast<size_t>(state.range(0)), state.range(2) != 0 ? MakeRealReply(bytes) : MakeLongReply(bytes));
}
// Below chats of 0 to 100,000 messages, replies of 400 KB to 50 MB, generated and real: the time
// per flush stays flat across all of them.
BENCHMARK(BM_StreamLongReply)
    ->ArgNames({"below_messages", "reply_KB", "real"})
    ->Args({0, 400, 0})
    ->Args({2000, 400, 0})
    ->Args({20000, 400, 0})
    ->Args({100000, 400, 0})
    ->Args({0, 400, 1})
    ->Args({0, 1024, 0})
    ->Args({0, 1024, 1})
    ->Args({0, 10240, 0})
    ->Args({0, 10240, 1})
    ->Args({0, 51200, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A reply that is one long block, generated and real: a code box of many lines or of one line, or
// a line of prose. The transcript keeps only its tail.
void BM_StreamBlockReply(benchmark::State& state)
{
    StreamReply(state, 0,
                MakeBlockReply(static_cast<size_t>(state.range(0)) * 1024, state.range(1) != 0, Block(state.range(2))));
}
// block: 1 a code box of many lines, 2 a code box of one line, 3 one line of prose, 4 reasoning
// that is one line of prose.
BENCHMARK(BM_StreamBlockReply)
    ->ArgNames({"reply_KB", "real", "block"})
    ->Args({4096, 0, 1})
    ->Args({4096, 1, 1})
    ->Args({1024, 0, 2})
    ->Args({1024, 1, 2})
    ->Args({1024, 0, 3})
    ->Args({1024, 1, 3})
    ->Args({1024, 0, 4})
    ->Args({1024, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Opening a saved chat whose one reply is long, Markdown or one long block, generated and real:
// the heap the transcript keeps for it, the shown tail, and the longest stall until it is laid out.
void BM_ReopenLongReply(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    const bool real = state.range(1) != 0;
    const std::string reply = state.range(2) != 0 ? MakeBlockReply(bytes, real, Block(state.range(2)))
                              : real             ? MakeRealReply(bytes)
                                                 : MakeLongReply(bytes);
    const std::vector<Message> chat{{true, "Write the long answer."}, {false, reply}};
    double stall = 0;
    double heapPeak = 0;
    for (auto _ : state) {
        Transcript t;
        malloc_trim(0);
        const size_t heapBefore = g_heap_now.load();
        g_heap_peak = heapBefore;
        stall = t.Replay(chat);
        stall = std::max(stall, Pump([&] { return !t.display->IsReplayPending() && !t.ctrl->IsStagedLayoutPending(); },
                                     600000));
        stall = std::max(stall, Pump([] { return false; }, 50));
        if (!AtBottom(t.ctrl)) state.SkipWithError("the view is not at the bottom");
        heapPeak = static_cast<double>(g_heap_peak.load() - heapBefore);
        const double heapKept = static_cast<double>(g_heap_now.load()) - static_cast<double>(heapBefore);
        CountTranscript(state, t.ctrl, heapKept, static_cast<double>(reply.size()));
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["heap_peak_per_byte"] = heapPeak / static_cast<double>(reply.size());
}
// block: 0 Markdown, 1 a code box of many lines, 2 a code box of one line, 3 one line of prose, 4
// reasoning that is one line of prose.
BENCHMARK(BM_ReopenLongReply)
    ->ArgNames({"reply_KB", "real", "block"})
    ->Args({400, 0, 0})
    ->Args({400, 1, 0})
    ->Args({4096, 0, 1})
    ->Args({4096, 1, 1})
    ->Args({1024, 0, 2})
    ->Args({1024, 1, 2})
    ->Args({1024, 0, 3})
    ->Args({1024, 1, 3})
    ->Args({1024, 0, 4})
    ->Args({1024, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The peer of the rows above: the longest step of the same window's event loop while it is idle
// (the machine's own share of "longest_stall_ms"), and the longest an input event waits for it.
void BM_IdleTranscript(benchmark::State& state)
{
    double stall = 0;
    double inputWait = 0;
    for (auto _ : state) {
        Transcript t;
        vt_bench::TickGap ticks;
        stall = Pump([] { return false; }, 1000);
        inputWait = ticks.LongestMs();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["input_wait_ms"] = inputWait;
}
BENCHMARK(BM_IdleTranscript)->Unit(benchmark::kMillisecond)->Iterations(1);

// Tool calls of an agent turn below chats of 0 to 100,000 messages: each call's block written
// while running, then finished with its 2 KB result; the time per call (p50, max) stays flat.
void BM_ToolResultsBelowChat(benchmark::State& state)
{
    const size_t below = static_cast<size_t>(state.range(0));
    std::string output;
    for (int i = 0; output.size() < 2048; ++i) output += "src/file_" + std::to_string(i) + ".cpp: match on this line\n";
    std::vector<double> calls;
    double stall = 0;
    for (auto _ : state) {
        Transcript t;
        t.ReplaySettled(below);
        t.display->DisplayUserMessage("Find every use of the parser.", "");
        calls.clear();
        for (int call = 0; call < 60; ++call) {
            const auto start = Clock::now();
            ToolBlock block;
            block.icon = "\xF0\x9F\x94\x8D";
            block.title = "Search";
            block.command_echo = "grep -rn parser src/ # " + std::to_string(call);
            block.output = output;
            block.chips = {"42 matches"};
            t.display->DisplayToolBlock(block, false);
            const double longest = Pump([] { return !wxEventLoopBase::GetActive()->Pending(); }, 1000);
            calls.push_back(MsSince(start));
            stall = std::max(stall, longest);
        }
        if (!AtBottom(t.ctrl)) state.SkipWithError("the view is not at the bottom");
    }
    std::sort(calls.begin(), calls.end());
    state.counters["p50_ms"] = calls[calls.size() / 2];
    state.counters["max_call_ms"] = calls.back();
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_ToolResultsBelowChat)
    ->ArgName("below_messages")
    ->Arg(0)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
