// The rich-text control that shows the transcript: user messages as rounded bubbles at the right
// edge, a view that survives the many small edits of a streamed reply (kept exactly, or pinned to
// the bottom while following), drag selection that scrolls past the edges, and no caret.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/richtext/richtextctrl.h>
#include <wx/timer.h>

#include "ui/transcript/bubble_geometry.h"
#include "ui/transcript/gui/layout_surface.h"
#include "ui/transcript/gui/painting_dc.h"

// Text written in one style.
struct TranscriptPiece {
    wxString text;
    wxRichTextAttr attr;
};

// A paragraph that continues the line of the one before it (a long line shown in pieces) holds
// under this property what stood in place of the break between them: the text copied has that.
inline constexpr char kContinuesLineProperty[] = "vt_continues_line";

// A run that is only there to let a line break (a space too small to see, after a separator of a
// long name) carries this property, and so does its paragraph: the text copied leaves it out.
inline constexpr char kBreakOnlyProperty[] = "vt_break_only";

// Moves a laid-out paragraph `dy` pixels down and `delta` positions on.
void ShiftParagraph(wxRichTextObject* paragraph, long delta, int dy);

class ChatDisplayCtrl : public wxRichTextCtrl {
public:
    static constexpr int kAutoScrollTimerId = 6100;
    static constexpr int kRevealTimerId = 6101;
    static constexpr int kTailLayoutTimerId = 6102;
    static constexpr int kTurnEndTimerId = 6103;
    static constexpr int kDiscardTimerId = 6104;

    ChatDisplayCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                    const wxString& value = wxEmptyString,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxRE_MULTILINE | wxRE_READONLY | wxBORDER_NONE);
    ~ChatDisplayCtrl() override;

    // Tags the paragraphs of a just-written user message (start..end) as one bubble.
    void MarkUserMessage(int64_t start, int64_t end, int naturalWidth);

    // Scrolls to the scroll unit a following view rests on (see FollowUnit) when the view is not
    // there already.
    void PinToBottom();
    // While the notice written at start..end is the newest text, a following view shows its first
    // line where the whole notice does not fit, instead of its last: a notice is read from the
    // top. Anything written after it, a clear or a scroll by the user ends that.
    void ShowNoticeFromItsStart(int64_t start, int64_t end);
    void ForgetNotice() { noticeStart_ = noticeEnd_ = -1; }
    // Freezes for one burst of edits made within the current event-loop turn. The toolkit's thaw
    // repaints the whole view; this one repaints only from the first changed paragraph down (the
    // view's scroll moves the pixels that stay), so a streamed piece costs the lines it changed.
    void FreezeForEdits();
    // Deferred calls; each coalesces with a pending one.
    void SuppressCaretSoon();
    void NotifyViewportChangedSoon();
    void PinToBottomSoon();

    // The bubbles of the current layout, ascending by top.
    const std::vector<UserBubbleBounds>& GetUserBubbles() const { return userBubbles_; }
    // How often the buffer was laid out (for tests and measurements).
    int GetLayoutCount() const { return layoutCount_; }
    // How many of those laid out only the paragraphs a write at the end touched.
    int GetTailLayoutCount() const { return tailLayoutCount_; }
    // What the paints and the layouts measured (for tests and measurements).
    PaintMeasures& GetPaintMeasures() { return paintMeasures_; }
    LayoutMeasures& GetLayoutMeasures() { return layoutMeasures_; }
    // Drag auto-scroll: -1 up, +1 down, 0 idle; lines per tick.
    int GetAutoScrollDirection() const { return autoScrollDirection_; }
    int GetAutoScrollSpeed() const { return autoScrollSpeed_; }

    // Hooks installed by the transcript controller.
    std::function<void()> onUserScroll;
    std::function<bool()> isFollowingBottom;
    std::function<void()> onViewportChanged;

    // Written by the controller when a theme is applied.
    wxColour bubbleColour{65, 80, 99};
    int layoutWidthCache = -1;

    // Update-guard state, written by TranscriptUpdateGuard.
    int guardDepth = 0;
    bool guardOwnsFreeze = false;
    bool restoringView = false;
    bool pinOnRestore = true;
    int savedViewStartX = 0;
    int savedViewStartY = 0;
    int savedPixelsPerUnitY = 0;
    int64_t savedSelectionStart = 0;
    int64_t savedSelectionEnd = 0;
    // Written by the Markdown renderer: the last paragraph continues a long line whose head is
    // shown above it, so it is laid out once per event-loop turn however short it still is.
    bool tailContinuesLongLine = false;

    // Staged layout of a long replay: the paragraphs from `fromPosition` on, except the newest,
    // are hidden before the first layout, so the newest text shows at once; the hidden ones are
    // shown and laid out a slice per event-loop turn, bottom up, keeping the view pinned (or the
    // user's text in place). Character positions never change.
    void StageLayoutFrom(int64_t fromPosition);
    bool IsStagedLayoutPending() const { return stagedHidden_ > 0; }
    // Shows and lays out the next slice; false when nothing was hidden any more.
    bool RevealNextStage();
    // A layout that a long last paragraph left for the next paint, or new paragraphs at the end
    // still waiting for their turn to be laid out.
    bool IsLayoutDeferred() const { return layoutDeferred_ || tailPendingFrom_ >= 0; }
    // One unit of the transcript's work runs per event-loop turn (a layout of the paragraphs at
    // the end, a batch of a streamed reply, a cut of its oldest text): taken once one ran, until
    // the next turn begins. Timers due together dispatch in one turn, so each unit that finds
    // the turn taken waits for the next. The turn is taken as well while a paint has waited long.
    bool IsTurnTaken() const { return layoutTurnUsed_ || PaintOverdue(); }
    void TakeTurn();
    // Changes shown in the view have waited long for their paint. Paints run only when no timer
    // is due: the units of a long stream follow each other at once (so the view is not painted
    // for every piece of it, a whole view costing far more than a piece), and step aside for
    // a paint that is overdue.
    bool PaintOverdue() const;
    // The delay before the next unit of work when the turn is taken: the next turn, or, for an
    // overdue paint, a pause in which it runs.
    int NextTurnDelayMs() const { return PaintOverdue() ? 1 : 0; }

    // Folding of a long replay, while frozen: the paragraphs written from `fromPosition` on, all
    // but the last, are moved out of the buffer and stand in as one placeholder paragraph of the
    // same length, so a later write does not walk the whole transcript (every write recomputes
    // the ranges of all paragraphs). Character positions never change. Everything folded is put
    // back before the text is laid out, removed or cleared.
    void FoldWrittenParagraphs(int64_t fromPosition);
    void UnfoldParagraphs();
    // Unfolds and already merges the runs of equal style the writes left apart, which the next
    // layout would do: that layout then costs less.
    void UnfoldForLayout();
    bool HasFoldedParagraphs() const { return !folds_.empty(); }

    // Edits in the middle of a laid-out transcript (chat_display_ctrl_splice.cpp). Each changes
    // the buffer's paragraph list directly, lays out only the paragraphs it wrote and moves every
    // later paragraph by the height and length difference in one pass, so an edit above a long
    // tail costs no range update, invalidation or layout of the whole text. Each refuses (and
    // changes nothing) where the toolkit's own edit is needed: the text is not laid out, folded or
    // staged, or a position is not the start of a paragraph. Paragraphs at the end still waiting
    // for their layout (a stream's newest) keep waiting: an edit above them moves them along, and
    // an edit that reaches into them leaves what it wrote there waiting with them.
    // Writes the pieces (their text ends in a line break) at `position`, a paragraph start, in
    // the styles WriteText would give them there. The number of positions written, or -1.
    int64_t InsertParagraphs(int64_t position, const std::vector<TranscriptPiece>& pieces);
    // Removes the whole paragraphs from `from` up to `to`, both paragraph starts.
    bool RemoveParagraphs(int64_t from, int64_t to);
    // Lays out again the paragraphs holding from..to (text changed in place, length kept).
    bool RelayoutParagraphs(int64_t from, int64_t to);
    // Paragraphs removed this way are out of the text at once and freed later, a few per turn
    // (freeing the tens of thousands of objects of a long reply's cut at once held the window for
    // tens of milliseconds): how many wait for it.
    size_t GetDiscardedCount() const { return discarded_.size() - discardedFreed_; }
    // Off in tests that compare these edits with the toolkit's.
    void SetSpliceEnabled(bool enabled) { spliceEnabled_ = enabled; }
    // How many edits went this way (for tests).
    int GetSpliceCount() const { return spliceCount_; }

    // Writes, removals and the insertion point at the very end, while frozen, touch only the
    // last paragraphs instead of walking the whole buffer; off, everything takes the toolkit's
    // general path (for comparisons).
    bool appendFastPath = true;

    // wxRichTextCtrl overrides.
    // The text of a range and the selection as the user copies them: a long line shown in
    // pieces comes out whole (chat_display_ctrl_copy.cpp).
    wxString GetRange(long from, long to) const override;
    wxString GetStringSelection() const override;
    void Copy() override;
    void WriteText(const wxString& text) override;
    // Writes the pieces (none holding a line break) at the end, each in its style as BeginStyle,
    // WriteText and EndStyle would, as one write: false (nothing written) where the end cannot
    // be written directly.
    bool AppendRuns(const std::vector<TranscriptPiece>& runs);
    // Writes a row of a code box at the end in the default style (its frame's) as one run whose
    // characters codeStart..codeEnd are drawn in `codeColour` (see CodeRowText): the same text,
    // look and places as a run for the frame, one for the code and one for the frame again. False
    // (nothing written) where the end cannot be written directly, the row holds a line break, or
    // `codeRowRuns` is off.
    bool AppendCodeRow(const wxString& row, long codeStart, long codeEnd, const wxColour& codeColour);
    // Off in tests that compare such rows with three runs.
    bool codeRowRuns = true;
    // The style at a position; within a code row's code, with the code's colour.
    bool GetStyle(long position, wxTextAttr& style) override;
    bool GetStyle(long position, wxRichTextAttr& style) override;
    using wxRichTextCtrl::GetStyle;
    void SetInsertionPoint(long pos) override;
    void Clear() override;
    void Remove(long from, long to) override;
    bool LayoutContent(bool onlyVisibleRect = false) override;
    void DoFreeze() override;
    void DoThaw() override;
    // The toolkit's insert measures the area to redraw from the first changed line to the foot
    // of the view; text added below the view makes that height negative, and nothing in view
    // changed: such an area is dropped.
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;
    void DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& dc, wxRichTextDrawingContext& context,
                        const wxRect& rect, const wxRect& parentRect, int flags) override;
    void SetupScrollbars(bool atTop = false, bool fromOnPaint = false) override;
    void PaintBackground(wxDC& dc) override;
    // The keyboard focus, once the window is used from the keyboard: a ring two pixels wide in
    // the text colour round the view (chat_display_ctrl_paint.cpp).
    void PaintAboveContent(wxDC& dc) override;
    // A scroll moves the pixels of the view, the ring's top and bottom edges with them: those
    // rows are painted again.
    void ScrollWindow(int dx, int dy, const wxRect* rect = nullptr) override;
    void PositionCaret(wxRichTextParagraphLayoutBox* container = nullptr) override;
    bool ScrollIntoView(long position, int keyCode) override;
    // The program writes the transcript in the styles it names: a click or key that moves the
    // hidden caret would make the style under it (a link's underline, a code box's face) the
    // style of everything written next. Nothing is typed here, so the default style stays.
    bool SetDefaultStyle(const wxRichTextAttr&) override { return true; }
    using wxRichTextCtrl::SetDefaultStyle;

