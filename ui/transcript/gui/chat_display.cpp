// ChatDisplay: construction, the update guard, the follow-the-bottom rule, user and system
// messages, notices, clearing, font and theme.
#include "ui/transcript/gui/chat_display.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/richtext/richtextctrl.h>

#include "app/base/gui/wx_rgb.h"
#include "app/base/text_convert.h"
#include "app/base/themes.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/code_row_text.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "ui/transcript/mono_face.h"
#include "app/base/readable_colour.h"
#include "ui/transcript/gui/thumbnail_cache.h"

namespace {

// Blends each channel with percentage weights. The callers' pairs (55 and 45, 73 and 27) add up to
// 100, which keeps the result within 0..255. The division rounds down: 200 at 55 with 100 at 45
// gives 15500 / 100 = 155.
wxColour Mix(const wxColour& a, int wa, const wxColour& b, int wb)
{
    return wxColour((a.Red() * wa + b.Red() * wb) / 100, (a.Green() * wa + b.Green() * wb) / 100,
                    (a.Blue() * wa + b.Blue() * wb) / 100, 255);
}


// The last path component of a user label, unless the label ends in '/'.
std::string LabelName(const std::string& label)
{
    const size_t slash = label.rfind('/');
    // A label such as "org/" would have an empty last component, so it is returned whole, as is a
    // label without a slash.
    if (slash == std::string::npos || slash + 1 == label.size()) return label;
    return label.substr(slash + 1);
}

}  // namespace

wxColour VtReadableOn(wxColour colour, const wxColour& background)
{
    // The contrast is worked out on plain RGB values, and the result is always opaque, whatever
    // alpha `colour` had.
    const vt::Rgb r = vt_colour::ReadableOn(vt::ToRgb(colour), vt::ToRgb(background));
    return wxColour(r.r, r.g, r.b, 255);
}

wxColour VtTranscriptActionColour(const ThemeData& theme)
{
    // The theme with the id "dark" takes a fixed pale blue instead of its accent. Either base
    // still goes through VtReadableOn.
    const wxColour base = theme.id == "dark" ? wxColour(170, 190, 230) : theme.accent;
    return VtReadableOn(base, theme.background);
}

