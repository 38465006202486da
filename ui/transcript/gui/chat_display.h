// The transcript controller of one main window: writes user bubbles, system messages, notices,
// streamed and stored replies, tool blocks, file cards and images into the transcript control,
// keeps the clickable regions in step with the text and follows the bottom while the user has
// not scrolled away.
//
// One class in several source files, one concern each:
//   chat_display.cpp            construction, follow rule, update guard, user/system/notice
//                               writes, clearing, font and theme
//   chat_display_replay.cpp     replay batches: queued writes, written a slice per turn
//   chat_display_reply.cpp      streamed and stored replies, reasoning spans
//   chat_display_reply_tail.cpp the newest part of a long reply, and the link to all of it
//   chat_display_indicators.cpp thinking indicator, pending-tool range, animation frames
//   chat_display_regions.cpp    ShiftOtherRegions, inserts and removals above the end
//   chat_display_tool_blocks.cpp tool blocks and approval links
//   chat_display_file_cards.cpp  file cards
//   chat_display_images.cpp      images in the transcript
//   chat_display_pointer.cpp     scroll, click and hover handlers
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "conversation/records/presented_file.h"
#include "conversation/records/tool_block.h"
#include "ui/transcript/ascii_animation.h"
#include "ui/transcript/reply_stream.h"

class wxRichTextCtrl;
class wxRichTextAttr;
class wxContextMenuEvent;
class wxImage;
class ChatDisplayCtrl;
struct TranscriptPiece;
class MarkdownRenderer;
struct ThemeData;

// A variant of `colour` with a contrast ratio of at least 4.5 against `background`.
wxColour VtReadableOn(wxColour colour, const wxColour& background);
// Colour of the renderer's copy links for a theme.
wxColour VtTranscriptActionColour(const ThemeData& theme);

// Brackets one burst of edits: freezes the control once and afterwards either restores the
// user's view or pins it to the bottom. Nested guards only count. Inert when `active` is false or
// there is no control.
class TranscriptUpdateGuard {
public:
    TranscriptUpdateGuard(wxRichTextCtrl* control, bool keepBottom, bool active);
    ~TranscriptUpdateGuard();
    TranscriptUpdateGuard(const TranscriptUpdateGuard&) = delete;
    TranscriptUpdateGuard& operator=(const TranscriptUpdateGuard&) = delete;

private:
    wxRichTextCtrl* control_ = nullptr;
    ChatDisplayCtrl* transcript_ = nullptr;
    bool keepBottom_ = false;
    bool ownsFreeze_ = false;
    int savedX_ = 0;
    int savedY_ = 0;
};

class ChatDisplay {
public:
    enum class ApprovalChoice : int32_t { AllowOnce = 0, AllowAlways = 1, Deny = 2 };
    enum class FileAction : int32_t { SaveAs = 0, Open = 1, OpenFolder = 2 };

    // One written tool block that has details.
    struct ToolBlockRegion {
        int64_t affordance_start = -1;
        int64_t affordance_end = -1;
        // -1 and -1 when the block has no summary line.
        int64_t chevron_start = -1;
        int64_t chevron_end = -1;
        // Equal while collapsed (the body is then absent from the text).
        int64_t body_start = -1;
        int64_t body_end = -1;
        std::string body_text;
        std::string error_text;
        bool expanded = false;
        bool stderr_is_failure = false;
        // A call the user refused: its heading and text are drawn in the refusal colour.
        bool denied = false;
    };

    // One approval link.
    struct ApprovalButtonRegion {
        int64_t start = -1;
        int64_t end = -1;
        ApprovalChoice choice = ApprovalChoice::Deny;
    };

    // One action link of a file card.
    struct FileChipRegion {
        int64_t start = -1;
        int64_t end = -1;
        PresentedFile file;
        FileAction action = FileAction::Open;
    };

    // Drives the thinking spinner; destroying it stops it.
    class ThinkingTimer : public wxTimer {
    public:
        explicit ThinkingTimer(ChatDisplay* owner) : owner_(owner) {}
        void Notify() override;

    private:
        ChatDisplay* owner_;
    };

    explicit ChatDisplay(wxRichTextCtrl* control);
    ~ChatDisplay();
    ChatDisplay(const ChatDisplay&) = delete;
    ChatDisplay& operator=(const ChatDisplay&) = delete;

    // --- Messages (chat_display.cpp) ---
    void DisplayUserMessage(const std::string& text, const std::string& label,
                            const std::vector<std::string>& imagePaths = {});
    void DisplaySystemMessage(const std::string& text);
    void DisplaySystemNotice(const std::string& text);
    void AppendFormattedText(const std::string& text, const wxColour& colour, bool bold,
                             bool italic);

