// Painting, hover and clicks of an attachment chip.
#include "attachments/gui/attachment_chip.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

#include "app/base/gui/dialog_focus.h"
#include "app/base/themes.h"
#include "attachments/attachment_intake.h"

namespace {

// Draws one attachment card and turns mouse and key events on it into calls of the remove and open
// callbacks. The constructor fixes the size, derives the colours and builds the rounded cover
// once; painting reads these along with the hover flags and the focus. The mouse handlers keep the
// flags, the cursor and the repaint in step, and clicks test the same close rectangle as hovering.
// Removing and opening are posted through the parent, so they run after the chip's own handler has
// returned. Role finds a theme colour by its position in ThemeData::ColourRoles(), so the indexes
// used here depend on that table's order.
wxColour Role(const ThemeData& theme, size_t index)
{
    return theme.*(ThemeData::ColourRoles()[index]);
}

}  // namespace

AttachmentChip::AttachmentChip(wxWindow* parent, size_t index, AttachmentChipModel model, const ThemeData& theme,
                               IndexCallback onRemove, IndexCallback onOpen)
    // A plain window, not a panel: the toolkit's Tab walks past a panel without a control inside.
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      m_index(index), m_model(std::move(model)), m_onRemove(std::move(onRemove)), m_onOpen(std::move(onOpen))
{
    // The buffered paint DC in OnPaint needs this style; it also stops the system from erasing the
    // background first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCursor(wxCursor(wxCURSOR_ARROW));
    ResolveColours(theme);
    const int width = m_model.isImage ? 72 : 208;
    SetSize(width, m_cardHeight);
    // Equal minimum and maximum sizes keep a sizer from stretching the card. OnPaint and
    // CloseHitRect read the minimum size back as the card's size.
    SetMinSize(wxSize(width, m_cardHeight));
    SetMaxSize(wxSize(width, m_cardHeight));
    // Without a valid thumbnail an image chip keeps its square size but is painted with the badge
    // layout and cannot be opened.
    if (m_model.isImage && m_model.thumbnail.IsOk())
        m_cover = BuildRoundedCover(m_model.thumbnail, width, m_cardHeight, m_cornerRadius);
    // The tooltip and the cursor come after the cover, since both ask Viewable(), which needs it.
    SetToolTip(wxString::FromUTF8(BuildTooltip()));
    ApplyCursor();
    Bind(wxEVT_PAINT, &AttachmentChip::OnPaint, this);
    Bind(wxEVT_MOTION, &AttachmentChip::OnMotion, this);
    Bind(wxEVT_ENTER_WINDOW, &AttachmentChip::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &AttachmentChip::OnLeave, this);
    Bind(wxEVT_LEFT_UP, &AttachmentChip::OnLeftUp, this);
    Bind(wxEVT_KEY_DOWN, &AttachmentChip::OnKeyDown, this);
    VtRepaintOnFocusChange(this);
}

wxColour AttachmentChip::Mix(const wxColour& a, const wxColour& b, double t)
{
    // At 0 the result is `a`, at 1 it is `b`; the clamp keeps each channel between the two, so the
    // cast cannot overflow. From 100 to 200 at 0.25 gives 125.
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](int x, int y) { return static_cast<unsigned char>(x + (y - x) * t); };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
}

void AttachmentChip::ResolveColours(const ThemeData& theme)
{
    const wxColour& bg = Role(theme, 0);
    const wxColour& composer = Role(theme, 3);
    const wxColour& text = Role(theme, 7);
    // Luminance in thousandths, in whole numbers: 128 exactly is light (the weights in floating
    // point add up to a hair under 128 for grey 128).
    const int luminance = 299 * bg.Red() + 587 * bg.Green() + 114 * bg.Blue();
    // The weights add up to 1000, so grey 127 gives 127000 and is dark, while grey 128 gives
    // 128000 and is light.
    const bool dark = luminance < 128000;
    m_fill = Mix(composer, text, dark ? 0.06 : 0.04);
    m_fillHover = Mix(composer, text, dark ? 0.12 : 0.08);
    m_border = Mix(composer, text, dark ? 0.20 : 0.16);
    // Starts from m_border, so that has to be set first.
    m_borderHover = Mix(m_border, Role(theme, 17), 0.55);
    m_nameColour = text;
    m_subColour = Role(theme, 8);
    m_badgeFill = Role(theme, 17);
    m_badgeText = dark ? bg : wxColour(255, 255, 255);
    m_closeFill = dark ? wxColour(18, 18, 20) : wxColour(70, 74, 82);
    m_closeFillHot = dark ? wxColour(48, 50, 56) : wxColour(30, 32, 38);
    m_crossColour = wxColour(245, 245, 247);
}