wxRichTextAttr ChatDisplay::MakeMonoAttr(const wxColour& colour, int pointSize, bool italic)
{
    wxRichTextAttr attr;
    attr.SetFontFaceName(kTranscriptMonoFace);
    attr.SetFontPointSize(pointSize);
    attr.SetTextColour(colour);
    // Set explicitly in both cases, so that upright text stays upright when it is written inside
    // an italic style.
    attr.SetFontStyle(italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    return attr;
}

// --- TranscriptUpdateGuard ---

TranscriptUpdateGuard::TranscriptUpdateGuard(wxRichTextCtrl* control, bool keepBottom, bool active)
{
    // An inert guard leaves control_ null, which is what the destructor tests first.
    if (!active || !control) return;
    control_ = control;
    keepBottom_ = keepBottom;
    // A ChatDisplayCtrl holds the depth and the saved view itself, so guards opened in different
    // methods share them. With a plain control each guard keeps its own state.
    transcript_ = dynamic_cast<ChatDisplayCtrl*>(control);
    if (transcript_) {
        // Nested guards raise the count and stop here, so their `keepBottom` has no effect: the
        // outermost guard's choice holds.
        if (transcript_->guardDepth++ > 0) return;
        // A control that was frozen before the outermost guard came is not this guard's to thaw.
        // Nothing is saved then, and the destructor only lowers the depth.
        transcript_->guardOwnsFreeze = !control->IsFrozen();
        if (!transcript_->guardOwnsFreeze) return;
        transcript_->pinOnRestore = keepBottom;
        // The view start is counted in scroll units, so the pixels per unit are saved along with
        // it. All of this is read before the freeze and the edits.
        control->GetViewStart(&transcript_->savedViewStartX, &transcript_->savedViewStartY);
        int ppuX = 0;
        control->GetScrollPixelsPerUnit(&ppuX, &transcript_->savedPixelsPerUnitY);
        long from = 0;
        long to = 0;
        control->GetSelection(&from, &to);
        transcript_->savedSelectionStart = from;
        transcript_->savedSelectionEnd = to;
        transcript_->FreezeForEdits();
        return;
    }
    // ownsFreeze_ stays false here, so on a plain control only the guard that froze it thaws it
    // and moves the view.
    if (control->IsFrozen()) return;
    ownsFreeze_ = true;
    control->GetViewStart(&savedX_, &savedY_);
    control->Freeze();
}

TranscriptUpdateGuard::~TranscriptUpdateGuard()
{
    if (!control_) return;
    if (transcript_) {
        // The count never drops below zero; a negative depth would make more than one later guard
        // take itself for the outermost.
        if (transcript_->guardDepth <= 0) return;
        if (--transcript_->guardDepth == 0 && transcript_->guardOwnsFreeze) {
            // restoringView is up only while Thaw runs, and guardOwnsFreeze is cleared only after
            // it, so code run by the thaw sees both set.
            transcript_->restoringView = true;
            control_->Thaw();
            transcript_->guardOwnsFreeze = false;
            transcript_->restoringView = false;
            if (wxCaret* caret = control_->GetCaret(); caret && caret->IsVisible()) caret->Hide();
        }
        return;
    }
    if (!ownsFreeze_) return;
    control_->Thaw();
    int ppuX = 0;
    int ppuY = 0;
    control_->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    if (keepBottom_ && ppuY > 0) {
        // The last scroll position is rounded up to a whole unit. With 1005 pixels of text, a
        // client height of 400 and units of 10, (605 + 9) / 10 = 61; rounding down to 60 would
        // leave 5 pixels out of view.
        const int maxY =
            (std::max(0, control_->GetVirtualSize().y - control_->GetClientSize().y) + ppuY - 1) / ppuY;
        control_->Scroll(savedX_, maxY);
    } else if (!keepBottom_) {
        // Scroll takes the same units GetViewStart gave, so the saved numbers go back unconverted.
        control_->Scroll(savedX_, savedY_);
    }
}

// --- Construction ---

ChatDisplay::ChatDisplay(wxRichTextCtrl* control_)
    : control(control_), renderer(std::make_unique<MarkdownRenderer>(control_)),
      aliveToken(std::make_shared<int>(0))
{
    renderer->codeColour = wxColour(232, 184, 77);
    renderer->headingColour = wxColour(232, 232, 232);
    // These callbacks capture a bare `this`. That holds because the display owns the renderer and
    // destroys it in its own destructor.
    renderer->presentFile = [this](const PresentedFile& file) { PresentFile(file); };
    renderer->writeImage = [this](const std::string& target) { return WriteMarkdownImage(target); };
    renderer->isFollowingBottom = [this] { return followBottom; };
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) {
        // The control is not owned by the display and may outlive it. Its handlers therefore hold
        // a weak reference to the token and touch `this` only while the token exists.
        std::weak_ptr<int> alive = aliveToken;
        ctrl->onUserScroll = [this, alive, ctrl] {
            if (alive.expired()) return;
            ctrl->ForgetNotice();
            // A scroll by the user ends following at once. replayWrites is told too, because the
            // end of a replay would otherwise pin the view to the bottom.
            followBottom = false;
            replayWrites.NoteUserScrolled();
        };
        ctrl->onViewportChanged = [this, alive] {
            if (!alive.expired()) UpdateFollowFromScrollPosition();
        };
        ctrl->isFollowingBottom = [this, alive] { return !alive.expired() && followBottom; };
    }
    if (control) BindPointerHandlers();
}

ChatDisplay::~ChatDisplay()
{
    // The token goes first, so a control handler that fires during the steps below finds it
    // expired and does nothing.
    aliveToken.reset();
    replayWrites.Abandon();
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) {
        ctrl->onUserScroll = nullptr;
        ctrl->onViewportChanged = nullptr;
        ctrl->isFollowingBottom = nullptr;
    }
    indicators.Detach();
    toolBlocks.Detach();
    // Destroyed here by hand: left to member order it would go after followBottom and other
    // members declared below it, which its callbacks use.
    renderer.reset();
}

// --- Common helpers ---

void ChatDisplay::HideCaret() const
{
    if (!control) return;
    // wxCaret counts Hide calls and needs as many Show calls to reappear, so only a visible caret
    // is hidden.
    if (wxCaret* caret = control->GetCaret(); caret && caret->IsVisible()) caret->Hide();
}

