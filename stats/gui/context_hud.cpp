/*
 * Lays out and paints a popup panel of titled sections above a fixed row of text buttons, and
 * handles its mouse input. Measure turns the model, fonts and theme into pixel metrics, FittedSize
 * turns those into a window size, and Reposition places the result. Draw relies on these metrics,
 * so a change of model or theme goes through FittedSize before the repaint. Draw also stores each
 * button's rectangle, which the motion and click handlers test against. The scroll offset is
 * shared by the wheel handler, Draw and ClampScroll, and moves only the sections.
 */
#include "stats/gui/context_hud.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>

#include "stats/context_hud_layout.h"

namespace {

// These two tones are the same in every theme, unlike the others in ToneColour, which come from
// the theme's colour list.
const wxColour kAmber(224, 175, 104);
const wxColour kRed(224, 108, 117);

hud_layout::Rgb ToRgb(const wxColour& c) { return {c.Red(), c.Green(), c.Blue()}; }
wxColour ToColour(hud_layout::Rgb c) { return wxColour(c.r, c.g, c.b); }
wxColour MixColour(const wxColour& a, const wxColour& b, double t) { return ToColour(hud_layout::Mix(ToRgb(a), ToRgb(b), t)); }

// The theme colour at 1-based position `n` of its colour list.
wxColour Nth(const ThemeData& theme, size_t n) { return theme.*ThemeData::ColourRoles()[n - 1]; }

// Draws one line of text, vertically centred in `lineHeight`, and shortens it with a trailing
// ellipsis when it is wider than `limit`. A limit of zero or less means no shortening. Widths come
// from the font currently set on `dc`, so the caller selects the font first.
void DrawTextIn(wxDC& dc, const wxString& text, int x, int y, int limit, int lineHeight)
{
    wxString shown = text;
    if (limit > 0 && dc.GetTextExtent(shown).GetWidth() > limit)
        shown = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, limit);
    dc.DrawText(shown, x, y + (lineHeight - dc.GetCharHeight()) / 2);
}

}  // namespace

std::function<int()> ContextHud::scrollbarWidthHook;

ContextHud::ContextHud(wxWindow* parent, const ThemeData& theme, HudModel model, Actions actions)
    : wxPopupWindow(parent, wxBORDER_NONE), theme_(theme), model_(std::move(model)), actions_(std::move(actions)),
      timer_(this)
{
    // wxAutoBufferedPaintDC in OnPaint needs this style; the background is then painted by Draw
    // alone.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(Nth(theme_, 6));
    font_ = wxFont(wxFontInfo(13).Family(wxFONTFAMILY_TELETYPE).FaceName("DejaVu Sans Mono"));
    bold_ = font_.Bold();
    RebuildButtons();
    Bind(wxEVT_PAINT, &ContextHud::OnPaint, this);
    Bind(wxEVT_MOTION, &ContextHud::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &ContextHud::OnLeave, this);
    Bind(wxEVT_LEFT_UP, &ContextHud::OnLeftUp, this);
    Bind(wxEVT_MOUSEWHEEL, &ContextHud::OnWheel, this);
    // Ends the "Copied" caption started by the copy button. Binding with the timer's id keeps the
    // handler from reacting to other timers.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        copied_ = false;
        Refresh();
    }, timer_.GetId());
}

ContextHud::~ContextHud() { timer_.Stop(); }

