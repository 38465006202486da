// The transcript's painting context: the window's own, with its resolution asked once per paint
// and the measurements of text remembered across paints.
#include "ui/transcript/gui/painting_dc.h"

#include <wx/dcgraph.h>
#include <wx/graphics.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ui/transcript/gui/font_measures.h"

namespace {

using font_measures::Extent;
using font_measures::FontMeasures;

// Characters of the texts remembered, in all fonts, before the memory starts over: a screenful
// or two (a large view shows some 8,000).
constexpr size_t kMaxChars = 1 << 14;

// The graphics fonts of one paint, per font and colour: few of each are met.
constexpr size_t kMaxGraphicsFonts = 64;

struct GraphicsFont {
    wxFont font;
    wxColour colour;
    wxGraphicsFont made;
};

// The window's resolution is asked again after this long: a window moved to another screen paints
// at that screen's within it.
constexpr auto kResolutionKeptFor = std::chrono::seconds(1);

}  // namespace

struct PaintMeasures::Memory {
    font_measures::KeptTable table{kMaxChars};
    size_t measured = 0;
    size_t remembered = 0;
    // The window's resolution as last asked, and when. Each asking is a round trip to the display
    // server, which answers only once it has drawn all that was sent before: on a busy desktop a
    // paint waited for the last one there.
    const wxWindow* window = nullptr;
    wxSize ppi;
    wxRealPoint dpi;
    std::chrono::steady_clock::time_point askedAt;
    size_t asked = 0;
};

PaintMeasures::PaintMeasures() : memory_(std::make_unique<Memory>()) {}

PaintMeasures::~PaintMeasures() = default;

size_t PaintMeasures::Measured() const { return memory_->measured; }

size_t PaintMeasures::Remembered() const { return memory_->remembered; }

size_t PaintMeasures::ResolutionsAsked() const { return memory_->asked; }

class PaintingDCImpl : public wxGCDCImpl {
public:
    // The window's own context, measuring everything anew.
    PaintingDCImpl(wxDC* owner, const wxWindowDC& target, PaintMeasures::Memory& memory)
        : wxGCDCImpl(owner, target), ppi_(target.GetPPI()), enabled_(false), memory_(memory)
    {
        if (m_graphicContext) m_graphicContext->GetDPI(&dpi_.x, &dpi_.y);
    }

    // The window's context with the resolution known from the last paints. Made with a font, a
    // context makes its graphics font at once, asking for the resolution: it is made without one,
    // and gets its font at the resolution known.
    PaintingDCImpl(wxDC* owner, const wxWindowDC& target, PaintMeasures::Memory& memory, bool)
        : wxGCDCImpl(owner, 0), enabled_(true), memory_(memory)
    {
        m_window = target.GetWindow();
        const wxFont font = m_font;
        m_font = wxNullFont;
        SetGraphicsContext(wxGraphicsContext::Create(target));
        m_font = font;
        if (!m_graphicContext) {
            ppi_ = target.GetPPI();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (memory_.asked == 0 || memory_.window != m_window || now - memory_.askedAt > kResolutionKeptFor) {
            memory_.window = m_window;
            memory_.ppi = target.GetPPI();
            m_graphicContext->GetDPI(&memory_.dpi.x, &memory_.dpi.y);
            memory_.askedAt = now;
            ++memory_.asked;
        }
        ppi_ = memory_.ppi;
        dpi_ = memory_.dpi;
        ApplyFont();
    }

    wxSize GetPPI() const override { return ppi_; }

    // As the window's context sets them, with the resolution asked already.
    void SetFont(const wxFont& font) override
    {
        if (!enabled_) return wxGCDCImpl::SetFont(font);
        m_font = font;
        ApplyFont();
    }

    void SetTextForeground(const wxColour& colour) override
    {
        if (!enabled_) return wxGCDCImpl::SetTextForeground(colour);
        if (!colour.IsOk()) return;
        m_textForegroundColour = colour;
        ApplyFont();
    }

    wxCoord GetCharHeight() const override
    {
        FontMeasures* measures = Remembering();
        if (!measures) return wxGCDCImpl::GetCharHeight();
        ++memory_.measured;
        if (measures->charHeight < 0) {
            measures->charHeight = wxGCDCImpl::GetCharHeight();
        } else {
            ++memory_.remembered;
        }
        return measures->charHeight;
    }

    void DoGetTextExtent(const wxString& text, wxCoord* width, wxCoord* height, wxCoord* descent,
                         wxCoord* leading, const wxFont* font) const override
    {
        // A font given for one measurement is rare: measured as given, not remembered.
        FontMeasures* measures = font ? nullptr : Remembering();
        if (!measures) return wxGCDCImpl::DoGetTextExtent(text, width, height, descent, leading, font);
        ++memory_.measured;
        const Extent* e = font_measures::Remember(measures->extents, text, memory_.remembered, [&] {
            memory_.table.Adding(text.length());
            Extent measured;
            wxGCDCImpl::DoGetTextExtent(text, &measured.width, &measured.height, &measured.descent,
                                        &measured.leading, nullptr);
            return std::optional(measured);
        });
        if (width) *width = e->width;
        if (height) *height = e->height;
        if (descent) *descent = e->descent;
        if (leading) *leading = e->leading;
    }

private:
    // What is remembered of the font set here, at this resolution and scale; null when nothing is.
    FontMeasures* Remembering() const
    {
        if (!enabled_ || !m_font.IsOk() || m_scaleX != m_scaleY) return nullptr;
        return &memory_.table.At(m_scaleX, dpi_).Find(m_font);
    }

    void ApplyFont()
    {
        if (!m_graphicContext) return;
        if (!m_font.IsOk()) {
            m_graphicContext->SetFont(wxNullGraphicsFont);
            return;
        }
        for (const GraphicsFont& known : fonts_) {
            if (known.font.GetRefData() == m_font.GetRefData() && known.colour == m_textForegroundColour) {
                m_graphicContext->SetFont(known.made);
                return;
            }
        }
        wxGraphicsFont made = m_graphicContext->GetRenderer()->CreateFontAtDPI(m_font, dpi_, m_textForegroundColour);
        if (fonts_.size() < kMaxGraphicsFonts) fonts_.push_back({m_font, m_textForegroundColour, made});
        m_graphicContext->SetFont(made);
    }

    wxSize ppi_;
    wxRealPoint dpi_;
    bool enabled_;
    PaintMeasures::Memory& memory_;
    std::vector<GraphicsFont> fonts_;
};

PaintingDC::PaintingDC(const wxWindowDC& target, PaintMeasures& measures)
    : wxDC(measures.enabled ? new PaintingDCImpl(this, target, *measures.memory_, true)
                            : new PaintingDCImpl(this, target, *measures.memory_))
{
}