void ChatDisplay::SetInsertionPointToEnd()
{
    // Queued replay text has to be written first, or the end found here would not be the end of
    // the transcript.
    FinishPendingReplay();
    if (!control) return;
    control->SetInsertionPointEnd();
    HideCaret();
}

int64_t ChatDisplay::WriteInStyle(const std::string& text, const wxRichTextAttr& attr)
{
    if (!control || text.empty()) return 0;
    // Positions are counted in wide characters, not bytes: "é" is two bytes of UTF-8 but one
    // position. Callers that move regions by the returned count depend on this.
    const std::wstring wide = vt_utf::Utf8ToShownWide(text);
    // Each BeginStyle needs its EndStyle, or whatever is written next would inherit this style.
    control->BeginStyle(attr);
    control->WriteText(wxString(wide));
    control->EndStyle();
    return static_cast<int64_t>(wide.size());
}

int ChatDisplay::ControlPointSize(int fallback) const
{
    const int size = control ? control->GetFont().GetPointSize() : 0;
    return size > 0 ? size : fallback;
}

void ChatDisplay::AppendFormattedText(const std::string& text, const wxColour& colour, bool bold,
                                      bool italic)
{
    FinishPendingReplay();
    if (text.empty() || !control) return;
    SetInsertionPointToEnd();
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontWeight(bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    if (italic) attr.SetFontStyle(wxFONTSTYLE_ITALIC);
    WriteInStyle(text, attr);
    HideCaret();
}

// --- Follow rule ---

bool ChatDisplay::IsNearBottom() const
{
    FinishPendingReplay();
    if (!control) return true;
    int ppuX = 0;
    int ppuY = 0;
    control->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    int x = 0;
    int y = 0;
    control->GetViewStart(&x, &y);
    // The pixels of text below the visible part. With units of 10, a view start of 60, a client
    // height of 400 and 1005 pixels of text, 1005 - (600 + 400) = 5 remain.
    const int remaining = control->GetVirtualSize().y - (y * std::max(ppuY, 1) + control->GetClientSize().y);
    // Less than one scroll unit left counts as the bottom. The floor of 4 pixels keeps some
    // tolerance when the unit is tiny or zero.
    return remaining < std::max(ppuY, 4);
}

void ChatDisplay::UpdateFollowFromScrollPosition()
{
    // While a replay is still written the control is frozen and its view says nothing yet;
    // finishing the replay here would hold the window for all of it.
    if (IsReplayPending()) {
        followBottom = false;
        return;
    }
    // While the control holds the mouse, as in a drag, following stays off so that arriving text
    // does not pull the view away.
    if (!control || wxWindow::GetCapture() == control) {
        followBottom = false;
        return;
    }
    followBottom = IsNearBottom();
}

void ChatDisplay::PinToBottom()
{
    if (!control) return;
    // Inside a batch only the wish is recorded; the replay's end does the pinning, unless the user
    // has scrolled.
    if (!OutsideBatch()) {
        replayWrites.WantBottom();
        return;
    }
    // The guard is created and destroyed on the spot, and its destruction moves the view. If
    // another guard is already open, this one only counts and the outer one decides.
    TranscriptUpdateGuard pin(control, true, true);
}

void ChatDisplay::EnsureVisibleAtEnd()
{
    FinishPendingReplay();
    if (!control) return;
    if (!OutsideBatch()) {
        replayWrites.WantBottom();
        return;
    }
    // Turns following on even if the user had scrolled away, which EnsureVisibleAtEndIfFollowing
    // does not do.
    followBottom = true;
    PinToBottom();
    HideCaret();
}

void ChatDisplay::EnsureVisibleAtEndIfFollowing()
{
    FinishPendingReplay();
    if (!control) return;
    if (!OutsideBatch()) {
        replayWrites.WantBottom();
        return;
    }
    if (followBottom) PinToBottom();
    HideCaret();
}

// --- Messages ---

void ChatDisplay::DisplayUserMessage(const std::string& text, const std::string& label,
                                     const std::vector<std::string>& imagePaths)
{
    // The lambda copies its arguments because it runs after the caller has returned. It calls this
    // method again, and since nothing is queued while queued writes run, that second call goes on
    // to write.
    if (QueueReplayWrite(text.size() + label.size(),
                         [this, text, label, imagePaths] { DisplayUserMessage(text, label, imagePaths); }))
        return;
    if (!control) return;
    if (OutsideBatch()) followBottom = true;
    FoldWrittenReplay();
    // Inactive inside a batch, where freezing and pinning belong to the replay.
    TranscriptUpdateGuard guard(control, true, OutsideBatch());
    // The spinner's text is removed before `start` is read; removing it later would leave `start`
    // pointing at the wrong place.
    ClearThinkingIndicator();
    SetInsertionPointToEnd();
    const long start = control->GetInsertionPoint();

    // Measured off-screen: a window's context asks the display server for every measurement.
    wxBitmap surface(1, 1);
    wxMemoryDC dc(surface);
    dc.SetFont(control->GetFont());
    wxCoord w = 0;
    wxCoord h = 0;
    dc.GetMultiLineTextExtent(wxString(vt_utf::Utf8ToWide(text)), &w, &h);
    // The bubble is at least 120 pixels wide, however short the text. The header and the
    // thumbnails below can only widen it.
    int width = std::max(static_cast<int>(w), 120);

    std::string header = "YOU\n";
    if (!label.empty()) {
        header = "YOU \xE2\x86\x92 " + LabelName(label);
        wxCoord hw = 0;
        wxCoord hh = 0;
        dc.GetTextExtent(wxString(vt_utf::Utf8ToWide(header)), &hw, &hh);
        width = std::max(width, static_cast<int>(hw));
        // The line break is added after measuring, so only the visible line counts towards the
        // width.
        header += "\n";
    }
    wxRichTextAttr headerAttr;
    headerAttr.SetTextColour(userColour);
    headerAttr.SetFontWeight(wxFONTWEIGHT_BOLD);
    WriteInStyle(header, headerAttr);
    wxRichTextAttr bodyAttr;
    bodyAttr.SetTextColour(textColour);
    bodyAttr.SetFontWeight(wxFONTWEIGHT_NORMAL);
    WriteInStyle(text + "\n", bodyAttr);

    for (const std::string& path : imagePaths) {
        wxImage thumb;
        // An image that cannot be loaded is skipped together with its line break, and the rest
        // still follow.
        if (!LoadImageThumbnailCached(path, 440, 440, thumb)) continue;
        width = std::max(width, thumb.GetWidth());
        control->WriteImage(thumb, wxBITMAP_TYPE_PNG);
        // Has to come straight after WriteImage, since it tags whichever image was written last.
        TagLastWrittenImage(path);
        control->WriteText("\n");
    }
    // Read before the blank line is added, so that line stays outside the bubble. "YOU\n" and
    // "hi\n" written from position 10 end at 17, and 10 to 16 is marked, without the final line
    // break.
    const long end = control->GetInsertionPoint();
    control->WriteText("\n");
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) ctrl->MarkUserMessage(start, end - 1, width);

    if (OutsideBatch()) {
        followBottom = true;
        // `guard` is still open here, so the view moves only when it is destroyed at the end of
        // the method.
        PinToBottom();
    } else {
        replayWrites.WantBottom();
    }
    HideCaret();
}