wxBitmap AttachmentChip::BuildRoundedCover(const wxImage& image, int width, int height, double radius)
{
    // The invalid bitmap returned here is what HasCover and Viewable read as "no cover".
    if (width <= 0 || height <= 0 || !image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return wxBitmap();
    // The larger ratio makes the image cover the whole card. For 144 × 288 into 72 × 72 the ratios
    // are 0.5 and 0.25, so it is scaled to 72 × 144 and 36 rows are cut off at the top and at the
    // bottom.
    const double s = std::max(static_cast<double>(width) / image.GetWidth(),
                              static_cast<double>(height) / image.GetHeight());
    // The tiny subtraction keeps a rounding error from adding a pixel, and the maximum keeps the
    // scaled image from being smaller than the cut, which must lie inside it.
    const int sw = std::max(width, static_cast<int>(std::ceil(s * image.GetWidth() - 1e-9)));
    const int sh = std::max(height, static_cast<int>(std::ceil(s * image.GetHeight() - 1e-9)));
    wxImage cropped = image.Scale(sw, sh, wxIMAGE_QUALITY_HIGH)
                          .GetSubImage(wxRect((sw - width) / 2, (sh - height) / 2, width, height));
    if (!cropped.HasAlpha())
        cropped.InitAlpha();
    if (!cropped.HasAlpha())
        return wxBitmap(cropped);
    // Limited to half the shorter side, so that the corner squares do not overlap.
    const double rr = std::max(0.0, std::min(radius, std::min(width, height) / 2.0));
    unsigned char* alpha = cropped.GetAlpha();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool cornerX = x < rr || x >= width - rr;
            const bool cornerY = y < rr || y >= height - rr;
            if (!cornerX || !cornerY)
                continue;
            const double cx = x < rr ? rr : width - rr;
            const double cy = y < rr ? rr : height - rr;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The edge fades over one pixel, measured from pixel centres. With radius 10, pixel
            // (0, 0) is 13.4 from the corner's centre and becomes clear; pixel (2, 3) is 9.92 away
            // and keeps about 58 percent.
            const double keep = std::clamp(rr - d + 0.5, 0.0, 1.0);
            unsigned char& a = alpha[y * width + x];
            // Multiplied rather than set, so transparency already in the image is kept.
            a = static_cast<unsigned char>(a * keep);
        }
    }
    return wxBitmap(cropped);
}

std::string AttachmentChip::BuildTooltip() const
{
    return ChipTooltip(m_model.name, m_model.typeLabel, m_model.size, Viewable());
}

wxRect AttachmentChip::CloseHitRect() const
{
    const int w = std::min(GetClientSize().GetWidth(), GetMinSize().GetWidth());
    // On a 208 wide card this is 22 × 22 at (184, 2), two pixels more on each side than the circle
    // OnPaint draws round (195, 13). Change the two together.
    return wxRect(w - 2 * m_closeRadius - 6, 2, 2 * m_closeRadius + 4, 2 * m_closeRadius + 4);
}

void AttachmentChip::ApplyCursor()
{
    // A hand shows only where a click does something: on the close badge, or on a card that can be
    // opened.
    const bool hand = m_hoverClose || (m_hovered && Viewable());
    SetCursor(wxCursor(hand ? wxCURSOR_HAND : wxCURSOR_ARROW));
}

