// The measuring context of the transcript's layout surface.
#include "ui/transcript/gui/layout_surface.h"

#include "ui/transcript/gui/font_measures.h"

#include <wx/dcgraph.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using font_measures::Extent;
using font_measures::FontMeasures;
using font_measures::PairFont;

// Characters of scripts whose shaping is at most pairwise (kerning; a ligature shows as a pair
// shaped together), printing and not marks: Latin, Greek, Cyrillic, punctuation and currency.
// Marks, tabs, joiners, direction marks, soft hyphens and other scripts are measured with their
// whole run.
bool Summable(wchar_t c)
{
    if (c < 0x20 || c == 0x7f || c == 0xad) return false;
    if (c < 0x300) return c < 0x80 || c >= 0xa0;
    if (c >= 0x370 && c < 0x483) return true;
    if (c >= 0x48a && c < 0x530) return true;
    if (c >= 0x2010 && c < 0x2028) return true;
    if (c >= 0x2030 && c < 0x205f) return true;
    return c >= 0x20a0 && c < 0x20c0;
}

// At most this many pairs are learnt, in all fonts; runs with pairs not learnt are measured whole.
constexpr size_t kMaxPairs = 1 << 18;
// Characters of the runs kept, in all fonts, before the memory starts over: the paragraphs at the
// end a stream lays out again at every turn.
constexpr size_t kMaxKeptChars = 1 << 14;

}  // namespace

struct LayoutMeasures::Memory {
    std::unordered_map<std::wstring, PairFont> byFont;
    size_t pairs = 0;
    font_measures::KeptTable runs{kMaxKeptChars};
};

LayoutMeasures::LayoutMeasures() : memory_(std::make_unique<Memory>()) {}

LayoutMeasures::~LayoutMeasures() = default;

size_t LayoutMeasures::PairCount() const { return memory_->pairs; }

// Measurements go to the wrapped context, in the font set here, once per font and text. The
// context is never drawn on.
class MeasuringDCImpl : public wxGCDCImpl {
public:
    MeasuringDCImpl(wxDC* owner, wxMemoryDC& target, LayoutMeasures* kept)
        : wxGCDCImpl(owner, target), target_(target), kept_(kept ? kept->memory_.get() : nullptr),
          keepRuns_(kept && kept->keepRuns)
    {
    }

    void SetFont(const wxFont& font) override
    {
        m_font = font;
        current_ = nullptr;
    }