void ChatDisplay::DisplaySystemMessage(const std::string& text)
{
    if (QueueReplayWrite(text.size(), [this, text] { DisplaySystemMessage(text); })) return;
    ClearThinkingIndicator();
    ClearPendingToolProgress();
    if (!control) return;
    // A message written while a reply streams would follow the renderer's provisional line, which
    // the next render removes together with everything after it: that line is set aside (shown
    // again with the next piece) and an open code box stays open for the rest of the reply.
    if (replyStart >= 0)
        renderer->SetAsideProvisionalLine();
    SetInsertionPointToEnd();
    const long start = control->GetInsertionPoint();
    wxRichTextAttr attr;
    attr.SetTextColour(systemColour);
    attr.SetFontStyle(wxFONTSTYLE_ITALIC);
    // A long path in a message ("drop a .gguf file into: /home/…/models") breaks after one of
    // its separators rather than wherever the line ends. Each break costs two runs: a long message
    // (a listing, say) is written as it is.
    constexpr size_t kLongWord = 24;
    constexpr size_t kMostBrokenText = 16 * 1024;
    // The first byte not written yet. Short words are only stepped over and go out in one run with
    // their neighbours, so a message without long paths takes a single write.
    size_t plainFrom = 0;
    std::vector<long> breakableAt;
    // In "see /home/u/models/long-file-name.gguf now" the path starts at 4 and has 34 bytes. "see
    // " is written plain, the path as a breakable word, plainFrom becomes 38, and " now" is left
    // for the write after the loop.
    for (size_t i = 0; text.size() <= kMostBrokenText && i < text.size();) {
        const size_t end = std::min(text.find_first_of(" \n\t", i), text.size());
        const std::string_view word(text.data() + i, end - i);
        if (word.size() >= kLongWord && word.find('/') != std::string_view::npos) {
            if (i > plainFrom) WriteInStyle(text.substr(plainFrom, i - plainFrom), attr);
            // Read after the plain text before the word is written, so it is the word's own start.
            // Later writes go to the end and leave it valid.
            breakableAt.push_back(control->GetInsertionPoint());
            WriteBreakableWord(std::string(word), attr);
            plainFrom = end;
        }
        i = end + 1;
    }
    // Writes what follows the last long word, or the whole text if there was none or it was too
    // long to split. A text ending in a long word leaves only the blank line.
    WriteInStyle(text.substr(std::min(plainFrom, text.size())) + "\n\n", attr);
    // Text with line breaks written after a word takes the place of its paragraph's marks.
    for (const long at : breakableAt)
        MarkBreakOnlyParagraph(at);
    // A replayed chat opens at its end whatever its last message is.
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control); ctrl && OutsideBatch())
        ctrl->ShowNoticeFromItsStart(start, control->GetLastPosition());
    EnsureVisibleAtEnd();
}

