// The chat's statistics logs: one turn_stats.tsv row per reply, one ctx_calibration.tsv row per
// measured request, and both read back when a chat is opened.
#include "ui/main/gui/main_frame.h"

#include <ctime>
#include <filesystem>

#include "app/app_state.h"
#include "app/base/atomic_file.h"
#include "app/base/path_text.h"
#include "conversations/gui/conversation_controller.h"
#include "stats/context_calibration.h"
#include "stats/stats_log.h"
#include "ui/main/turn_rules.h"

namespace {

// The context HUD's open-log action spells this name out for itself, so a rename here has to be
// made there as well, or the HUD will open the folder instead of the log.
constexpr const char* kTurnStatsFile = "turn_stats.tsv";
constexpr const char* kCalibrationFile = "ctx_calibration.tsv";

// Only a zero result counts as read. On false the caller keeps the row it has already parsed from
// the end of the log.
bool ReadLog(const std::string& path, std::string& text) { return vt::ReadWholeFile(path, text) == 0; }

}  // namespace

// Tells a switch to another log from a repeated call with the same path. The kept figures are not
// touched here; clearing them is the job of Forget.
bool MyFrame::StatsLog::Follow(const std::string& path)
{
    if (path == statsPath)
        return false;
    statsPath = path;
    return true;
}

const TurnStats& MyFrame::StatsLog::Latest() const { return lastTurnStats; }

const std::vector<TurnStats>& MyFrame::StatsLog::Replies() const { return turnStatsList; }

void MyFrame::StatsLog::SetLatest(const TurnStats& stats) { lastTurnStats = stats; }

void MyFrame::StatsLog::KeepReply(const TurnStats& stats)
{
    // A reply that fails this test may still be the latest one, set by SetLatest; it just never
    // joins the list of replies.
    if (vt_turn::HasTurnStatsWorthKeeping(stats))
        vt_turn::KeepTurnStats(turnStatsList, stats);
}

// The followed path stays, so Follow still answers false for the same chat after its figures are
// forgotten.
void MyFrame::StatsLog::Forget()
{
    lastTurnStats = TurnStats();
    turnStatsList.clear();
}

void MyFrame::StatsLog::Restore(std::vector<TurnStats> replies)
{
    turnStatsList = std::move(replies);
    // The rows run oldest to newest, so the last one becomes the latest reply. An empty list
    // leaves the latest figures as they were: a caller who wants them blank calls Forget.
    if (!turnStatsList.empty())
        lastTurnStats = turnStatsList.back();
}

// Hands out shared ownership, so a job still queued on the writer's thread keeps the string alive
// and can update it without reaching back into the window.
std::shared_ptr<std::string> MyFrame::StatsLog::ConfirmedCalibrationPath() const { return confirmedCalibrationPath; }

std::string MyFrame::ExistingChatFolder() const
{
    if (!chatHistory || chatHistory->FilePath().empty())
        return {};
    return ExistingChatFolderOf(chatHistory->FilePath());
}

std::string MyFrame::ExistingChatFolderOf(const std::string& conversationPath)
{
    const std::string folder = ChatHistory::GetChatFolder(conversationPath);
    std::error_code error;
    // The overload with an error code does not throw: a folder that is missing or can't be
    // examined simply counts as no folder.
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return {};
    return folder;
}

void MyFrame::AppendChatLogRow(std::function<void(const std::string& folder)> append)
{
    if (!chatHistory || chatHistory->FilePath().empty())
        return;
    // On the chat's writer, after the save of the turn: a slow disk holds no turn of the window.
    // A chat whose folder is not made yet gets no row.
    auto work = [path = chatHistory->FilePath(), append = std::move(append)] {
        // The path was copied when the work was queued, so the row goes to the chat it was
        // measured in even if the window shows another by now. The folder is looked up only when
        // the work runs, so one made by the save just before it is found.
        const std::string folder = ExistingChatFolderOf(path);
        if (!folder.empty())
            append(folder);
    };
    // Without a controller there is no writer to queue on, and the row is written at once on the
    // calling thread.
    if (conversationController)
        conversationController->QueueChatFileWork(std::move(work));
    else
        work();
}