// Builds the footer for the current theme and callbacks. The hover index is dropped because it
// could now name a different button, and the new rectangles stay empty until the next Draw, so
// nothing can be hit before then. The copy button has to stay first: Draw picks out index 0 for
// the "Copied" caption and the retro highlight.
void ContextHud::RebuildButtons()
{
    buttons_.clear();
    hovered_ = -1;
    const bool retro = Retro();
    buttons_.push_back({retro ? "Copy stats" : "[ Copy stats ]", {}, false, [this] {
                            // If the clipboard can't be opened, the caption stays as it was, so
                            // "Copied" is not shown for a failed attempt.
                            if (!wxTheClipboard->Open())
                                return;
                            // The clipboard takes ownership of the data object, so it must not be
                            // deleted here.
                            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(model_.copy_text)));
                            wxTheClipboard->Close();
                            copied_ = true;
                            // Starting a running timer restarts it, so a second click keeps the
                            // caption for another full 1200 ms.
                            timer_.StartOnce(1200);
                            Refresh();
                        }});
    // The button exists only while there is a callback. Its action reads `actions_` at click time,
    // so a replaced callback takes effect without a rebuild.
    if (actions_.open_log)
        buttons_.push_back({retro ? "Open log" : "[ Open log ]", {}, false, [this] {
                                if (actions_.open_log)
                                    actions_.open_log();
                            }});
    buttons_.push_back({retro ? "Close" : "[ Close ]", {}, true, [this] {
                            // Deferred until the current click has been handled, because the
                            // callback may destroy this window while OnLeftUp is still running.
                            // The captured copy does not depend on `actions_` staying unchanged.
                            if (actions_.close)
                                CallAfter([close = actions_.close] { close(); });
                            else
                                Hide();
                        }});
}

// Computes the metrics that Draw uses. The heights added up here must match the vertical steps in
// Draw, or the scroll range and the footer position no longer fit what is painted.
void ContextHud::Measure()
{
    wxClientDC dc(this);
    dc.SetFont(font_);
    charHeight_ = dc.GetCharHeight();
    margin_ = 14;
    gap_ = 14;
    bar_ = Retro() ? 10 : 6;
    line_ = charHeight_ + 5;
    // With a character height of 15, the line is 20, the swatch 75 / 8 = 9 and the swatch step 17
    // pixels.
    swatch_ = std::max(8, charHeight_ * 5 / 8);
    swatchStep_ = swatch_ + 8;
    labelWidth_ = 0;
    // One label column serves all sections so that their values line up. It has to be complete
    // before the loop further down, which adds it to the width of each labelled row.
    for (const HudSection& s : model_.sections) {
        for (const HudRow& r : s.rows) {
            if (r.label.empty())
                continue;
            labelWidth_ = std::max(labelWidth_, dc.GetTextExtent(wxString::FromUTF8(r.label)).GetWidth() +
                                                    (r.swatch >= 0 ? swatchStep_ : 0));
        }
    }
    // 360 pixels is the least content width; buttons, titles with notes, and rows can only widen
    // it.
    int content = 360;
    int buttonsWidth = 0;
    for (const Button& b : buttons_)
        buttonsWidth += dc.GetTextExtent(b.label).GetWidth() + (Retro() ? 16 : 0) + gap_;
    content = std::max(content, buttonsWidth);
    sectionsHeight_ = 0;
    for (size_t i = 0; i < model_.sections.size(); ++i) {
        const HudSection& s = model_.sections[i];
        dc.SetFont(bold_);
        int title = dc.GetTextExtent(wxString::FromUTF8(s.title)).GetWidth();
        dc.SetFont(font_);
        if (!s.note.empty())
            title += gap_ + dc.GetTextExtent(wxString::FromUTF8(s.note)).GetWidth();
        content = std::max(content, title);
        for (const HudRow& r : s.rows)
            content = std::max(content, (r.label.empty() ? 0 : labelWidth_ + gap_) +
                                            dc.GetTextExtent(wxString::FromUTF8(r.value)).GetWidth());
        // With a 20 pixel line and a 6 pixel bar, a first section with a bar and three rows takes
        // 20 + 14 + 60 = 94 pixels. A second one with two rows and no bar adds 30 + 40 = 70, the
        // extra 10 being the separator.
        sectionsHeight_ += i == 0 ? line_ : line_ + 10;
        if (s.bar_fraction >= 0)
            sectionsHeight_ += bar_ + 8;
        if (!s.segments.empty())
            sectionsHeight_ += bar_ + 8;
        sectionsHeight_ += line_ * static_cast<int>(s.rows.size());
    }
    contentWidth_ = content;
    // The 10 pixels are the space Draw leaves above the buttons; the retro theme adds 8 for the
    // taller button frames.
    footerHeight_ = line_ + (Retro() ? 18 : 10);
}

