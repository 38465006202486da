// The streamed reply's journal: what is shown of a reply also goes, about once a second, into a
// file beside its chat, so that a program killed mid-reply keeps it up to the last second.
#include <Poco/Logger.h>

#include <cstring>

#include "app/app_state.h"
#include "ui/main/gui/main_frame.h"

void MyFrame::JournalReplyPiece(std::string_view text)
{
    reply_journal::Writer& writer = replyJournal.writer;
    const auto now = reply_journal::Clock::now();
    if (replyJournal.requestId != chatTurn.RequestId()) {
        replyJournal.requestId = chatTurn.RequestId();
        writer.End();
        if (chatHistory->FilePath().empty() || !chatHistory->IsLastMessageRole("assistant"))
            return;
        const ChatHistory::MessageList& messages = chatHistory->GetMessages();
        if (!writer.Begin(chatHistory->FilePath(), chatHistory->WrittenBeforeLast(),
                          ChatHistory::GetMessageModel(messages.back()), now)) {
            if (Poco::Logger* log = appState->GetLog())
                log->warning("The reply is not journaled while it streams (" + writer.path() +
                             " could not be written: " + std::strerror(writer.error()) +
                             "); a crash would lose what has arrived of it.");
            return;
        }
        // A timer made without an owner is its own owner: its events reach this window once set.
        if (replyJournal.timer.GetOwner() != this) {
            replyJournal.timer.SetOwner(this, wxWindow::NewControlId());
            Bind(
                wxEVT_TIMER,
                [this](wxTimerEvent&) {
                    const auto wait = replyJournal.writer.WriteIfDue(reply_journal::Clock::now());
                    if (wait.count() > 0)
                        replyJournal.timer.StartOnce(static_cast<int>(wait.count()));
                },
                replyJournal.timer.GetId());
        }
    }
    if (!writer.active())
        return;
    writer.Append(text, now);
    // Text that waits is written within the second even when the stream pauses after it.
    if (!replyJournal.timer.IsRunning()) {
        const auto wait = writer.WriteIfDue(now);
        if (wait.count() > 0)
            replyJournal.timer.StartOnce(static_cast<int>(wait.count()));
    }
}

void MyFrame::EndReplyJournal(const std::string& notice)
{
    replyJournal.timer.Stop();
    replyJournal.requestId = 0;
    const bool kept = chatHistory->IsLastMessageRole("assistant") && !chatHistory->IsLastAssistantMessageBlank();
    if (kept && !notice.empty())
        chatHistory->SetLastAssistantNotice(notice);
    if (!replyJournal.writer.active())
        return;
    if (!kept) {
        replyJournal.writer.Discard();
        return;
    }
    replyJournal.writer.End();
    reply_journal::Finished(chatHistory->FilePath(), chatHistory->ChangeCount());
}