    // --- Replies (chat_display_reply.cpp) ---
    void DisplayAssistantPrefix(const std::string& label);
    void DisplayAssistantPrefix(const std::string& label, const wxColour& colour);
    void DisplayAssistantDelta(const std::string& piece);
    // Cuts the oldest text of a long streamed reply now if the next piece would: true when it did.
    // `awaitsLayout` tells whether a cut is due but waits for the text written to be laid out (a
    // cut of laid-out text moves what stays; otherwise all that stays is laid out again at once).
    bool TrimStreamedReplyIfDue(bool& awaitsLayout);
    void DisplayAssistantComplete();
    void CancelPendingAssistantDisplay();
    void DisplayAssistantMessage(const std::string& label, const std::string& text,
                                 const wxColour& colour);
    // The same for a stored reply whose shown part was split ahead: that split is used when it
    // was made for the tail shown now (the reply is not read through again), else the text's.
    void DisplayStoredReply(const std::string& label, const std::string& text, const StoredReplyTailSplit& shown,
                            const wxColour& colour);

    // --- Long replies (chat_display_reply_tail.cpp) ---
    // A reply shows only its newest part, about `characters` of text (0: all of it): while one
    // streams, its oldest whole blocks (or the oldest rows of a code box longer than that) leave
    // the top as it grows, and a stored one is written from there. A line at the top of the reply says how much is not shown, with a "Show the
    // whole reply" link.
    void SetShownReplyTail(size_t characters) { replyTail.SetShownTail(characters); }
    // How long one event-loop turn of a replay writes queued writes for (at least one each turn).
    void SetReplaySliceBudget(std::chrono::milliseconds budget) { replayWrites.SetSliceBudget(budget); }
    size_t ShownReplyTail() const { return replyTail.ShownTail(); }
    // The text bytes a stored reply of `bytes` shows under that rule.
    size_t ShownReplyBytes(size_t bytes) const { return replyTail.ShownBytes(bytes); }
    // One "Show the whole reply" link.
    struct WholeReplyLink {
        int64_t start = -1;
        int64_t end = -1;
    };
    const std::vector<WholeReplyLink>& GetWholeReplyLinks() const
    {
        FinishPendingReplay();
        return replyTail.Links();
    }
    // The link's action: the replays of this chat from now on show every reply whole (the view
    // going to the first that was cut), and `onShowEarlier` asks the window for one.
    void ShowWholeReply();

    // --- Replay (chat_display_replay.cpp) ---
    // Inside a batch the replay's writes (user, system and stored messages, images, tool blocks)
    // are queued; the outermost end writes them, a slice per event-loop turn when there are many,
    // and then shows the newest text at the bottom. Any other call first finishes that writing.
    void BeginReplayBatch();
    void EndReplayBatch();
    bool InReplayBatch() const { return replayWrites.InBatch(); }
    // Whether a replay's writes are queued or its batch has not been finished yet.
    bool IsReplayPending() const { return replayWrites.IsPending(); }
    // A replay that starts with a clear shows only its newest messages, about `weight` bytes of
    // them (0: all); the older ones stand behind a "Show earlier messages" link at the top.
    void SetShownReplayWeight(size_t weight) { replayWrites.SetShownWeight(weight); }
    // Messages the last replay left out, and the link's span (equal when there is none).
    size_t GetEarlierMessageCount() const { FinishPendingReplay(); return replayWrites.EarlierMessages(); }
    int64_t GetEarlierLinkStart() const { FinishPendingReplay(); return replayWrites.EarlierLinkStart(); }
    int64_t GetEarlierLinkEnd() const { FinishPendingReplay(); return replayWrites.EarlierLinkEnd(); }
    // The link's action: the next replay of this chat shows more of the older messages and then
    // scrolls to where the text began before. `onShowEarlier` (set by the window) draws the chat
    // again.
    void ShowEarlierMessages();
    void SetShowEarlierHandler(std::function<void()> handler) { onShowEarlier = std::move(handler); }
    // A replay of another chat follows: it shows only the newest messages (and the newest part
    // of a long reply) again.
    void ForgetEarlierRequest();
    // Right after a replay batch's clear, with the text bytes of each message the replay would
    // write: how many of the oldest the caller leaves out (it then writes only the rest), so a
    // long chat's older messages are never copied into the queue.
    size_t ChooseShownReplayMessages(const std::vector<size_t>& bytes);
    // Notices waiting for the streaming reply to end.
    const std::vector<std::string>& HeldNotices() const { return heldNotices; }

    // --- Clearing, font and theme (chat_display.cpp) ---
    void Clear();
    void SetFont(const wxFont& font);
    void ApplyTheme(const ThemeData& theme);
    void SetToolBlockInteractionEnabled(bool enabled) { toolBlocks.EnableInteraction(enabled); }

    // --- Follow rule (chat_display.cpp) ---
    bool IsNearBottom() const;
    void UpdateFollowFromScrollPosition();
    void EnsureVisibleAtEnd();
    void EnsureVisibleAtEndIfFollowing();
    void SetInsertionPointToEnd();
    bool IsFollowingBottom() const { FinishPendingReplay(); return followBottom; }