private:
    bool FollowQuery() const { return isFollowingBottom && isFollowingBottom(); }
    void SetupPixelScrollbars(bool atTop);
    // The scroll unit of `ppuY` pixels a following view rests on: the last, or the one that shows
    // the newest notice's first line (see ShowNoticeFromItsStart).
    int FollowUnit(int ppuY);
    // Repaints the view from the top of the paragraph holding `position` down.
    void RefreshFrom(long position);
    void CallUserScroll();
    void ApplyBubbleIndents(wxRichTextBuffer& buffer, wxDC& dc, int width);
    void ApplyBubbleIndent(wxRichTextParagraph& para, wxDC& dc, int width);
    void RebuildUserBubbleBounds(wxRichTextBuffer& buffer);
    // Appends the bubbles of the shown paragraphs from `from` up to (not including) `until`.
    void CollectBubbles(wxRichTextObjectList::compatibility_iterator from, const wxRichTextObject* until,
                        std::vector<UserBubbleBounds>& out) const;
    // Whether a paragraph from the start of `invalid` to the end belongs to a bubble (or the
    // whole text is invalid): only then can a layout move one.
    bool TouchesBubble(const wxRichTextRange& invalid);
    static bool SameBubble(const wxRichTextObject* a, const wxRichTextObject* b);
    // After the slice firstNode..last, just above `below`, was shown and laid out: the bubbles
    // from `below` on moved down by `shift`, the slice's own are added before them. False when
    // the list has to be rebuilt instead.
    bool AddRevealedBubbles(wxRichTextObjectList::compatibility_iterator firstNode,
                            const wxRichTextObject* last, const wxRichTextObject* below, int shift);
    void StopAutoScroll();
    // True when the pending layout only grows the last paragraph and that paragraph is long, or
    // continues a long line: laying it out again per small write would make a long line
    // quadratic, or cost a layout per piece of it.
    bool CanDeferLayout();
    void ScheduleReveal();
    // For a new width, a long transcript keeps the text in view (or the newest) shown and laid
    // out, and hides the rest above to reveal it again; false (nothing changed) for a short one.
    bool RestageForWidth();
    // For a new width, a transcript too short to restage but longer than the toolkit lays out at
    // once is laid out whole on the off-screen surface; false (nothing changed) for a shorter one.
    // The toolkit would lay out the visible lines through the window, each measurement a round
    // trip to the display server, a tenth of a second and more for a few long paragraphs.
    bool RelayoutForWidth();
    // Lays out what a reveal made invalid (a slice just shown, or all that is shown after a width
    // change) without the whole-buffer passes of a full layout: the text did not change, so
    // ranges and runs are as they were.
    // A slice shown just above the shown paragraph `below` (whose top was `belowTop`) is laid out
    // alone, and the text from `below` on moves down by its height: the cost of a slice is its own
    // paragraphs and a move of those below, whatever the transcript's length. Without a slice (or
    // after a width change) everything shown is laid out.
    void LayoutRevealedSlice(wxRichTextObjectList::compatibility_iterator first = {},
                             wxRichTextObjectList::compatibility_iterator below = {}, size_t revealed = 0);
    // The slice first..(below) of `revealed` paragraphs, just shown, is laid out alone and put
    // into the blank space kept above `below` for the hidden text; the space grows (the text from
    // `below` on moving down) only when the slice does not fit, by an estimate of all that is
    // still hidden, and closes (the text from `first` on moving up) with the last slice. So a
    // slice costs its own paragraphs, and the text below it almost never moves.
    void PlaceRevealedSlice(wxRichTextObjectList::compatibility_iterator first,
                            wxRichTextObjectList::compatibility_iterator below, size_t revealed);
    // The first shown paragraph below the lowest hidden run (null when that run reaches the end
    // or nothing is hidden), and the blank space above it, measured again after anything but a
    // slice changed the text or its layout.
    wxRichTextObjectList::compatibility_iterator HiddenRunBelow();
    void ForgetRevealBoundary() { revealBelowKnown_ = false; }
    bool RevealMayOutrunPaint() const;
    void ScheduleDeferredLayout();
    void OnRevealTimer(wxTimerEvent& event);
    // Lays a dirty buffer out before the toolkit's paint would, through the off-screen context,
    // and paints (chat_display_ctrl_paint.cpp).
    void OnPaintLayout(wxPaintEvent& event);
    // Paints the paragraphs in the area to paint only; false (nothing painted) where the toolkit's
    // paint is needed.
    bool PaintVisibleParagraphs();

    void OnFocusGained(wxFocusEvent& event);
    void OnFocusLost(wxFocusEvent& event);
    bool FocusRingShown() const;
    // Repaints the edges of the view, where the focus ring is drawn; `extra` more rows at the top
    // and bottom.
    void RefreshFocusRing(int extra = 0);
    void OnMouseDown(wxMouseEvent& event);
    void OnDragMotion(wxMouseEvent& event);
    void OnDragEnd(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnAutoScrollTimer(wxTimerEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnSizeKeepView(wxSizeEvent& event);
    void OnSysColourChangedKeepTheme(wxSysColourChangedEvent& event);

    // One run of folded paragraphs and the placeholder that stands in for it in the buffer.
    struct Fold {
        wxRichTextParagraph* placeholder = nullptr;
        std::vector<wxRichTextObject*> paragraphs;
    };
    void DropFolds();

    // The last paragraph when a write at the end can go straight into it; null otherwise.
    wxRichTextParagraph* AppendTarget();
    bool WriteAtEnd(const wxString& text);
    // Writes text without a line break at the end of `para`, the last paragraph.
    bool AppendRun(wxRichTextParagraph* para, const wxString& text);
    // `text` in the default style, put into `para` before `before` (at the end when null): joined
    // to the run just before that place when the layout would merge the two, else a run of its
    // own. The run that holds it; ranges, invalidation and caret are left to FinishAppend.
    wxRichTextPlainText* NewRun(wxRichTextParagraph* para, const wxString& text,
                                wxRichTextObjectList::compatibility_iterator before);
    // Puts `run`, not in a paragraph yet, into `para` before `before` (at the end when null), or
    // merges it into the run just before that place (and frees it) as the layout's merge of runs
    // of one style would, or frees it when it is an empty run after text, which the layout would
    // remove: each run carries a whole copy of its style, and a long paragraph written in many
    // pieces would hold one run per piece until its layout. The object that holds it.
    wxRichTextObject* PlaceRun(wxRichTextParagraph* para, wxRichTextObject* run,
                               wxRichTextObjectList::compatibility_iterator before);
    // After runs from `first` on, `length` positions from `position`, were put into `para`.
    void FinishAppend(wxRichTextParagraph* para, wxRichTextObject* first, long position, long length);
    // A removal within the last paragraphs, up to the end or not, and across their breaks.
    bool RemoveAtEnd(long from, long to);
    // Shows the style the caret takes just before `position`, in `para`.
    void ShowStyleAt(wxRichTextParagraph* para, long position);
    // Ranges from paragraph `from` on; within it, from `firstChanged` on when given.
    void UpdateTailRanges(wxRichTextParagraph* from, wxRichTextObject* firstChanged = nullptr);
    void InvalidateTail(const wxRichTextRange& range);
    // Lays out only the paragraphs a change at the end touched, below the unchanged ones; false
    // when the change reaches further up or would widen the text.
    // Under a budget (edits, paints and the turns after them) it stops after the paragraphs that
    // fit in one event-loop turn: the rest stays invalid, is neither shown nor scrolled to, and is
    // laid out in the next turns.
    bool LayoutTail(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& available);
    // LayoutContent under the budget of a turn that began at `turnStart`, less `kept` for work
    // that follows in the same turn.
    void LayoutContentInBudget(std::chrono::steady_clock::time_point turnStart,
                               std::chrono::microseconds kept = {});
    void OnTailLayoutTimer(wxTimerEvent& event);
    // Whether all that waits for a layout is the paragraphs left for a later turn.
    bool OnlyTailPending();
    // `last`: the last laid-out paragraph (the last of all when null).
    void RememberLaidOutSize(const wxRichTextObject* last = nullptr);
    // The buffer's invalid range is cleared without the walk over every object the toolkit's
    // own clearing makes (the invalidated paragraphs were just laid out).
    void MarkInvalidLaidOut();
    // Text above the paragraphs waiting for their layout at the end went: their invalid range and
    // the start of those left for a later turn move by `delta` positions.
    void ShiftWaitingTail(long delta);
    // An edit at the end's waiting paragraphs: all from `from` on waits, and the end of what waits
    // moved by `delta` positions.
    void WaitFrom(long from, long delta);
    // Makes the last two folds one, under one placeholder; false when they are not neighbours.
    bool MergeLastFolds();

    // Splicing (chat_display_ctrl_splice.cpp).
    // Takes a paragraph already out of the buffer's list, to be freed in a later turn.
    void Discard(wxRichTextObject* paragraph);
    // Frees discarded paragraphs for a short while, and comes back in the next turn for the rest.
    void OnDiscardTimer(wxTimerEvent& event);
    bool CanSplice();
    // All is laid out for the current width but paragraphs at the end waiting for their layout.
    bool CanSpliceAboveWaitingTail();
    // Edits that reach into the paragraphs waiting at the end: they are neither laid out nor
    // moved, only their ranges shift, and all from the edit on waits for the layout.
    // `first`..`stop` were just written at `position` (`written` positions); null `first` when
    // the paragraphs up to `stop` were removed, `written` then negative.
    void SpliceIntoWaitingTail(wxRichTextObjectList::compatibility_iterator first,
                               wxRichTextObjectList::compatibility_iterator stop, long position, long written);
    // Sets the ranges of the paragraphs from `first` on (starting at `start`), lays out those
    // before `stop` below `top`, and moves the rest by the height difference.
    void SpliceLayout(wxRichTextObjectList::compatibility_iterator first,
                      wxRichTextObjectList::compatibility_iterator stop, long start, int top,
                      long rangeDelta);
    // The layout part of it, without the bubbles: where the edit began, where the rest stood
    // before and how far it moved.
    struct SplicedLayout {
        int editTop = 0;
        int oldEnd = 0;
        int heightDelta = 0;
    };
    // Without `moveRest` the paragraphs from `stop` on and the buffer's size are left as they
    // are, and `heightDelta` is the height of what was laid out.
    SplicedLayout LayoutSpliced(wxRichTextObjectList::compatibility_iterator first,
                                wxRichTextObjectList::compatibility_iterator stop, long start, int top,
                                long rangeDelta, bool moveRest = true);
    bool spliceEnabled_ = true;
    int spliceCount_ = 0;
    // Removed paragraphs not freed yet, oldest first, and the next one to free.
    std::vector<wxRichTextObject*> discarded_;
    size_t discardedFreed_ = 0;
    std::vector<UserBubbleBounds> userBubbles_;
    int64_t bubbleGroupCounter_ = 0;
    bool pinScheduled_ = false;
    // The current freeze is one of FreezeForEdits: the window itself was left drawable.
    bool editFreeze_ = false;
    int lastClientWidth_ = -1;
    // The newest notice while nothing was written after it (see ShowNoticeFromItsStart).
    int64_t noticeStart_ = -1;
    int64_t noticeEnd_ = -1;
    wxTimer autoScrollTimer_;
    int autoScrollDirection_ = 0;
    int autoScrollSpeed_ = 0;
    bool synthesizing_ = false;
    int wheelPixels_ = 0;  // wheel travel not yet scrolled
    double wheelCarry_ = 0;
    bool viewportNotificationPending_ = false;
    int layoutCount_ = 0;
    // The bubble list is rebuilt only when the width, a bubble or the text before one changed.
    int bubbleListWidth_ = -1;
    bool bubblesDirty_ = true;
    int bubbleRebuilds_ = 0;
    // A reveal slice patches the bubble list itself after its layout.
    bool revealingSlice_ = false;
    // The buffer's size and the bottom of its last paragraph after the last layout.
    int tailBottom_ = -1;
    int tailLayoutCount_ = 0;
    wxSize laidOutSize_;
    wxSize laidOutMinSize_;
    wxSize laidOutMaxSize_;
    bool layoutDeferred_ = false;
    bool layoutFromPaint_ = false;
    // The start of the paragraphs at the end left for a later turn's layout (-1: none), whether
    // a layout now keeps to the budget, and the timer of the next turn's part.
    long tailPendingFrom_ = -1;
    bool layoutBudgeted_ = false;
    bool layoutTurnUsed_ = false;
    std::chrono::steady_clock::time_point layoutDeadline_;
    // When the current burst of edits began.
    std::chrono::steady_clock::time_point turnStarted_;
    // The view has changes not painted yet, since `refreshedAt_`.
    bool paintPending_ = false;
    std::chrono::steady_clock::time_point refreshedAt_;
    // Paragraphs hidden for a staged layout, and the slice size of the next turn.
    size_t stagedHidden_ = 0;
    size_t stageSlice_ = 0;
    int revealWantedTop_ = -1;
    int revealSetUnit_ = -1;
    // The next slice waits until the last one was painted (or a short while passed), so the
    // newest text and each step show while the rest is revealed.
    bool revealAwaitsPaint_ = false;
    std::chrono::steady_clock::time_point revealRefreshed_;
    int revealSlicesSincePaint_ = 0;
    wxTimer revealTimer_;
    wxTimer tailLayoutTimer_;
    // Due at once when a turn was taken: it runs in the next turn, and ends the one taken.
    wxTimer turnEndTimer_;
    // Frees the removed paragraphs (see Discard).
    wxTimer discardTimer_;
    wxRichTextObjectList::compatibility_iterator revealBelow_;
    bool revealBelowKnown_ = false;
    int revealSlack_ = 0;
    std::vector<Fold> folds_;
    // The last position a placeholder covers.
    int64_t foldedEnd_ = -1;
    bool foldRefused_ = false;
    // The runs were merged and the ranges set for this invalid range and length, nothing
    // written since: the next full layout skips doing it again.
    bool runsMerged_ = false;
    wxRichTextRange mergedInvalid_;
    long mergedLength_ = -1;
    // What the layouts measured, for the next ones.
    LayoutMeasures layoutMeasures_;
    // What the paints measured, for the next ones.
    PaintMeasures paintMeasures_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