// The usable area of the anchor's display, else of the display this window is on, else of the
// first display.
wxRect ContextHud::WorkArea() const
{
    int index = anchor_ ? wxDisplay::GetFromWindow(anchor_) : wxNOT_FOUND;
    if (index == wxNOT_FOUND)
        index = wxDisplay::GetFromWindow(this);
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

// More than a getter: it measures afresh and clamps the scroll offset to the new height. With
// sections of 164, a footer of 30 and margins of 14, the natural height is 28 + 164 + 30 = 222
// pixels.
wxSize ContextHud::FittedSize()
{
    Measure();
    const wxRect area = WorkArea();
    const int natural = 2 * margin_ + sectionsHeight_ + footerHeight_;
    const int height = hud_layout::FittedHeight(natural, area.height, footerHeight_, margin_, line_);
    ClampScroll(height);
    return wxSize(hud_layout::FittedWidth(contentWidth_ + 2 * margin_, area.width), height);
}

// The reverse of the sum in FittedSize: a height of 222 leaves 222 - 30 - 28 = 164 for the
// sections, so nothing scrolls at the natural height. A window too small for its footer gives
// zero.
int ContextHud::SectionsViewHeight(int height) const { return std::max(0, height - footerHeight_ - 2 * margin_); }

void ContextHud::ClampScroll(int height)
{
    scroll_ = hud_layout::ClampScroll(scroll_, sectionsHeight_, SectionsViewHeight(height));
}

// The anchor is stored first because both sizing and placing look up its display. It is a plain
// pointer that later calls use again, so the window must stay alive as long as it is the anchor
// here.
void ContextHud::ShowInCorner(wxWindow* anchor)
{
    anchor_ = anchor;
    SetSize(FittedSize());
    Reposition();
    if (!IsShown())
        Show();
}

void ContextHud::Reposition()
{
    const wxSize size = GetSize();
    const wxRect area = WorkArea();
    const wxRect anchor = anchor_ ? anchor_->GetScreenRect() : area;
    // A test hook replaces the system metric when set. GetMetric returns -1 where the metric is
    // not known, which counts as no scroll bar.
    const int scrollbar = scrollbarWidthHook ? scrollbarWidthHook() : std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, anchor_));
    // GetRight and GetBottom name the last pixel inside the rectangle, so one is added to get the
    // outer edge: x 100 with width 800 gives 899, then 900.
    const hud_layout::Point p = hud_layout::Reposition(size.x, size.y, area.x, area.y, area.width, area.height,
                                                       anchor.GetRight() + 1, anchor.GetBottom() + 1, scrollbar);
    if (GetPosition() != wxPoint(p.x, p.y))
        Move(p.x, p.y);
}

// The model is stored before measuring, since FittedSize reads it. The scroll position survives an
// update unless the new content is too short for it, and the window is resized and moved only when
// its fitted size changes.
void ContextHud::SetModel(HudModel model)
{
    model_ = std::move(model);
    const wxSize fitted = FittedSize();
    if (fitted != GetSize()) {
        SetSize(fitted);
        Reposition();
    }
    Refresh();
}

void ContextHud::SetOpenLog(std::function<void()> openLog)
{
    // Compared before the move below overwrites the old callback. Only gaining or losing the
    // callback changes the set of buttons; swapping one for another keeps the hover state and
    // rectangles.
    const bool changed = static_cast<bool>(openLog) != static_cast<bool>(actions_.open_log);
    actions_.open_log = std::move(openLog);
    if (changed) {
        RebuildButtons();
        Refresh();
    }
}