    // --- Indicators and animation frames (chat_display_indicators.cpp) ---
    void StartThinkingIndicator();
    void OnThinkingTick();
    void ClearThinkingIndicator();
    void SetPendingToolCallbacks(std::function<void(const ToolBlock&)> onStart,
                                 std::function<void()> onEnd);
    void StartPendingToolProgress(const ToolBlock& block, int64_t start, int64_t end);
    void ClearPendingToolProgress();
    void BeginAnimationFrame();
    void WriteAnimationLine(const std::vector<ColoredChar>& line);
    void EndAnimationFrame();
    void ClearAnimation();

    // --- Regions (chat_display_regions.cpp) ---
    // Adds `delta` to every recorded position at or after `position`, except those of `except`.
    void ShiftOtherRegions(const ToolBlockRegion* except, int64_t position, int64_t delta);

    // --- Tool blocks and approval links (chat_display_tool_blocks.cpp) ---
    void DisplayToolBlock(const ToolBlock& block, bool startExpanded);
    static bool IsToolBlockFailure(const ToolBlock& block);
    static bool IsStderrFailure(const std::vector<std::string>& chips);
    int64_t WriteToolBodyAtCursor(const std::string& body, const std::string& error,
                                  bool stderrIsFailure, bool denied = false);
    int HitTestToolBlockAffordance(int64_t position) const;
    void HandleToolBlockAffordanceClick(size_t index);
    void SetAffordanceText(ToolBlockRegion& region, const wxString& text);
    void SetChevronText(ToolBlockRegion& region, const wxString& text);
    void SetApprovalCallback(std::function<void(ApprovalChoice)> callback);
    int HitTestApprovalButton(int64_t position) const;
    void HandleApprovalButtonClick(size_t index);
    void ClearApprovalButtons();
    // The mono style: face, point size, colour and font style, nothing else.
    static wxRichTextAttr MakeMonoAttr(const wxColour& colour, int pointSize, bool italic);

    // --- File cards (chat_display_file_cards.cpp) ---
    void PresentFile(const PresentedFile& file);
    void SetFilePersistenceContext(const std::string& folder, uint64_t messageIndex);
    void ClearFilePersistenceContext();
    int HitTestFileChip(int64_t position) const;
    void HandleFileChipClick(size_t index);
    // The card columns that fit the transcript's width now.
    size_t FittingFileCardColumns() const;
    // Whether a card of the transcript would be drawn at another width for the width it has now
    // (the window redraws the chat then).
    bool FileCardsNeedRefit() const;

    // --- Images (chat_display_images.cpp) ---
    void DisplayInlineImages(const std::vector<std::string>& paths);
    bool WriteMarkdownImage(const std::string& target);
    void TagLastWrittenImage(const std::string& sourcePath);
    wxString ImageSrcAtPosition(int64_t position) const;
    void OnImageContextMenu(wxContextMenuEvent& event);
    void ShowImageViewer(const wxString& sourcePath);
    void SaveImageAs(const wxString& sourcePath);
    static void ShowInFolder(const wxString& sourcePath);

    // --- Read access for the window, the handlers and tests ---
    // Each finishes a pending replay first.
    wxRichTextCtrl* GetControl() const { FinishPendingReplay(); return control; }
    MarkdownRenderer& GetRenderer() { FinishPendingReplay(); return *renderer; }
    const MarkdownRenderer& GetRenderer() const { FinishPendingReplay(); return *renderer; }
    const wxColour& GetUserColour() const { return userColour; }
    const wxColour& GetAssistantColour() const { return assistantColour; }
    const wxColour& GetSystemColour() const { return systemColour; }
    const wxColour& GetDeniedColour() const { return deniedColour; }
    const wxColour& GetThinkingColour() const { return thinkingColour; }
    const wxColour& GetTextColour() const { return textColour; }
    const wxColour& GetActionColour() const { return actionColour; }
    bool IsThinkingShown() const { FinishPendingReplay(); return indicators.IsThinkingShown(); }
    int64_t GetThinkingStart() const { FinishPendingReplay(); return indicators.ThinkingStart(); }
    int64_t GetThinkingEnd() const { FinishPendingReplay(); return indicators.ThinkingEnd(); }
    bool IsPendingToolActive() const { FinishPendingReplay(); return indicators.IsPendingToolActive(); }
    int64_t GetPendingToolStart() const { FinishPendingReplay(); return indicators.PendingToolStart(); }
    int64_t GetPendingToolEnd() const { FinishPendingReplay(); return indicators.PendingToolEnd(); }
    int64_t GetReplyStart() const { FinishPendingReplay(); return replyStart; }
    int64_t GetAnimationStart() const { FinishPendingReplay(); return indicators.AnimationStart(); }
    const std::vector<FileChipRegion>& GetFileChipRegions() const
    {
        FinishPendingReplay();
        return fileCards.Chips();
    }
    const std::vector<ToolBlockRegion>& GetToolBlockRegions() const
    {
        FinishPendingReplay();
        return toolBlocks.Regions();
    }
    const std::vector<ApprovalButtonRegion>& GetApprovalButtons() const
    {
        FinishPendingReplay();
        return toolBlocks.ApprovalButtons();
    }
    int64_t GetApprovalSpanStart() const { FinishPendingReplay(); return toolBlocks.ApprovalRowStart(); }
    int64_t GetApprovalSpanEnd() const { FinishPendingReplay(); return toolBlocks.ApprovalRowEnd(); }
    bool HasTaggedImages() const { FinishPendingReplay(); return hasTaggedImages; }
    // Whether the last pointer motion showed the hand.
    bool IsPointerHandShown() const { FinishPendingReplay(); return pointerHandShown; }

