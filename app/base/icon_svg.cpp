// SVG templates of the settings cogwheel, paperclip, Agent robot and eject icons, and their
// recolouring.
#include "app/base/icon_svg.h"

#include <array>
#include <cstdio>

namespace vt {
namespace {

// Wraps the shapes in a complete SVG document, with one group whose stroke settings they inherit.
// `groupExtra` is pasted inside the opening group tag, so it must be empty or begin with a space.
// Title, description and shapes go in unescaped and so must already be valid XML text.
std::string Document(const char* title, const char* desc, const char* groupExtra,
                     const std::string& shapes)
{
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
        "fill=\"none\">";
    svg += "<title>";
    svg += title;
    svg += "</title><desc>";
    svg += desc;
    // This stroke has to match kIconColourMarker character for character, because recolouring
    // finds it by plain text comparison.
    svg += "</desc><g stroke=\"#D0D5DC\" stroke-width=\"1.5\" stroke-linecap=\"round\" "
           "stroke-linejoin=\"round\"";
    svg += groupExtra;
    svg += ">";
    svg += shapes;
    svg += "</g></svg>";
    return svg;
}

// Eight teeth around (12, 12): tops at radius 9.9466, valleys at 7.75, each corner rounded by a
// quadratic curve between the straight segments.
constexpr const char* kCogShapes =
    "<path d=\"M9.55 4.74Q10.26 4.45 10.36 3.76L10.51 2.84Q10.62 2.15 11.45 2.15L12.55 2.15Q13.38 2.15 13.49 "
    "2.84L13.64 3.76Q13.74 4.45 14.45 4.74L15.4 5.13Q16.11 5.43 16.67 5.02L17.42 4.47Q17.99 4.06 "
    "18.57 4.64L19.36 5.43Q19.94 6.01 19.53 6.58L18.98 7.33Q18.57 7.89 18.87 8.6L19.26 9.55Q19.55 "
    "10.26 20.24 10.36L21.16 10.51Q21.85 10.62 21.85 11.45L21.85 12.55Q21.85 13.38 21.16 "
    "13.49L20.24 13.64Q19.55 13.74 19.26 14.45L18.87 15.4Q18.57 16.11 18.98 16.67L19.53 "
    "17.42Q19.94 17.99 19.36 18.57L18.57 19.36Q17.99 19.94 17.42 19.53L16.67 18.98Q16.11 18.57 "
    "15.4 18.87L14.45 19.26Q13.74 19.55 13.64 20.24L13.49 21.16Q13.38 21.85 12.55 21.85L11.45 "
    "21.85Q10.62 21.85 10.51 21.16L10.36 20.24Q10.26 19.55 9.55 19.26L8.6 18.87Q7.89 18.57 7.33 "
    "18.98L6.58 19.53Q6.01 19.94 5.43 19.36L4.64 18.57Q4.06 17.99 4.47 17.42L5.02 16.67Q5.43 16.11 "
    "5.13 15.4L4.74 14.45Q4.45 13.74 3.76 13.64L2.84 13.49Q2.15 13.38 2.15 12.55L2.15 11.45Q2.15 "
    "10.62 2.84 10.51L3.76 10.36Q4.45 10.26 4.74 9.55L5.13 8.6Q5.43 7.89 5.02 7.33L4.47 6.58Q4.06 "
    "6.01 4.64 5.43L5.43 4.64Q6.01 4.06 6.58 4.47L7.33 5.02Q7.89 5.43 8.6 5.13Z\"/>"
    "<circle cx=\"12\" cy=\"12\" r=\"3.4\"/>";

// The position in the array is the icon id, so the order must stay as IconTemplate's callers
// expect. A part that is filled rather than outlined, such as the robot's eyes, must name the
// marker colour in its own fill, since the root element sets fill to none.
std::array<std::string, 4> BuildTemplates()
{
    return {
        Document("Vantorell settings cogwheel",
                 "Eight rounded teeth and a circular center, drawn as editable vector outlines on a "
                 "transparent background.",
                 "",
                 kCogShapes),
        Document("Vantorell attach files paperclip",
                 "A simple rounded diagonal paperclip outline on a transparent background.",
                 " transform=\"rotate(40 12 12)\"",
                 "<path d=\"M 17.5 8 L 17.5 16.5 A 5.5 5.5 0 0 1 6.5 16.5 L 6.5 6 A 4 4 0 0 1 14.5 6 "
                 "L 14.5 16.5 A 2 2 0 0 1 10.5 16.5 L 10.5 7.5\"/>"),
        Document("Vantorell Agent robot",
                 "A rounded robot head with two eyes, side ears and a short antenna.", "",
                 "<circle cx=\"12\" cy=\"3.5\" r=\"1.5\"/>"
                 "<path d=\"M12 5v3M4.5 11.5H3a1 1 0 0 0-1 1v3a1 1 0 0 0 1 1h1.5M19.5 11.5H21a1 1 0 "
                 "0 1 1 1v3a1 1 0 0 1-1 1h-1.5\"/>"
                 "<rect x=\"4.5\" y=\"8\" width=\"15\" height=\"12\" rx=\"3\"/>"
                 "<circle cx=\"9\" cy=\"14\" r=\"0.9\" fill=\"#D0D5DC\" stroke=\"none\"/>"
                 "<circle cx=\"15\" cy=\"14\" r=\"0.9\" fill=\"#D0D5DC\" stroke=\"none\"/>"),
        Document("Vantorell eject model",
                 "An upward triangle above a short bar, the classic eject symbol.", "",
                 "<path d=\"M12 5.5 L18.5 13 L5.5 13 Z\"/><path d=\"M5.5 17.5 H18.5\"/>"),
    };
}

}  // namespace

// The returned reference stays valid until static objects are destroyed at exit, since both
// possible results are function-level statics.
const std::string& IconTemplate(int id)
{
    // Built on the first call only; the language makes this initialisation safe when several
    // threads arrive together.
    static const std::array<std::string, 4> templates = BuildTemplates();
    static const std::string none;
    // The size is cast to int so that the comparison stays signed. With four templates, ids 0 to 3
    // pass, while -1 and 4 give the empty string.
    if (id < 0 || id >= static_cast<int>(templates.size()))
        return none;
    return templates[static_cast<std::size_t>(id)];
}

std::string HtmlColour(const Rgb& colour)
{
    if (!colour.valid)
        return "#000000";
    // Exactly '#', six digits and the closing NUL. The masks hold each component to two digits, so
    // the text always fits: 208, 213, 220 becomes "#D0D5DC".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", colour.r & 0xff, colour.g & 0xff, colour.b & 0xff);
    return buf;
}

// At each position the markers are tried in list order and the first match wins, so a marker that
// is a prefix of another must come after it. With a to b and b to a, "ab" becomes "ba": each
// letter is replaced once and the inserted text is passed over.
std::string ReplaceMarkers(const std::string& text,
                           const std::vector<std::pair<std::string, std::string>>& markers)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::pair<std::string, std::string>* hit = nullptr;
        // An empty marker has to be skipped: it would match everywhere without moving `at`, and
        // the loop would never end. Near the end of the text, compare sees fewer characters than
        // the marker has and so reports no match.
        for (const auto& m : markers)
            if (!m.first.empty() && text.compare(at, m.first.size(), m.first) == 0) {
                hit = &m;
                break;
            }
        if (hit) {
            out += hit->second;
            at += hit->first.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

// An invalid `colour` still gives an icon, drawn in black through HtmlColour's fallback; only an
// unknown id gives an empty result.
std::string RecolouredIconSvg(int id, const Rgb& colour, const Rgb& secondary)
{
    const std::string& svg = IconTemplate(id);
    if (svg.empty())
        return {};
    const std::string primary = HtmlColour(colour);
    const std::string second = secondary.valid ? HtmlColour(secondary) : primary;
    // Both markers go through one call on purpose. If `colour` is 126, 232, 168, its text
    // "#7EE8A8" equals the secondary marker, and a second pass would wrongly turn it into the
    // secondary colour.
    return ReplaceMarkers(svg, {{kIconColourMarker, primary}, {kIconSecondaryMarker, second}});
}

}  // namespace vt