void ChatDisplay::DisplaySystemNotice(const std::string& text)
{
    FinishPendingReplay();
    if (!control) return;
    const int64_t position = indicators.NoticePosition(replyStart, reply.replyHasContent);
    // Written now, a notice would land inside the reply still streaming in: it follows the reply.
    if (position < 0 && replyStart >= 0) {
        // Kept until WriteHeldNotices writes it.
        heldNotices.push_back(text);
        return;
    }
    if (position < 0) {
        DisplaySystemMessage(text);
        return;
    }
    // Unlike a system message, a notice placed above the spinner or a running tool keeps the
    // user's view if they have scrolled away.
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    wxRichTextAttr attr;
    attr.SetTextColour(systemColour);
    attr.SetFontStyle(wxFONTSTYLE_ITALIC);
    attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
    // Counted from the text: after a line break written inside the text the control's insertion
    // point is not reliably just after it.
    const int64_t delta = InsertPieces(position, {{wxString(vt_utf::Utf8ToWide(text + "\n\n")), attr}});
    // InsertPieces moves no recorded position, so it is done here. "Saved" with its two line
    // breaks takes 7 positions, and a region that began at 120 after the notice now begins at 127.
    if (delta > 0) ShiftOtherRegions(nullptr, position, delta);
    SetInsertionPointToEnd();
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
}

void ChatDisplay::WriteHeldNotices()
{
    std::vector<std::string> notices;
    // The list is emptied before anything is written, so a notice held meanwhile goes into a fresh
    // list and cannot disturb the loop.
    notices.swap(heldNotices);
    for (const std::string& text : notices)
        DisplaySystemMessage(text);
}

// --- Clearing, font and theme ---

void ChatDisplay::Clear()
{
    // Nothing a pending replay would still write survives the clear.
    replayWrites.BeginClear();
    replyTail.ClearLinks();
    heldNotices.clear();
    followBottom = true;
    // The spinner and the pending tool are ended while the control still has its text, since their
    // recorded positions refer to it.
    ClearThinkingIndicator();
    ClearPendingToolProgress();
    // Recorded link positions go with the text; any left behind would make clicks act on whatever
    // is written there next.
    fileCards.Clear();
    toolBlocks.Clear();
    hasTaggedImages = false;
    ResetReplyState();
    indicators.ForgetAnimation();
    // -1 means that no reply is streaming. DisplaySystemMessage and DisplaySystemNotice both test
    // for it.
    replyStart = -1;
    if (control) {
        control->Clear();
        if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) ctrl->ForgetNotice();
        HideCaret();
    }
    renderer->Reset();
    renderer->ClearCodeBlocks();
    replayWrites.FinishClear();
}