    // Set by the window: resolves the target of a Markdown image line to a file path.
    void SetPathResolver(std::function<std::string(const std::string&)> resolver)
    {
        pathResolver = std::move(resolver);
    }

private:
    friend class ReplyPieceBatch;

    // Drives the writing of a long replay; destroying it stops it.
    class ReplayTimer : public wxTimer {
    public:
        explicit ReplayTimer(ChatDisplay* owner) : owner_(owner) {}
        void Notify() override;

    private:
        ChatDisplay* owner_;
    };

    // Replay writes (chat_display_replay.cpp).
    // Inside a replay batch: queues `write` (a call of the entry point with copies of its
    // arguments, `bytes` of text) and answers true. Otherwise finishes a pending replay and
    // answers false: the caller writes now.
    // `startsMessage` is false for a write that belongs to the message before it (its images).
    bool QueueReplayWrite(size_t bytes, std::function<void()> write, bool startsMessage = true);
    // Inside a replay batch, after a write QueueReplayWrite queued: queues a further write of the
    // same message (`weight` bytes of text).
    void QueueReplayPiece(size_t weight, std::function<void()> write);
    // Writes the shown segments of a stored reply of `bytes` (`hidden` bytes before them left out
    // of a long one); inside a replay batch, queued as its start, pieces of its text and its end.
    void WriteStoredReply(const std::string& label, std::vector<StoredReplySegment> segments, size_t bytes,
                          size_t hidden, bool longReply, const wxColour& colour);
    // Its steps: the speaker's line, the notice of the text not shown, a piece of a segment, the
    // text after the last one, and the reply's end.
    void StartStoredReply(const std::string& label, const wxColour& colour);
    void WriteStoredReplyNotice(size_t hidden, bool longReply);
    void WriteStoredReplyPiece(const std::string& text, bool reasoning, const wxColour& colour);
    void EndStoredReplyText(bool wroteText, const wxColour& colour);
    void FinishStoredReply();
    // Writes everything queued and, once the batch was closed, ends the replay. Called first by
    // every public entry point; does nothing while queued writes run (they call entry points too).
    void FinishPendingReplay() const;
    // Writes the line with the "Show earlier messages" link: the link's span.
    struct EarlierLink {
        int64_t start = -1;
        int64_t end = -1;
    };
    EarlierLink WriteEarlierLink(size_t count);
    // Once the text is laid out, shows the message the view began with before the earlier ones
    // were added (polled by a timer).
    void ScrollToEarlierAnchor();
    // Thaws, lays out the newest text and pins the view: the end of the outermost batch.
    void CompleteReplayBatch();

