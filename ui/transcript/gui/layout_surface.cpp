// The measuring context of the transcript's layout surface.
#include "ui/transcript/gui/layout_surface.h"

#include <wx/dcgraph.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>()(s); }
};

std::wstring_view View(const wxString& s) { return {s.wc_str(), s.length()}; }

struct Extent {
    wxCoord width = 0;
    wxCoord height = 0;
    wxCoord descent = 0;
    wxCoord leading = 0;
};

template <typename Value>
using MeasureMap = std::unordered_map<std::wstring, Value, StringHash, std::equal_to<>>;

// What was measured in one font.
struct FontMeasures {
    // The font objects known to describe this font; the first is measured with.
    std::vector<wxFont> fonts;
    wxString description;
    wxCoord charHeight = -1;
    wxCoord charWidth = -1;
    MeasureMap<Extent> extents;
    MeasureMap<std::vector<int>> partial;
};

}  // namespace

// Measurements go to the wrapped context, in the font set here, once per font and text. The
// context is never drawn on.
class MeasuringDCImpl : public wxGCDCImpl {
public:
    MeasuringDCImpl(wxDC* owner, wxMemoryDC& target) : wxGCDCImpl(owner, target), target_(target) {}

    void SetFont(const wxFont& font) override
    {
        m_font = font;
        current_ = nullptr;
    }

    void SetUserScale(double x, double y) override
    {
        wxGCDCImpl::SetUserScale(x, y);
        target_.SetUserScale(x, y);
        fonts_.clear();
        current_ = nullptr;
    }

    wxSize GetPPI() const override { return target_.GetPPI(); }

    wxCoord GetCharHeight() const override
    {
        FontMeasures& measures = Measures(m_font);
        if (measures.charHeight < 0) measures.charHeight = Target(measures).GetCharHeight();
        return measures.charHeight;
    }

    wxCoord GetCharWidth() const override
    {
        FontMeasures& measures = Measures(m_font);
        if (measures.charWidth < 0) measures.charWidth = Target(measures).GetCharWidth();
        return measures.charWidth;
    }

    void DoGetTextExtent(const wxString& text, wxCoord* width, wxCoord* height, wxCoord* descent,
                         wxCoord* leading, const wxFont* font) const override
    {
        ++measured_;
        // A font given for one measurement is rare: measured as given, not remembered.
        if (font) {
            target_.GetTextExtent(text, width, height, descent, leading, font);
            return;
        }
        FontMeasures& measures = Measures(m_font);
        const Extent* e = Remember(measures.extents, text, [&] {
            Extent measured;
            Target(measures).GetTextExtent(text, &measured.width, &measured.height, &measured.descent,
                                           &measured.leading);
            return std::optional(measured);
        });
        if (width) *width = e->width;
        if (height) *height = e->height;
        if (descent) *descent = e->descent;
        if (leading) *leading = e->leading;
    }

    bool DoGetPartialTextExtents(const wxString& text, wxArrayInt& widths) const override
    {
        ++measured_;
        FontMeasures& measures = Measures(m_font);
        const std::vector<int>* remembered = Remember(measures.partial, text, [&] {
            wxArrayInt measured;
            return Target(measures).GetPartialTextExtents(text, measured)
                       ? std::optional(std::vector<int>(measured.begin(), measured.end()))
                       : std::nullopt;
        });
        if (!remembered) return false;
        widths.assign(remembered->begin(), remembered->end());
        return true;
    }

    mutable size_t measured_ = 0;
    mutable size_t remembered_ = 0;

private:
    // What `map` holds for `text`, measured first when it holds nothing; null when the measurement
    // failed.
    template <typename Value, typename Measure>
    const Value* Remember(MeasureMap<Value>& map, const wxString& text, Measure measure) const
    {
        if (auto it = map.find(View(text)); it != map.end()) {
            ++remembered_;
            return &it->second;
        }
        std::optional<Value> measured = measure();
        if (!measured) return nullptr;
        return &map.emplace(text.ToStdWstring(), std::move(*measured)).first->second;
    }

    // The measures of `font`. Fonts are shared objects, so the same font mostly comes back as the
    // same object; another object describing the same font measures the same.
    FontMeasures& Measures(const wxFont& font) const
    {
        if (current_ && &font == &m_font) return *current_;
        FontMeasures* found = nullptr;
        for (FontMeasures& m : fonts_) {
            for (const wxFont& known : m.fonts) {
                if (known.GetRefData() == font.GetRefData()) found = &m;
            }
        }
        if (!found) {
            wxString description;
            if (font.IsOk()) {
                description << font.GetNativeFontInfoDesc() << (font.GetUnderlined() ? " u" : "")
                            << (font.GetStrikethrough() ? " s" : "");
            }
            for (FontMeasures& m : fonts_) {
                if (m.description == description) found = &m;
            }
            if (!found) {
                found = &fonts_.emplace_back();
                found->description = description;
            }
            found->fonts.push_back(font);
        }
        if (&font == &m_font) current_ = found;
        return *found;
    }

    // The wrapped context, set to measure in the font of `measures`.
    wxMemoryDC& Target(const FontMeasures& measures) const
    {
        const wxFont& font = measures.fonts.front();
        if (!target_.GetFont().IsSameAs(font)) target_.SetFont(font);
        return target_;
    }

    wxMemoryDC& target_;
    mutable std::deque<FontMeasures> fonts_;
    mutable FontMeasures* current_ = nullptr;
};

MeasuringDC::MeasuringDC(wxMemoryDC& target) : wxDC(new MeasuringDCImpl(this, target)) {}

size_t MeasuringDC::Measured() const { return static_cast<const MeasuringDCImpl*>(GetImpl())->measured_; }

size_t MeasuringDC::Remembered() const { return static_cast<const MeasuringDCImpl*>(GetImpl())->remembered_; }
