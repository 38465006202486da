// Exporting a conversation as a Markdown file, optionally followed by its metrics report.
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/stdpaths.h>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversation/tool_staged_write.h"
#include "conversations/conversation_markdown.h"
#include "conversations/conversation_names.h"
#include "conversations/conversation_replay.h"
#include "conversations/export_metrics.h"
#include "conversations/gui/conversation_controller.h"

// Turns one conversation into a Markdown or text file that the user places through a save dialog.
// The text comes from the history in memory when the path is the open, idle chat, and from a fresh
// load of the file otherwise; a metrics report built from the chat folder's logs can follow it.
// The folder last chosen sits in a function-local static, so the whole process shares it and it
// starts empty in each run.
std::string& ConversationController::RememberedExportFolder()
{
    static std::string folder;
    return folder;
}

void ConversationController::ExportConversation(const std::string& path, bool withMetrics)
{
    if (path.empty() || !history_)
        return;
    std::string body;
    std::string title;
    // While a response is running, the open chat is also read from disk: the export then holds
    // what was last saved, not what is still only in memory.
    if (path != history_->FilePath() || IsBusy()) {
        ChatHistory saved;
        std::vector<std::string> models;
        if (!saved.LoadFromFile(path, models)) {
            VtShowMessageBox("The conversation could not be opened for export.", "Export Conversation",
                             wxOK | wxICON_WARNING, frame_);
            return;
        }
        body = BuildConversationMarkdown(saved, models.empty() ? std::string() : models.front());
        // The title serves only to propose a file name in the dialog.
        title = saved.Settings().title.empty() ? saved.GenerateTitle() : saved.Settings().title;
    } else {
        const std::string model = ports_.model ? ports_.model->ModelForSave() : std::string();
        body = BuildConversationMarkdown(*history_, model);
        title = history_->Settings().title.empty() ? history_->GenerateTitle() : history_->Settings().title;
    }
    if (withMetrics) {
        // The open chat's last rows may still be on their way to its logs.
        if (path == history_->FilePath())
            WaitForPendingSaves();
        const std::string folder = ChatHistory::GetChatFolder(path);
        // The blank line before the dashes matters: directly under a line of text, Markdown would
        // take them as a heading mark and not as a rule.
        body += "\n\n---\n\n";
        body += vt_export_metrics::BuildMetricsMarkdown(ReadChatLog(folder, "turn_stats.tsv"),
                                                        ReadChatLog(folder, "ctx_calibration.tsv"));
        // The write below adds one newline, so a report ending in several still leaves the file
        // with a single one.
        while (!body.empty() && body.back() == '\n')
            body.pop_back();
    }

    std::string& remembered = RememberedExportFolder();
    // Falls back to Documents on the first export and when the remembered folder has since been
    // removed. The reference makes this assignment change the shared value.
    if (remembered.empty() || !wxDirExists(wxString::FromUTF8(remembered)))
        remembered = wxStandardPaths::Get().GetDocumentsDir().utf8_string();
    int chosenFilter = 0;
    VtFileDialogRequest request;
    request.parent = frame_;
    request.title = withMetrics ? "Export Conversation with Metrics" : "Export Conversation";
    request.defaultDir = wxString::FromUTF8(remembered);
    request.defaultName = wxString::FromUTF8(ExportDefaultFileName(title, withMetrics));
    request.wildcard = "Markdown (*.md)|*.md|Text (*.txt)|*.txt";
    request.save = true;
    request.chosenFilter = &chosenFilter;
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    wxFileName target(chosen.front());
    // The filter index counts from 0 in the wildcard's order: "notes" with the Text filter (1)
    // becomes "notes.txt", while a typed "notes.md" keeps its extension under either filter.
    if (!target.HasExt())
        target.SetExt(chosenFilter == 1 ? "txt" : "md");
    const std::string targetPath = target.GetFullPath().utf8_string();
    remembered = target.GetPath().utf8_string();

    // Replaced in one step: a failed write leaves the user's previous file as it was.
    if (!tool_staged_write::AtomicReplaceFile(targetPath, body + "\n", false, 0666)) {
        VtShowMessageBox("Could not write:\n" + wxString::FromUTF8(targetPath), "Export Conversation",
                         wxOK | wxICON_WARNING, frame_);
        return;
    }
    SystemMessage((withMetrics ? "Exported conversation with metrics to " : "Exported conversation to ") + targetPath);
}