void ChatDisplay::SetFont(const wxFont& font)
{
    FinishPendingReplay();
    if (!control) return;
    // A font without a usable size (a damaged setting) would leave the text unreadable or
    // invisible: the transcript's usual size stands in.
    if (font.IsOk() && font.GetPointSize() <= 0) {
        wxFont sized = font;
        sized.SetPointSize(14);
        control->SetFont(sized);
        return;
    }
    control->SetFont(font);
}

namespace {

// Text already written keeps the colours of the theme it was written in: each run drawn in one of
// the old theme's roles takes the new theme's colour for that role.
void RecolourWrittenText(wxRichTextCtrl& ctrl, const std::vector<std::pair<wxColour, wxColour>>& roles)
{
    for (auto p = ctrl.GetBuffer().GetChildren().GetFirst(); p; p = p->GetNext()) {
        auto* paragraph = wxDynamicCast(p->GetData(), wxRichTextParagraph);
        if (!paragraph)
            continue;
        for (auto c = paragraph->GetChildren().GetFirst(); c; c = c->GetNext()) {
            wxRichTextAttr& attr = c->GetData()->GetAttributes();
            // A run without a colour of its own has nothing to replace.
            if (!attr.HasTextColour())
                continue;
            for (const auto& [from, to] : roles)
                if (attr.GetTextColour() == from) {
                    attr.SetTextColour(to);
                    // One replacement per run. With both A to B and B to C in the list, going on
                    // would turn an A run into C. If two roles shared an old colour, the first in
                    // the list decides.
                    break;
                }
            // A code row carries a second colour besides its text attribute, so it is matched
            // separately against the same list.
            if (auto* row = wxDynamicCast(c->GetData(), CodeRowText)) {
                for (const auto& [from, to] : roles)
                    if (row->GetCodeColour() == from) {
                        row->SetCodeColour(to);
                        break;
                    }
            }
        }
    }
}

}  // namespace

void ChatDisplay::ApplyTheme(const ThemeData& theme)
{
    FinishPendingReplay();
    // Pointers to the members, so the same list gives the old colours now and the new ones after
    // the assignments. `before` follows its order, and a text role added to the theme needs an
    // entry here for written text to change.
    const std::vector<wxColour*> roles = {&assistantColour, &systemColour, &deniedColour, &thinkingColour,
                                          &textColour, &userColour, &actionColour, &renderer->codeColour,
                                          &renderer->headingColour, &renderer->mutedColour, &renderer->ruleColour,
                                          &renderer->actionColour};
    std::vector<wxColour> before;
    for (const wxColour* role : roles)
        before.push_back(*role);
    assistantColour = theme.assistantAccent;
    systemColour = theme.systemText;
    deniedColour = VtReadableOn(theme.warning, theme.background);
    thinkingColour = theme.thinkingText;
    textColour = theme.text;
    userColour = Mix(theme.userAccent, 55, theme.text, 45);
    actionColour = VtReadableOn(wxColour(170, 190, 230), theme.background);
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) {
        // The background tinted with 27 percent of the user accent.
        ctrl->bubbleColour = Mix(theme.background, 73, theme.userAccent, 27);
        ctrl->layoutWidthCache = -1;
        ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
        ctrl->Refresh(false);
    }
    renderer->codeColour = theme.codeText;
    renderer->headingColour = theme.headingText;
    renderer->mutedColour = theme.codeFrame;
    renderer->ruleColour = theme.ruleText;
    renderer->actionColour = VtTranscriptActionColour(theme);
    renderer->actionColourValid = renderer->actionColour.IsOk();
    // `control` already has this type, so the cast only filters out null.
    if (auto* ctrl = dynamic_cast<wxRichTextCtrl*>(control)) {
        std::vector<std::pair<wxColour, wxColour>> changed;
        for (size_t i = 0; i < roles.size(); ++i)
            if (before[i].IsOk() && before[i] != *roles[i])
                changed.emplace_back(before[i], *roles[i]);
        // Applying the same theme again changes no role, and the walk over the whole transcript is
        // skipped.
        if (!changed.empty()) {
            RecolourWrittenText(*ctrl, changed);
            // Only colours changed, not the size or position of any text, so a repaint is enough.
            ctrl->Refresh(false);
        }
    }
}
