// What the transcript's drawing contexts measured of text, per font: the layout's measuring
// context and the paint's context remember the same things the same way.
#pragma once

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace font_measures {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>()(s); }
};

inline std::wstring_view View(const wxString& s) { return {s.wc_str(), s.length()}; }

struct Extent {
    wxCoord width = 0;
    wxCoord height = 0;
    wxCoord descent = 0;
    wxCoord leading = 0;
};

template <typename Value>
using MeasureMap = std::unordered_map<std::wstring, Value, StringHash, std::equal_to<>>;

// What was learnt of one font's characters, in pixels: the width of each as the last of a run and
// before each other (NaN where the two are shaped together).
struct PairFont {
    std::unordered_map<wchar_t, double> last;
    std::unordered_map<uint64_t, double> before;
};

// What was measured in one font.
struct FontMeasures {
    // The font objects known to describe this font; the first is measured with.
    std::vector<wxFont> fonts;
    wxString description;
    wxCoord charHeight = -1;
    wxCoord charWidth = -1;
    MeasureMap<Extent> extents;
    MeasureMap<std::vector<int>> partial;
    // What was learnt of its characters; null until needed, or when runs are not summed.
    PairFont* pairs = nullptr;
};

// The measures of every font met. Fonts are shared objects, so the same font mostly comes back as
// the same object; another object describing the same font measures the same.
class FontTable {
    static constexpr size_t kMaxFontObjects = 8;

public:
    FontMeasures& Find(const wxFont& font)
    {
        for (FontMeasures& m : fonts_) {
            for (const wxFont& known : m.fonts) {
                if (known.GetRefData() == font.GetRefData()) return m;
            }
        }
        wxString description;
        if (font.IsOk()) {
            description << font.GetNativeFontInfoDesc() << (font.GetUnderlined() ? " u" : "")
                        << (font.GetStrikethrough() ? " s" : "");
        }
        FontMeasures* found = nullptr;
        for (FontMeasures& m : fonts_) {
            if (m.description == description) found = &m;
        }
        if (!found) {
            found = &fonts_.emplace_back();
            found->description = description;
        }
        // The first is kept (it is measured with); of the others, the newest few.
        if (found->fonts.size() >= kMaxFontObjects) found->fonts.erase(found->fonts.begin() + 1);
        found->fonts.push_back(font);
        return *found;
    }

    void Clear() { fonts_.clear(); }

    // Forgets the texts measured, keeping the fonts and what is measured of them alone.
    void ForgetTexts()
    {
        for (FontMeasures& m : fonts_) {
            m.extents.clear();
            m.partial.clear();
        }
    }

private:
    std::deque<FontMeasures> fonts_;
};

// A font table kept from one drawing context to the next, for one resolution and scale: it starts
// over when either changes, and forgets its texts once they hold more than `maxChars` characters.
class KeptTable {
public:
    explicit KeptTable(size_t maxChars) : maxChars_(maxChars) {}

    // The table for measuring at `scale` and `dpi`.
    FontTable& At(double scale, const wxRealPoint& dpi = {})
    {
        if (scale != scale_ || dpi != dpi_) {
            table_.Clear();
            chars_ = 0;
            ++generation_;
            scale_ = scale;
            dpi_ = dpi;
        }
        return table_;
    }

    // Before a text of `length` characters is remembered.
    void Adding(size_t length)
    {
        chars_ += length;
        if (chars_ > maxChars_) {
            table_.ForgetTexts();
            chars_ = length;
        }
    }

    // Counts the times the fonts were dropped: measures found before are gone.
    size_t Generation() const { return generation_; }

private:
    FontTable table_;
    size_t maxChars_;
    size_t chars_ = 0;
    size_t generation_ = 0;
    double scale_ = 0;
    wxRealPoint dpi_;
};

// What `map` holds for `text`, measured first when it holds nothing; null when the measurement
// failed. `remembered` counts the answers found.
template <typename Value, typename Measure>
const Value* Remember(MeasureMap<Value>& map, const wxString& text, size_t& remembered, Measure measure)
{
    if (auto it = map.find(View(text)); it != map.end()) {
        ++remembered;
        return &it->second;
    }
    std::optional<Value> measured = measure();
    if (!measured) return nullptr;
    return &map.emplace(text.ToStdWstring(), std::move(*measured)).first->second;
}

}  // namespace font_measures