void AttachmentChip::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    // The parent's colour shows through outside the rounded corners.
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    const double W = std::min(GetClientSize().GetWidth(), GetMinSize().GetWidth());
    const double H = std::min(GetClientSize().GetHeight(), GetMinSize().GetHeight());
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(m_hovered ? m_fillHover : m_fill));
    gc->DrawRoundedRectangle(0, 0, W, H, m_cornerRadius);
    wxFont font = GetFont();
    const int points = font.GetPointSize();
    if (m_model.isImage && m_cover.IsOk()) {
        gc->DrawBitmap(m_cover, 0, 0, W, H);
        if (m_hovered && !m_hoverClose && m_onOpen) {
            gc->SetBrush(wxBrush(wxColour(255, 255, 255, 28)));
            gc->DrawRoundedRectangle(0, 0, W, H, m_cornerRadius);
        }
        const double y0 = H - 19;
        const int alphas[] = {70, 110, 150, 190};
        // Four bands that darken towards the bottom, behind the name. They are 4.75 apart and 5.75
        // tall, so each overlaps the next by a pixel and no gap shows.
        for (int i = 0; i < 4; ++i) {
            gc->SetBrush(wxBrush(wxColour(0, 0, 0, alphas[i])));
            gc->DrawRectangle(1, y0 + 4.75 * i, W - 2, 5.75);
        }
        font.SetPointSize(points < 10 ? 7 : points - 2);
        gc->SetFont(font, wxColour(240, 240, 244));
        const wxString name = wxControl::Ellipsize(wxString::FromUTF8(m_model.name), dc, wxELLIPSIZE_MIDDLE,
                                                   static_cast<int>(W - 10));
        double tw = 0, th = 0;
        gc->GetTextExtent(name, &tw, &th);
        gc->DrawText(name, (W - tw) / 2, std::min(H - th - 2, y0 + (19 - th) / 2));
    } else {
        gc->SetBrush(wxBrush(m_badgeFill));
        gc->DrawRoundedRectangle(10, (H - 34) / 2, 34, 34, 7);
        wxFont badge = font;
        badge.SetPointSize(points < 9 ? 6 : points - 2);
        badge.SetNumericWeight(700);
        gc->SetFont(badge, m_badgeText);
        const wxString ext = wxString::FromUTF8(ChipExtensionBadge(m_model.name));
        double tw = 0, th = 0;
        gc->GetTextExtent(ext, &tw, &th);
        gc->DrawText(ext, 10 + (34 - tw) / 2, (H - 34) / 2 + (34 - th) / 2);

        wxFont nameFont = font;
        nameFont.SetPointSize(points < 10 ? 8 : points - 1);
        nameFont.SetNumericWeight(500);
        wxFont detailFont = font;
        detailFont.SetPointSize(points < 10 ? 7 : points - 2);
        const std::string size = ChipHumanBytes(m_model.size);
        std::string detail = m_model.typeLabel;
        // The separator appears only when there is both a kind and a size.
        if (!size.empty())
            detail += (detail.empty() ? "" : "  \xC2\xB7  ") + size;
        // Ellipsize measures with the DC's font, not the graphics context's, so the name font must
        // be set here too.
        dc.SetFont(nameFont);
        // At 208 wide this leaves 131 pixels, so the name ends at 184, where the close rectangle
        // begins.
        const wxString name = wxControl::Ellipsize(wxString::FromUTF8(m_model.name), dc, wxELLIPSIZE_MIDDLE,
                                                   std::max(static_cast<int>(W) - 53 - 2 * m_closeRadius - 6, 20));
        double nw = 0, nh = 0, dw = 0, dh = 0;
        gc->SetFont(nameFont, m_nameColour);
        gc->GetTextExtent(name, &nw, &nh);
        gc->SetFont(detailFont, m_subColour);
        gc->GetTextExtent(wxString::FromUTF8(detail), &dw, &dh);
        // Name and detail are centred as one block: heights of 16 and 13 make 32 with the gap, so
        // on a 72 high card it starts at 20.
        const double block = nh + (detail.empty() ? 0 : 3 + dh);
        const double y = (H - block) / 2;
        gc->SetFont(nameFont, m_nameColour);
        gc->DrawText(name, 53, y);
        if (!detail.empty()) {
            gc->SetFont(detailFont, m_subColour);
            gc->DrawText(wxString::FromUTF8(detail), 53, y + nh + 3);
        }
    }
    // Without a clear brush the outline below would fill the card and cover what was drawn.
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    if (HasFocus()) {
        // The keyboard focus: a ring in the text colour, as round the transcript.
        gc->SetPen(wxPen(m_nameColour, 2));
        gc->DrawRoundedRectangle(1, 1, W - 2, H - 2, m_cornerRadius);
    } else {
        gc->SetPen(wxPen(m_hovered ? m_borderHover : m_border, 1));
        // A one pixel pen centred on 0.5 covers exactly the outer pixel row; the ring's two pixel
        // pen at 1 likewise stays inside the card.
        gc->DrawRoundedRectangle(0.5, 0.5, W - 1, H - 1, m_cornerRadius);
    }

    const double r = m_closeRadius;
    const double cx = W - r - 4, cy = r + 4;
    wxColour fill = m_hoverClose ? m_closeFillHot : m_closeFill;
    fill.Set(fill.Red(), fill.Green(), fill.Blue(), m_hovered ? 255 : 140);
    gc->SetBrush(wxBrush(fill));
    gc->SetPen(wxPen(wxColour(255, 255, 255, m_hovered ? 60 : 30), 1));
    gc->DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
    wxColour cross = m_crossColour;
    cross.Set(cross.Red(), cross.Green(), cross.Blue(), m_hovered ? 255 : 191);
    gc->SetPen(wxPen(cross, 2));
    const double d = 0.42 * r;
    gc->StrokeLine(cx - d, cy - d, cx + d, cy + d);
    gc->StrokeLine(cx + d, cy - d, cx - d, cy + d);
}