void ContextHud::ApplyTheme(const ThemeData& theme)
{
    theme_ = theme;
    SetBackgroundColour(Nth(theme_, 6));
    // Captions differ between the retro theme and the others, so the buttons are rebuilt before
    // FittedSize measures them.
    RebuildButtons();
    SetSize(FittedSize());
    Reposition();
    Refresh();
}

wxColour ContextHud::GoodColour() const { return theme_.id == "dark" ? Nth(theme_, 21) : Nth(theme_, 10); }

wxColour ContextHud::ToneColour(HudRow::Tone tone) const
{
    switch (tone) {
    case HudRow::Muted:
        return Nth(theme_, 9);
    case HudRow::Warning:
        return kAmber;
    case HudRow::Danger:
        return kRed;
    case HudRow::Good:
        return GoodColour();
    default:
        return Nth(theme_, 8);
    }
}

// Serves both the segmented bar and the row swatches, so equal indexes get equal colours. Indexes
// 0 to 6 come from the palette for this background, 7 and 8 are blends with it, and any other
// value gives the theme's ninth colour.
wxColour ContextHud::SegmentColour(int index) const
{
    const wxColour& background = Nth(theme_, 6);
    if (index >= 0 && index <= 6)
        return ToColour(hud_layout::SegmentPalette(index, ToRgb(background)));
    if (index == 7)
        return MixColour(background, Nth(theme_, 9), 0.8);
    if (index == 8)
        return MixColour(background, Nth(theme_, 9), 0.42);
    return Nth(theme_, 9);
}

void ContextHud::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