    // Binds the scroll, click, hover and context-menu handlers on the control
    // (chat_display_pointer.cpp).
    void BindPointerHandlers();
    // Drops the regions and copy links recorded inside start..end, text about to be deleted.
    void DropRegionsWithin(int64_t start, int64_t end);
    // Edits above the end (chat_display_regions.cpp): spliced by the control where it can, else
    // through the toolkit. Neither moves any recorded position.
    // Writes the pieces at `position` as WriteText would there; returns the positions written.
    int64_t InsertPieces(int64_t position, const std::vector<TranscriptPiece>& pieces);
    // Writes the pieces at the insertion point.
    int64_t WritePieces(const std::vector<TranscriptPiece>& pieces);
    void RemoveSpan(int64_t start, int64_t end);
    // The body and error text of a tool block's details, in their styles.
    std::vector<TranscriptPiece> ToolBodyPieces(const std::string& body, const std::string& error,
                                                bool stderrIsFailure, bool denied = false);
    // Pins the view to the bottom now (outside a batch) or records the wish (inside one).
    void PinToBottom();
    // Writes go to a replay, open or still being written.
    bool OutsideBatch() const { return !replayWrites.IsOpen(); }
    // Inside a replay batch: moves the messages written so far out of the control's way (see
    // ChatDisplayCtrl::FoldWrittenParagraphs); called before each message is written.
    void FoldWrittenReplay();
    // The transcript never shows a caret: hidden again after every write.
    void HideCaret() const;
    // Writes `text` at the insertion point in `attr`; converts with the replacing converter.
    // Returns the number of positions written.
    int64_t WriteInStyle(const std::string& text, const wxRichTextAttr& attr);
    // Writes a speaker's name in `attr`, so that a line breaks in it only after a separator.
    // Writes a word that may break only after its separators ('-', '_', '.', '/'): a model name,
    // a path.
    void WriteBreakableWord(const std::string& word, const wxRichTextAttr& attr);
    // Marks the paragraph at `at` as holding runs that only let a line break (copying skips them).
    void MarkBreakOnlyParagraph(long at);
    // Point size of the control's font, `fallback` when it reports 0 or less.
    int ControlPointSize(int fallback) const;
    void ResetReplyState();
    void WriteHeldNotices();
    // Writes reasoning text in the thinking colour (leading white space dropped until the reply
    // shows something).
    void WriteReasoning(std::string text);
    // A paragraph the reasoning written began: where, the bytes of the reasoning from its start to
    // the end of what was written, and whether it continues a long line.
    struct ReasoningParagraph {
        int64_t position = -1;
        size_t after = 0;
        bool continuesLine = false;
    };
    // Writes reasoning `text` at the end in the thinking colour. Reasoning is plain text; a line of
    // it longer than vt_markdown::kLongLineBytes is shown in the pieces a long line of an answer
    // is, each a paragraph (a stored reply's tail is cut at them too), so that neither streaming
    // it nor cutting it lays out more than a piece. The paragraphs it began.
    std::vector<ReasoningParagraph> WriteReasoningText(std::string_view text);
    // Hands answer text to the renderer.
    void WriteAnswer(const std::string& text);
    // The streamed reply (chat_display_reply_tail.cpp): notes where its body begins, and after
    // each piece the newest block start; before each piece, once it has grown well past the shown
    // tail, removes its oldest blocks and writes the line saying how much is not shown.
    void NoteReplyBodyStart();
    void NoteReplyBlockStart();
    // Reasoning `text` was written at the end: each paragraph it began (a line, or a piece of a
    // long one) is a place to cut.
    void NoteReasoningWritten(std::string_view text, const std::vector<ReasoningParagraph>& paragraphs);
    // True when it cut; `awaitsLayout` (when given) tells whether a cut left undone waits for
    // the layout.
    bool TrimStreamedReply(bool* awaitsLayout = nullptr);
    // Writes the line at `position` saying `hidden` bytes of the reply are not shown, with the
    // link: the positions written and the link's span (not recorded yet).
    struct NoticeWrite {
        int64_t written = 0;
        WholeReplyLink link;
        // The copy label of the code box whose top was written again below the notice.
        WholeReplyLink copyLabel;
    };
    // The notice over a reply's shown part, at `position`; below it the top of code box `codeBox`
    // (-1: none) when that part begins within the box.
    NoticeWrite WriteWholeReplyNotice(int64_t position, size_t hidden, int64_t codeBox = -1);
    bool OnWholeReplyLink(int64_t position) const;

    // A queued replay write: a call of an entry point with copies of its arguments.
    struct QueuedWrite {
        std::function<void()> write;
        size_t weight = 0;
        bool startsMessage = true;
    };
    // The streamed reply: where its body begins (the notice goes there) and where its shown text
    // begins, the reasoning bytes written, and the block starts and code rows it can still be cut
    // at (a row's box shows its top again below the notice).
    struct ReplyCut {
        int64_t position = -1;
        size_t bytes = 0;
        int64_t codeBox = -1;
        bool continuesLine = false;
    };
    struct StreamedTail {
        int64_t bodyStart = -1;
        int64_t shownFrom = -1;
        size_t reasoningBytes = 0;
        std::deque<ReplyCut> cuts;
    };

    // ----- the transcript's state: one part per concern, each kept by the source file that serves it -----
    // Each part's data is private to it; the rest of the display goes through its methods, which
    // live in that file, so the rules for keeping it consistent are in one place.

    // Replay batches: the queued writes, the shown part of a long chat and the link to the rest
    // (chat_display_replay.cpp).
    class ReplayState {
    public:
        explicit ReplayState(ChatDisplay& display);
        ~ReplayState();
        ReplayState(const ReplayState&) = delete;
        ReplayState& operator=(const ReplayState&) = delete;

        // Inside a batch; writes queued or a closed batch still being written; either.
        bool InBatch() const;
        bool IsPending() const;
        bool IsOpen() const;

        // Opens a batch (nested ones only count): true when the outermost one starts afresh
        // at `startPosition` and the control is to be frozen.
        bool Begin(int64_t startPosition);
        // Closes one: the outermost writes the queue, at once or a slice per event-loop turn.
        void End();
        // Inside a batch (and not while its writes run) queues the write and answers true.
        bool Queue(size_t bytes, std::function<void()> write, bool startsMessage);
        void QueuePiece(size_t weight, std::function<void()> write);
        // Writes everything queued and, once the batch was closed, ends the replay.
        void Finish();
        void WriteSlice();
        void DropQueued();
        // The display goes away: nothing more is written and the control is thawed.
        void Abandon();
        // The end of the outermost batch: whether to thaw the control (its layout staged from
        // `startPosition`) and whether to pin the view to the bottom.
        struct Ending {
            bool thaw = false;
            int64_t startPosition = 0;
            bool pinBottom = false;
        };
        Ending Complete();
        // Where the written messages are folded from while the batch is written (-1: not now).
        int64_t FoldFrom() const;
        // The user scrolled: a replay being written keeps their view at its end.
        void NoteUserScrolled();
        // The replay's end pins the view to the bottom (unless the user scrolled).
        void WantBottom();