    void SetUserScale(double x, double y) override
    {
        wxGCDCImpl::SetUserScale(x, y);
        target_.SetUserScale(x, y);
        own_.Clear();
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
        const Extent* e = font_measures::Remember(measures.extents, text, remembered_, [&] {
            Keeping(text);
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
        const std::vector<int>* remembered = font_measures::Remember(measures.partial, text, remembered_, [&] {
            Keeping(text);
            if (PairFont* pairs = PairsOf(measures)) {
                std::vector<int> summed;
                if (SumPairs(*pairs, measures, text, summed)) {
                    ++summed_;
                    return std::optional(std::move(summed));
                }
            }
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
    mutable size_t summed_ = 0;

private:
    // What is learnt of the characters of `measures`' font; null at another scale than 1 (the
    // widths are rounded after scaling) or without a memory of pairs.
    PairFont* PairsOf(FontMeasures& measures) const
    {
        if (!kept_) return nullptr;
        double x = 0;
        double y = 0;
        GetUserScale(&x, &y);
        if (x != 1.0 || y != 1.0) return nullptr;
        if (!measures.pairs) measures.pairs = &kept_->byFont[measures.description.ToStdWstring()];
        return measures.pairs;
    }

    // The partial extents of `text` summed from what is known of its characters; false when one
    // of them is not summable or two are shaped together.
    bool SumPairs(PairFont& font, const FontMeasures& measures, const wxString& text, std::vector<int>& out) const
    {
        const size_t n = text.length();
        const wchar_t* s = text.wc_str();
        if (n == 0 || !std::all_of(s, s + n, Summable)) return false;
        out.resize(n);
        double x = 0;
        for (size_t i = 0; i < n; ++i) {
            x += i + 1 < n ? Before(font, measures, s[i], s[i + 1]) : Last(font, measures, s[i]);
            // Characters shaped together: the toolkit gives the extents of a run holding them per
            // cluster, not per character; the run is measured whole.
            if (std::isnan(x)) return false;
            out[i] = static_cast<int>(std::lround(x));
        }
        return true;
    }

    // The width of `c` as the last character of a run.
    double Last(PairFont& font, const FontMeasures& measures, wchar_t c) const
    {
        if (auto it = font.last.find(c); it != font.last.end()) return it->second;
        const std::vector<double> widths = MeasureDoubles(measures, wxString(c));
        const double w = widths.size() == 1 ? widths[0] : NAN;
        return font.last[c] = w;
    }

    // The width of `c` followed by `next`, NaN when the two are shaped together: the second is
    // not as wide after the first as alone.
    double Before(PairFont& font, const FontMeasures& measures, wchar_t c, wchar_t next) const
    {
        const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(c)) << 32 | static_cast<uint32_t>(next);
        if (auto it = font.before.find(key); it != font.before.end()) return it->second;
        if (kept_->pairs >= kMaxPairs) return NAN;
        wxString pair(c);
        pair += next;
        const std::vector<double> widths = MeasureDoubles(measures, pair);
        double w = NAN;
        if (widths.size() == 2 && widths[1] - widths[0] == Last(font, measures, next)) w = widths[0];
        ++kept_->pairs;
        return font.before[key] = w;
    }

    // Where each character of `text` ends, unrounded, in the font of `measures`.
    std::vector<double> MeasureDoubles(const FontMeasures& measures, const wxString& text) const
    {
        wxMemoryDC& target = Target(measures);
        if (wxGraphicsContext* gc = target.GetGraphicsContext()) {
            wxArrayDouble widths;
            gc->GetPartialTextExtents(text, widths);
            return {widths.begin(), widths.end()};
        }
        wxArrayInt widths;
        if (!target.GetPartialTextExtents(text, widths)) return {};
        return {widths.begin(), widths.end()};
    }

    // Where what is measured is remembered: kept for the next context, where there is one and
    // the scale is the same both ways.
    font_measures::FontTable& Table() const
    {
        double x = 0;
        double y = 0;
        GetUserScale(&x, &y);
        if (!keepRuns_ || x != y) return own_;
        font_measures::FontTable& table = kept_->runs.At(x);
        // The kept fonts were dropped since (another scale was measured at).
        if (kept_->runs.Generation() != generation_) {
            generation_ = kept_->runs.Generation();
            current_ = nullptr;
        }
        return table;
    }

    // Before a measured text is remembered.
    void Keeping(const wxString& text) const
    {
        if (&Table() != &own_) kept_->runs.Adding(text.length());
    }

    // The measures of `font`; those of the font set here are kept at hand.
    FontMeasures& Measures(const wxFont& font) const
    {
        font_measures::FontTable& table = Table();
        if (current_ && &font == &m_font) return *current_;
        FontMeasures& found = table.Find(font);
        if (&font == &m_font) current_ = &found;
        return found;
    }

    // The wrapped context, set to measure in the font of `measures`.
    wxMemoryDC& Target(const FontMeasures& measures) const
    {
        const wxFont& font = measures.fonts.front();
        if (!target_.GetFont().IsSameAs(font)) target_.SetFont(font);
        return target_;
    }

    wxMemoryDC& target_;
    LayoutMeasures::Memory* kept_;
    bool keepRuns_;
    mutable font_measures::FontTable own_;
    mutable size_t generation_ = 0;
    mutable FontMeasures* current_ = nullptr;
};

MeasuringDC::MeasuringDC(wxMemoryDC& target, LayoutMeasures* kept) : wxDC(new MeasuringDCImpl(this, target, kept)) {}

size_t MeasuringDC::Measured() const { return static_cast<const MeasuringDCImpl*>(GetImpl())->measured_; }

size_t MeasuringDC::Remembered() const { return static_cast<const MeasuringDCImpl*>(GetImpl())->remembered_; }

size_t MeasuringDC::Summed() const { return static_cast<const MeasuringDCImpl*>(GetImpl())->summed_; }