// Paints everything and, on the way, records the button rectangles for hit testing. It needs the
// metrics of an earlier Measure.
void ContextHud::Draw(wxDC& dc)
{
    const wxSize client = GetClientSize();
    const bool retro = Retro();
    dc.SetBackground(wxBrush(Nth(theme_, 6)));
    dc.Clear();
    dc.SetPen(wxPen(Nth(theme_, 14)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, client.x, client.y);
    const wxColour track = MixColour(Nth(theme_, 6), Nth(theme_, 9), 0.18);
    const int view = SectionsViewHeight(client.y);
    // The actual client height can differ from the fitted one, so the offset is clamped again
    // before use.
    ClampScroll(client.y);
    const int c = client.x - 2 * margin_;
    const int valueX = margin_ + labelWidth_ + gap_;
    const int valueLimit = std::max(1, client.x - margin_ - valueX);
    auto fill = [&dc](const wxColour& colour, int x, int y, int w, int h) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(colour));
        dc.DrawRectangle(x, y, w, h);
    };
    {
        // Keeps scrolled sections out of the margins and the footer. The clip ends with this
        // block, so the scroll bar and buttons are drawn without it.
        wxDCClipper clip(dc, wxRect(0, margin_, client.x, view));
        int y = margin_ - scroll_;
        for (size_t i = 0; i < model_.sections.size(); ++i) {
            const HudSection& s = model_.sections[i];
            if (i > 0) {
                dc.SetPen(wxPen(Nth(theme_, 14)));
                dc.DrawLine(margin_, y + 4, client.x - margin_, y + 4);
                y += 10;
            }
            const wxColour noteColour = retro ? Nth(theme_, 25) : Nth(theme_, 9);
            int noteWidth = 0;
            dc.SetFont(font_);
            if (!s.note.empty()) {
                const wxString note = wxString::FromUTF8(s.note);
                // A note gets at most half the width, and the title the rest: with a width of 360,
                // a long note is cut at 180 and the title at 360 - 14 - 180 = 166.
                noteWidth = std::min(dc.GetTextExtent(note).GetWidth(), c / 2);
                dc.SetTextForeground(s.bar_fraction < 0 || s.bar_tone == HudRow::Good ? noteColour
                                                                                        : ToneColour(s.bar_tone));
                DrawTextIn(dc, note, client.x - margin_ - noteWidth, y, noteWidth, line_);
            }
            dc.SetFont(bold_);
            dc.SetTextForeground(retro ? GoodColour() : Nth(theme_, 8));
            DrawTextIn(dc, wxString::FromUTF8(s.title), margin_, y,
                       s.note.empty() ? c : std::max(1, c - gap_ - noteWidth), line_);
            dc.SetFont(font_);
            y += line_;
            if (s.bar_fraction >= 0) {
                if (c > 0) {
                    const wxColour colour = ToneColour(s.bar_tone);
                    // Rounded to the nearest pixel: 0.333 of 360 is 119.88, so 120 are filled.
                    // Fractions above 1 fill the bar and no more.
                    const int filled = static_cast<int>(c * std::clamp(s.bar_fraction, 0.0, 1.0) + 0.5);
                    if (!retro) {
                        fill(track, margin_, y + 2, c, bar_);
                        // A bar with any filled pixel shows at least two, so that a very small
                        // share stays visible.
                        if (filled > 0)
                            fill(colour, margin_, y + 2, std::max(filled, 2), bar_);
                    } else {
                        // The retro bar is a row of blocks. A width of 360 gives 45 blocks on an 8
                        // pixel pitch, each 6 wide with 2 between them. Starts are computed as k *
                        // c / n, so a remainder spreads over the bar. With 123 pixels filled,
                        // blocks 0 to 14 are full and block 15, starting at 120, gets 3.
                        const int n = std::max(1, std::min(c, 512) / 8);
                        const int g = std::clamp(c / n, 1, 3);
                        for (int k = 0; k < n; ++k) {
                            const int start = k * c / n;
                            const int width = std::max(1, (k + 1) * c / n - start - g + 1);
                            fill(track, margin_ + start, y + 2, width, bar_);
                            if (filled - start > 0)
                                fill(colour, margin_ + start, y + 2, std::min(width, filled - start), bar_);
                        }
                    }
                }
                // A marker outside 0 to 1 is not drawn. Scaling by `c - 1` puts a marker at 1 on
                // the bar's last pixel.
                if (s.marker_fraction >= 0 && s.marker_fraction <= 1) {
                    dc.SetPen(wxPen(noteColour));
                    const int x = margin_ + static_cast<int>(s.marker_fraction * (c - 1));
                    dc.DrawLine(x, y, x, y + bar_ + 4);
                }
                y += bar_ + 8;
            }
            if (!s.segments.empty()) {
                std::vector<double> fractions;
                for (const HudSegment& seg : s.segments)
                    fractions.push_back(seg.fraction);
                const std::vector<int> widths = hud_layout::SegmentWidths(fractions, c);
                int x = margin_;
                // Widths are matched to segments by position, with 2 pixels left between
                // neighbours.
                for (size_t k = 0; k < widths.size(); ++k) {
                    fill(SegmentColour(s.segments[k].index), x, y + 2, widths[k], bar_);
                    x += widths[k] + 2;
                }
                y += bar_ + 8;
            }
            for (const HudRow& r : s.rows) {
                int x = margin_;
                if (r.swatch >= 0) {
                    fill(SegmentColour(r.swatch), margin_, y + (line_ - swatch_) / 2, swatch_, swatch_);
                    x = margin_ + swatchStep_;
                }
                if (!r.label.empty()) {
                    dc.SetTextForeground(Nth(theme_, 9));
                    DrawTextIn(dc, wxString::FromUTF8(r.label), x, y,
                               std::max(1, std::min(margin_ + labelWidth_ - x, client.x - margin_ - x)), line_);
                }
                dc.SetTextForeground(ToneColour(r.tone));
                DrawTextIn(dc, wxString::FromUTF8(r.value), valueX, y, valueLimit, line_);
                y += line_;
            }
        }
    }
    if (view > 0 && view < sectionsHeight_) {
        fill(track, client.x - 6, margin_, 3, view);
        // The thumb takes the visible share of the track, but at least 16 pixels. A view of 200
        // over 400 pixels of sections gives a thumb of 100; at the largest offset, 200, its top is
        // 100 below the margin and it ends with the track.
        const int thumb = std::max(16, view * view / std::max(1, sectionsHeight_));
        const int top = margin_ + (view - thumb) * scroll_ / std::max(1, sectionsHeight_ - view);
        fill(Nth(theme_, 9), client.x - 6, top, 3, thumb);
    }
    dc.SetFont(font_);
    const int y = margin_ + view + 10;
    int x = margin_;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        Button& b = buttons_[i];
        const wxString text = i == 0 && copied_ ? wxString(retro ? "Copied" : "[ Copied ]") : b.label;
        const int width = dc.GetTextExtent(text).GetWidth() + (retro ? 16 : 0);
        const int height = line_ + (retro ? 8 : 0);
        // Recomputed on each draw because the caption, and with it the width, changes while
        // "Copied" is shown. A right-aligned button does not advance `x`.
        b.rect = wxRect(b.align_right ? client.x - margin_ - width : x, y, width, height);
        const bool hovered = static_cast<int>(i) == hovered_;
        if (retro) {
            dc.SetBrush(wxBrush(hovered ? Nth(theme_, 15) : Nth(theme_, 4)));
            dc.SetPen(wxPen(i == 0 || hovered ? GoodColour() : Nth(theme_, 14)));
            dc.DrawRoundedRectangle(b.rect, 4);
        }
        dc.SetTextForeground(hovered || (retro && i == 0) ? GoodColour() : retro ? Nth(theme_, 8) : Nth(theme_, 9));
        dc.DrawText(text, b.rect.x + (retro ? 8 : 0), b.rect.y + (retro ? 4 : 0) + (line_ - dc.GetCharHeight()) / 2);
        if (!b.align_right)
            x += width + gap_;
    }
}