        // The shown part of a long chat and the "Show earlier messages" link.
        void SetShownWeight(size_t weight);
        void SetSliceBudget(std::chrono::milliseconds budget);
        size_t ChooseShownMessages(const std::vector<size_t>& bytes);
        size_t EarlierMessages() const;
        int64_t EarlierLinkStart() const;
        int64_t EarlierLinkEnd() const;
        bool OnEarlierLink(int64_t position) const;
        bool HasEarlierLink() const;
        // The link was used: true when there is something earlier to show.
        bool RequestEarlier();
        void ForgetEarlierRequest();
        // After the replay the view goes to `position`; the anchor's poll and its taking.
        void AnchorViewAt(int64_t position);
        void PollEarlierAnchor();
        int64_t TakeEarlierAnchor();
        // The transcript is cleared: before (what is queued goes) and after (a closed batch ends).
        void BeginClear();
        void FinishClear();

    private:
        // The first message of a replay's `weights` (oldest first) to show; takes up a pending click.
        size_t ChooseFirstShownMessage(const std::vector<size_t>& weights);
        // At the end of a replay that began with a clear: drops the writes of the messages older
        // than the shown part (unless the caller left them out) and puts the link to them first.
        void HoldBackEarlierWrites();
        // Writes queued messages in order until the queue is empty or `deadline` passed.
        void WriteQueued(const std::chrono::steady_clock::time_point* deadline);

        ChatDisplay& display_;
        int replayDepth = 0;
        bool replayFroze = false;
        // The queued replay writes, their weight, whether the batch is closed while they are
        // written, and whether they are being written now.
        std::deque<QueuedWrite> replayQueue;
        size_t replayQueueWeight = 0;
        // The batch began with a clear (the replay draws the whole chat).
        bool replayCleared = false;
        size_t shownReplayWeight = 256 * 1024;
        // Messages left out by the last replay (its first shown message) and the link.
        size_t earlierMessages = 0;
        size_t shownFromMessage = 0;
        EarlierLink earlierLink;
        // Messages the caller of this replay left out, SIZE_MAX when it wrote all.
        size_t preChosenHeldBack = SIZE_MAX;
        // The first message the replays of this chat show at least (a link click lowers it); the
        // message the view goes to after the next one (-1: none) and its position once written.
        size_t requestedFirstMessage = SIZE_MAX;
        size_t earlierRequestFrom = SIZE_MAX;
        int64_t earlierAnchorMessage = -1;
        int64_t earlierAnchorPosition = -1;
        std::unique_ptr<wxTimer> earlierTimer;
        bool replayDraining = false;
        bool writingReplay = false;
        std::unique_ptr<ReplayTimer> replayTimer;
        // Time one slice of a replay's writes aims at; a single long write may take longer. A key
        // typed meanwhile waits for the slice (on a busy machine, stretched by the waits for a
        // processor).
        std::chrono::milliseconds replaySliceBudget{8};
        // Where the outermost replay batch began writing; its layout is staged from there.
        int64_t replayStartPosition = 0;
        bool scrollPending = false;
        // The user scrolled (or jumped with Ctrl+Home) while the replay was written: its end keeps
        // the user's view instead of pinning the newest text.
        bool replayUserScrolled = false;
    };

    // The newest part of a long reply and the links to all of it (chat_display_reply_tail.cpp).
    class ReplyTailState {
    public:
        // About how much of a reply is shown (0: all), and the bytes a stored one of `bytes` shows.
        void SetShownTail(size_t characters);
        size_t ShownTail() const;
        size_t ShownBytes(size_t bytes) const;
        // The "Show the whole reply" link was used: the replays of this chat show every reply
        // whole, the next one going to the first that would have been cut (taken once).
        bool WholeRepliesWanted() const;
        void WantWholeReplies();
        void ForgetWholeReplies();
        bool TakeWholeReplyAnchor();

        // The links written.
        void AddLink(const WholeReplyLink& link);
        const std::vector<WholeReplyLink>& Links() const;
        bool OnLink(int64_t position) const;

        // Pieces are being shown in a ReplyPieceBatch: none of them cuts.
        bool PiecesBatched() const;
        void SetPiecesBatched(bool batched);

