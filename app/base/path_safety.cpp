// File-name sanitising and model-path comparison. All lengths are byte counts; bytes of 0x80
// and above pass through untouched.
#include "app/base/path_safety.h"

#include <wx/filename.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/text_convert.h"
#include "app/base/utf8_scrub.h"

namespace path_safety {
namespace {

constexpr size_t kMaxNameBytes = 200;
// Counts the dot as well: ".json" is 5 bytes.
constexpr size_t kMaxExtensionBytes = 16;

// Takes an unsigned char because, as a negative char, a UTF-8 byte of 0x80 or above would pass the
// c < 0x20 test and be replaced.
bool IsForbiddenByte(unsigned char c)
{
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

void TrimTrailingSpacesAndDots(std::string& s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
}

bool IsReservedDeviceName(std::string_view stem)
{
    if (stem.size() != 3 && stem.size() != 4)
        return false;
    const std::string upper = vt_ascii::Upper(stem);
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (auto name : kPlain) {
        if (upper == name)
            return true;
    }
    // Only the digits 1 to 9 make a port name: "com1" is reserved, "COM0" is not.
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")))
        return upper[3] >= '1' && upper[3] <= '9';
    return false;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& utf8)
{
    return vt_utf::Utf8ToWide(utf8);
}

std::string WideToUtf8(const std::wstring& wide)
{
    return vt_utf::WideToUtf8(wide);
}

// The steps depend on their order: bytes are replaced first, then dot runs, then the ends are
// trimmed, and the length is cut after any prefix is added so that the prefix counts towards the
// limit.
std::string SanitizeFilename(const std::string& proposed, const std::string& fallback)
{
    if (proposed.empty())
        return fallback;

    std::string s = proposed;
    for (char& c : s) {
        if (IsForbiddenByte(static_cast<unsigned char>(c)))
            c = '_';
    }
    // Runs of dots ("..", "...") would read as parent references; a single dot stays.
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '.') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] == '.')
            ++j;
        // "a..b" becomes "a__b", and ".." becomes "__" instead of being trimmed to nothing.
        if (j - i >= 2)
            std::fill(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(j), '_');
        i = j;
    }
    TrimTrailingSpacesAndDots(s);
    if (s.empty())
        return fallback;

    // The stem ends at the first dot after the first character, so "con.tar.gz" is tested as "con"
    // and becomes "_con.tar.gz". Without such a dot, npos makes the whole name the stem.
    const size_t stemDot = s.find('.', 1);
    if (IsReservedDeviceName(std::string_view(s).substr(0, stemDot)))
        s.insert(s.begin(), '_');

    if (s.size() > kMaxNameBytes) {
        const size_t lastDot = s.rfind('.');
        const size_t extLen = lastDot == std::string::npos ? 0 : s.size() - lastDot;
        // Keeps a short extension by cutting the stem: with ".json" the stem gets at most 195
        // bytes. A dot at position 0 starts a hidden name, not an extension.
        if (lastDot != std::string::npos && lastDot != 0 && extLen <= kMaxExtensionBytes)
            s = s.substr(0, vt_utf8::CharBoundaryPrefix(s, kMaxNameBytes - extLen)) + s.substr(lastDot);
        else
            s.resize(vt_utf8::CharBoundaryPrefix(s, kMaxNameBytes));
    }
    // The cut can expose a space or dot that was inside the name before.
    TrimTrailingSpacesAndDots(s);
    if (s.empty())
        return fallback;
    return s;
}

std::string NormalizeModelPathForCompare(const std::string& path)
{
    if (path.empty())
        return {};
    const wxString wide = wxString::FromUTF8(path.data(), path.size());
    // FromUTF8 yields an empty string for invalid UTF-8.
    if (wide.empty())
        return {};
    wxFileName name(wide, wxPATH_NATIVE);
    name.Normalize(wxPATH_NORM_ABSOLUTE | wxPATH_NORM_TILDE | wxPATH_NORM_DOTS);
    return name.GetFullPath().utf8_string();
}

bool SameModelPath(const std::string& a, const std::string& b)
{
    const std::string na = NormalizeModelPathForCompare(a);
    // An empty form matches nothing, so two empty paths are not the same model.
    return !na.empty() && na == NormalizeModelPathForCompare(b);
}

std::string ResolveInside(const std::string& path, const std::vector<std::string>& roots)
{
    if (path.empty())
        return {};
    auto real = [](const std::string& p) {
        std::string out;
        if (char* r = ::realpath(p.c_str(), nullptr)) {
            out = r;
            std::free(r);
        }
        return out;
    };
    const std::string resolved = real(path);
    if (resolved.empty())
        return {};
    for (const std::string& root : roots) {
        if (root.empty())
            continue;
        // Roots are resolved too, since a root reached through a link would otherwise never be a
        // prefix of the resolved path. One that cannot be resolved is skipped.
        const std::string base = real(root);
        if (base.empty())
            continue;
        // The prefix must end at a separator: base "/data/a" accepts "/data/a/x" but not
        // "/data/ab". A base of "/" already ends in one. Equality is tested first, so the index
        // stays within resolved.
        if (resolved == base || (resolved.compare(0, base.size(), base) == 0 &&
                                 (base.back() == '/' || resolved[base.size()] == '/')))
            return resolved;
    }
    return {};
}

}  // namespace path_safety