void MyFrame::LogTurnStats()
{
    const TurnStats& stats = statsLog.Latest();
    // All three signs of a measurement must be absent for the row to be dropped: a total_ms of -1
    // with prompt_tokens at 0 is still logged.
    if (!chatHistory || (stats.total_ms < 0 && stats.prompt_tokens < 0 && !stats.server_timings))
        return;
    // The text is made now and moved into the job, because the latest stats may be replaced before
    // the writer gets to it; the time in the row is also that of this call.
    AppendChatLogRow([row = stats.TsvRow(vt_stats::LocalTimeText(std::time(nullptr)), stats.model)](
                         const std::string& folder) {
        vt_stats::AppendLogRow(vt_path::Join(folder, kTurnStatsFile), TurnStats::TsvHeader(), row);
    });
}

void MyFrame::LogContextCalibration(int64_t reportedPromptTokens)
{
    if (reportedPromptTokens < 1 || !chatHistory || chatHistory->LastRequestBytes() == 0)
        return;
    // A copy, so filling in req_bytes leaves the history's own breakdown unchanged.
    RequestBreakdown request = chatHistory->LastRequestBreakdown();
    request.req_bytes = chatHistory->LastRequestBytes();
    std::string model = chatHistory->LastRequestModel();
    // The model the request was sent to comes first; the app's current choice only stands in when
    // the request recorded none.
    if (model.empty() && appState)
        model = appState->GetModel();
    const std::string row = context_stats::CalibrationRowText(vt_stats::LocalTimeText(std::time(nullptr)), model,
                                                              request, reportedPromptTokens,
                                                              ChatHistory::EstimateTokensFromBytes(request.req_bytes));
    // Read and written only by the appends, one after another on the writer's thread.
    AppendChatLogRow([row, confirmedPath = statsLog.ConfirmedCalibrationPath()](const std::string& folder) {
        const std::string path = vt_path::Join(folder, kCalibrationFile);
        std::error_code error;
        // One path is remembered for the whole window. After rows for chat A and then chat B, the
        // next row for A is unconfirmed again, and so is one whose file has been deleted
        // meanwhile.
        const bool confirmed = path == *confirmedPath && std::filesystem::exists(path, error);
        if (vt_stats::AppendLogRow(path, context_stats::CalibrationHeader(), row, confirmed))
            *confirmedPath = path;
    });
}

void MyFrame::RestoreTurnStatsFromLog()
{
    const std::string folder = ExistingChatFolder();
    if (folder.empty())
        return;
    const std::string path = vt_path::Join(folder, kTurnStatsFile);
    try {
        bool ok = false;
        std::vector<TurnStats> rows = vt_stats::ReadNewestTurnStats(path, vt_turn::kMaxKeptTurnStats, ok);
        if (!ok)
            return;
        // A failed read has returned above and changed nothing; only a successful one replaces the
        // list, which holds at most kMaxKeptTurnStats rows.
        statsLog.Restore(std::move(rows));
    } catch (...) {
        // An exception leaves blank figures, not a mixture of this chat's and the previous one's.
        statsLog.Forget();
    }
}

void MyFrame::RestoreRequestBreakdownFromLog()
{
    const std::string folder = ExistingChatFolder();
    if (folder.empty())
        return;
    const std::string path = vt_path::Join(folder, kCalibrationFile);
    std::string text;
    bool whole = false;
    // Only the last 64 KB are read at first, so a long log does not slow the opening of a chat;
    // whole tells whether that was the entire file.
    if (!vt_stats::ReadLogTail(path, 64 * 1024, text, whole))
        return;
    try {
        context_stats::CalibrationRow row = context_stats::ParseLastCalibrationRow(text);
        // An end of images only: its ratio may lie further back.
        if (!whole && (!row.valid || row.bytes_per_token <= 0) && ReadLog(path, text))
            row = context_stats::ParseLastCalibrationRow(text);
        if (!row.valid)
            return;
        // The history can be dereferenced here: ExistingChatFolder gives an empty folder when
        // there is none, and that case has returned above.
        contextMeter.RestoreRequest(row.breakdown, row.prompt_tokens, row.bytes_per_token, row.model, *chatHistory);
    } catch (...) {
    }
}