        // The streamed reply: its body's start, the places it can be cut at (`start.bytes` counts
        // the answer only) and the reasoning `bytes` written with the paragraphs they began.
        void ResetStream();
        void NoteBodyStart(int64_t position);
        void NoteBlockStart(const ReplyCut& start);
        void NoteReasoning(size_t bytes, const std::vector<ReasoningParagraph>& paragraphs);
        // The place to cut the reply at, the text ending at `end`, when a cut is due (it is then
        // forgotten with those before it) and where the cut text begins. A cut due while the
        // text is not `settled` waits within bounds, saying so in `awaitsLayout`.
        struct Cut {
            ReplyCut at;
            int64_t from = -1;
        };
        std::optional<Cut> TakeDueCut(int64_t end, bool following, bool settled, bool* awaitsLayout);
        // After the cut the body begins at `bodyStart` and the text shown at `shownFrom`.
        void NoteCutMade(int64_t bodyStart, int64_t shownFrom);

        // Keeping in step with the text: `delta` positions at `position`, the links within
        // start..end or from `from` on removed, all of them.
        void Shift(int64_t position, int64_t delta);
        void DropLinksWithin(int64_t start, int64_t end);
        void DropLinksFrom(int64_t from);
        void ClearLinks();

    private:
        // Some six hundred lines. A control holding a character of Markdown keeps 50 to 70 bytes
        // for it, so a long reply's transcript stays within about ten times a 400 KB reply.
        size_t shownReplyTail = 40 * 1024;
        bool wholeRepliesWanted = false;
        bool wholeReplyAnchorWanted = false;
        std::vector<WholeReplyLink> wholeReplyLinks;
        StreamedTail streamedTail;
        bool piecesBatched = false;
    };

    // The thinking spinner, the pending tool's range and the animation frames
    // (chat_display_indicators.cpp).
    class IndicatorState {
    public:
        // The spinner: shown over start..end, its frame advanced by a timer.
        bool IsThinkingShown() const;
        int64_t ThinkingStart() const;
        int64_t ThinkingEnd() const;
        // Records the first frame written at start..end and starts the timer driving `owner`.
        void ShowThinking(ChatDisplay* owner, int64_t start, int64_t end);
        // The next frame to write over start..end; the frame written ends at SetThinkingEnd's.
        int NextThinkingFrame();
        void SetThinkingEnd(int64_t end);
        void HideThinking();
        // Where a notice goes so that it stays above the spinner and the pending tool (-1: no
        // such place). A reply that has shown nothing yet begins at `replyStart`.
        int64_t NoticePosition(int64_t replyStart, bool replyHasContent) const;

        // The running tool's range and the window's callbacks for its start and end.
        void SetToolCallbacks(std::function<void(const ToolBlock&)> onStart, std::function<void()> onEnd);
        void StartPendingTool(const ToolBlock& block, int64_t start, int64_t end);
        bool IsPendingToolActive() const;
        int64_t PendingToolStart() const;
        int64_t PendingToolEnd() const;
        // Forgets the range and, when a tool was running, tells the window.
        void EndPendingTool();

        // The animation's frames are written from AnimationStart() to the end.
        bool IsAnimationActive() const;
        int64_t AnimationStart() const;
        void BeginAnimation(int64_t start);
        void ForgetAnimation();

        // Text of `delta` positions went in (or out) at `position`.
        void Shift(int64_t position, int64_t delta);
        // The display goes away: no callback runs and the timer stops.
        void Detach();

    private:
        int64_t animationStart = -1;
        bool animationActive = false;
        std::unique_ptr<ThinkingTimer> thinkingTimer;
        int64_t thinkingStart = -1;
        int64_t thinkingEnd = -1;
        int thinkingFrame = 0;
        bool thinkingShown = false;
        int64_t pendingToolStart = -1;
        int64_t pendingToolEnd = -1;
        bool pendingToolActive = false;
        std::function<void(const ToolBlock&)> onToolStart;
        std::function<void()> onToolEnd;
    };

    // File cards: their links, their fit to the width and where presented files are kept
    // (chat_display_file_cards.cpp).
    class FileCardState {
    public:
        // Where an inline file presented now is saved: the chat's folder and message.
        void SetPersistence(const std::string& folder, uint64_t messageIndex);
        void ClearPersistence();
        // Saves an inline `file` there (when there is such a place) and points it at the copy.
        void SaveInlineFile(PresentedFile& file);

        // A card `width` columns wide at its natural size was drawn to fit `fit` columns.
        void NoteCardDrawn(size_t width, size_t fit);
        bool AnyCardDrawn() const;
        // Whether some card would be drawn at another width were `fitting` columns free.
        bool NeedsRefitAt(size_t fitting) const;

        // The cards' action links.
        void AddChip(FileChipRegion chip);
        int HitTestChip(int64_t position) const;
        std::optional<FileChipRegion> Chip(size_t index) const;
        const std::vector<FileChipRegion>& Chips() const;

        // Keeping in step with the text: `delta` positions at `position`, the text start..end
        // removed, the text from `from` on removed, all of it (the place to save files too).
        void Shift(int64_t position, int64_t delta);
        void DropWithin(int64_t start, int64_t end);
        void DropFrom(int64_t from);
        void Clear();