void AttachmentChip::OnMotion(wxMouseEvent& event)
{
    const bool onClose = CloseHitRect().Contains(event.GetPosition());
    // Repaints only on a change, not on every move. The second test restores the hover state after
    // OpenLater has cleared it under a resting pointer.
    if (onClose != m_hoverClose || !m_hovered) {
        m_hoverClose = onClose;
        m_hovered = true;
        ApplyCursor();
        Refresh();
    }
    event.Skip();
}

void AttachmentChip::OnEnter(wxMouseEvent& event)
{
    m_hovered = true;
    ApplyCursor();
    Refresh();
    event.Skip();
}

void AttachmentChip::OnLeave(wxMouseEvent& event)
{
    m_hovered = false;
    m_hoverClose = false;
    ApplyCursor();
    Refresh();
    event.Skip();
}

void AttachmentChip::RemoveLater()
{
    // The callback and the index are captured by value, without `this`, because the chip may be
    // gone when the call runs. It is queued on the parent, since events pending on the chip would
    // be dropped with it.
    GetParent()->CallAfter([remove = m_onRemove, index = m_index] {
        if (remove)
            remove(index);
    });
}

void AttachmentChip::OpenLater()
{
    m_hovered = false;
    m_hoverClose = false;
    ApplyCursor();
    Refresh();
    // Called without a null check: both callers ask Viewable() first, which requires m_onOpen.
    GetParent()->CallAfter([open = m_onOpen, index = m_index] { open(index); });
}

void AttachmentChip::OnLeftUp(wxMouseEvent& event)
{
    // Tested before the card, which contains this rectangle; otherwise the × on an image would
    // open it.
    if (CloseHitRect().Contains(event.GetPosition())) {
        RemoveLater();
        return;
    }
    if (Viewable() && wxRect(GetClientSize()).Contains(event.GetPosition())) {
        OpenLater();
        return;
    }
    event.Skip();
}

void AttachmentChip::OnKeyDown(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Combinations such as Shift+Tab pass on untouched.
    if (event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    // Removal works on every chip, opening only on a viewable one. Other keys are skipped, so that
    // Tab can still move the focus.
    if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE || key == WXK_BACK)
        RemoveLater();
    else if (Viewable() && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE))
        OpenLater();
    else
        event.Skip();
}