// Runs a button without a mouse position, so it works before the first paint. An index past the
// end is ignored.
void ContextHud::RunButton(size_t index)
{
    if (index < buttons_.size() && buttons_[index].action)
        buttons_[index].action();
}

// Tests against the rectangles of the last Draw, and repaints only when the pointer enters or
// leaves a button rather than on each movement.
void ContextHud::OnMotion(wxMouseEvent& event)
{
    int hovered = -1;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].rect.Contains(event.GetPosition()))
            hovered = static_cast<int>(i);
    }
    if (hovered != hovered_) {
        hovered_ = hovered;
        SetCursor(hovered >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        Refresh();
    }
}

void ContextHud::OnLeave(wxMouseEvent&)
{
    if (hovered_ >= 0) {
        hovered_ = -1;
        SetCursor(wxNullCursor);
        Refresh();
    }
}

// Runs at most one action per release; a release outside the buttons is passed on to other
// handlers.
void ContextHud::OnLeftUp(wxMouseEvent& event)
{
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].rect.Contains(event.GetPosition()) && buttons_[i].action) {
            buttons_[i].action();
            return;
        }
    }
    event.Skip();
}

void ContextHud::OnWheel(wxMouseEvent& event)
{
    const int view = SectionsViewHeight(GetClientSize().y);
    // When all sections fit, the wheel event is passed on. Otherwise it is consumed here, even at
    // either end of the range where the offset does not change.
    if (sectionsHeight_ <= view) {
        event.Skip();
        return;
    }
    const int next = hud_layout::WheelScroll(scroll_, event.GetWheelRotation(), event.GetLinesPerAction(),
                                             event.GetWheelDelta(), line_, sectionsHeight_, view);
    if (next != scroll_) {
        scroll_ = next;
        Refresh();
    }
}