    private:
        std::vector<FileChipRegion> fileChipRegions;
        // The widest card's natural columns and the columns that fitted when cards were last drawn.
        size_t widestFileCard = 0;
        size_t fileCardFit = 0;
        std::string filePersistFolder;
        uint64_t filePersistMessageIndex = 0;
        uint64_t filePersistCounter = 0;
    };

    // Tool blocks and approval links (chat_display_tool_blocks.cpp).
    class ToolBlockState {
    public:
        // The written blocks that have details, found by index or by a position on their link.
        void AddBlock(ToolBlockRegion region);
        ToolBlockRegion* Block(size_t index);
        int HitTestAffordance(int64_t position) const;
        const std::vector<ToolBlockRegion>& Regions() const;

        // The row of approval links under a block that waits for the user.
        struct Span {
            int64_t start = -1;
            int64_t end = -1;
        };
        void BeginApprovalRow(int64_t start);
        void AddApprovalButton(const ApprovalButtonRegion& button);
        void EndApprovalRow(int64_t end);
        int HitTestApprovalButton(int64_t position) const;
        // What choosing button `index` does (an empty action without a callback); none without
        // such a button.
        std::optional<std::function<void()>> ApprovalChoiceAt(size_t index) const;
        // Forgets the row and its links: the span its text takes, if there was one.
        std::optional<Span> TakeApprovalRow();
        const std::vector<ApprovalButtonRegion>& ApprovalButtons() const;
        int64_t ApprovalRowStart() const;
        int64_t ApprovalRowEnd() const;
        void SetApprovalCallback(std::function<void(ApprovalChoice)> callback);

        // Whether a click on a block's or an approval link acts (else the bell rings).
        bool InteractionEnabled() const;
        void EnableInteraction(bool enabled);
        // Any block or approval link to point at.
        bool HasLinks() const;

        // Keeping in step with the text: `delta` positions at `position` (`except` is moved by
        // its caller), the text start..end removed, the text from `from` on removed, all of it.
        void Shift(const ToolBlockRegion* except, int64_t position, int64_t delta);
        void DropWithin(int64_t start, int64_t end);
        void DropFrom(int64_t from);
        void Clear();
        // The display goes away: no choice reaches the window any more.
        void Detach();

    private:
        std::vector<ToolBlockRegion> toolBlockRegions;
        bool toolBlockInteractionEnabled = true;
        std::vector<ApprovalButtonRegion> approvalButtons;
        int64_t approvalSpanStart = -1;
        int64_t approvalSpanEnd = -1;
        std::function<void(ApprovalChoice)> approvalCallback;
    };

    wxRichTextCtrl* control;
    std::unique_ptr<MarkdownRenderer> renderer;
    wxColour userColour{108, 180, 238};
    wxColour assistantColour{125, 212, 160};
    wxColour systemColour{136, 136, 136};
    // A refused tool call: the theme's warning colour, made readable on the transcript.
    wxColour deniedColour{232, 168, 124};
    wxColour thinkingColour{154, 154, 154};
    wxColour textColour{245, 245, 245};
    ReplayState replayWrites{*this};
    // inReasoning, awaitingReasoningTag, replyHasContent, leadingBuffer, reasoningTail.
    ReplyStreamState reply;
    // The reasoning line being written: its text from its newest piece start on, how many bytes
    // of that are written, and the length of the transcript's last paragraph after them (see
    // WriteReasoningText).
    struct ReasoningLine {
        std::string text;
        size_t written = 0;
        int64_t shown = 0;
    } reasoningLine;
    wxColour replyColour{125, 212, 160};
    int64_t replyStart = -1;
    ReplyTailState replyTail;
    // Notices that came while a reply streamed; written below it when it ends.
    std::vector<std::string> heldNotices;
    IndicatorState indicators;
    bool hasTaggedImages = false;
    wxColour actionColour{170, 190, 230};
    FileCardState fileCards;
    ToolBlockState toolBlocks;
    bool followBottom = true;
    bool pointerHandShown = false;
    // Set by the window: asks it to draw the chat again with more of its earlier messages.
    std::function<void()> onShowEarlier;
    // Set by the window: resolves the target of a Markdown image line to a file path.
    std::function<std::string(const std::string&)> pathResolver;
    std::shared_ptr<int> aliveToken;
};

// Pieces of a streamed reply shown while this lives are laid out and painted together when it
// goes. A long reply's oldest text is not cut between them (a cut costs as much as many pieces):
// TrimStreamedReplyIfDue cuts before a batch.
class ReplyPieceBatch {
public:
    explicit ReplyPieceBatch(ChatDisplay& display);
    ~ReplyPieceBatch();
    ReplyPieceBatch(const ReplyPieceBatch&) = delete;
    ReplyPieceBatch& operator=(const ReplyPieceBatch&) = delete;

private:
    ChatDisplay& display_;
    bool wasBatched_;
    std::optional<TranscriptUpdateGuard> guard_;
};
