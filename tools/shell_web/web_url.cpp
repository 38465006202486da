// URL parsing, canonical text and redirect resolution for the web page tool.
#include "tools/shell_web/web_url.h"

#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/text_convert.h"
#include "app/base/ascii_trim.h"

namespace vt_web {
namespace {

// Splits http and https URLs into their parts and builds text from them again. ParseUrlOnly checks
// and fills a ParsedUrl; ParsedUrlToText writes one back in canonical form, and ResolveRedirectUrl
// combines one with a Location value to give the next address. That result is plain text which has
// not been checked, so it needs ParseUrlOnly before its parts can be used. Parsing works on wide
// strings, while building works on UTF-8.
bool IsWideSpace(wchar_t c) { return c == L' ' || (c >= 9 && c <= 13); }

std::wstring TrimWide(const std::wstring& text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsWideSpace(text[b]))
        ++b;
    while (e > b && IsWideSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::wstring LowerWide(std::wstring text)
{
    // Only ASCII letters change and the length stays the same.
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// "scheme://host[:port]" with the port left out when it is the scheme's default or 0.
std::string Origin(const ParsedUrl& url)
{
    const std::string scheme = vt_ascii::Lower(vt_utf::WideToUtf8(url.scheme));
    std::string out = scheme + "://" + HostForUrlText(vt_utf::WideToUtf8(url.host));
    const bool default_port = url.port == 0 || (scheme == "http" && url.port == 80) ||
                              (scheme == "https" && url.port == 443);
    if (!default_port)
        out += ":" + std::to_string(url.port);
    return out;
}

// Joins a relative reference to the folder of `base_path` and removes dot segments.
std::string MergeRelative(const std::string& base_path, const std::string& location)
{
    const size_t slash = base_path.rfind('/');
    // The last path segment is dropped: base "/a/b/page.html" with "../c/./d?x=1" gives
    // "/a/b/../c/./d?x=1", and after the steps below "/a/c/d?x=1".
    std::string combined = (slash == std::string::npos ? std::string("/") : base_path.substr(0, slash + 1)) + location;
    std::string suffix;
    // Query and fragment are set aside first, so slashes and dots in them, as in "?u=a/../b", are
    // not treated as path segments.
    const size_t cut = combined.find_first_of("?#");
    if (cut != std::string::npos) {
        suffix = combined.substr(cut);
        combined.resize(cut);
    }
    std::vector<std::string> kept;
    size_t start = 0;
    // `<=` lets the loop see the empty piece after a final slash; it is dropped, and the loop ends
    // because start then passes the size.
    while (start <= combined.size()) {
        size_t end = combined.find('/', start);
        if (end == std::string::npos)
            end = combined.size();
        const std::string segment = combined.substr(start, end - start);
        if (segment == "..") {
            // At the root there is nothing to remove, so "/../x" becomes "/x".
            if (!kept.empty())
                kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string path = "/";
    for (size_t i = 0; i < kept.size(); ++i)
        path += (i ? "/" : "") + kept[i];
    // The split loses a final slash, so it is put back, except when the path is already just "/".
    if (!combined.empty() && combined.back() == '/' && path.back() != '/')
        path += '/';
    return path + suffix;
}

}  // namespace

// On failure `error` is set and `out` must not be used: early refusals leave it untouched, later
// ones leave it partly filled.
bool ParseUrlOnly(const std::string& url, ParsedUrl& out, std::string& error)
{
    const std::wstring text = TrimWide(vt_utf::Utf8ToWide(url));
    if (text.empty()) {
        error = "web_fetch_url requires a URL.";
        return false;
    }
    // Runs after trimming, so a line break at either end is accepted and only one inside the text
    // is refused.
    if (text.find_first_of(L"\r\n") != std::wstring::npos) {
        error = "web_fetch_url accepts one URL only.";
        return false;
    }
    const std::wstring lowered = LowerWide(text);
    if (lowered.rfind(L"http://", 0) != 0 && lowered.rfind(L"https://", 0) != 0) {
        error = "Only http:// and https:// URLs are supported. Local files, data URLs, JavaScript URLs, and other "
                "schemes are blocked.";
        return false;
    }
    out = ParsedUrl{};
    out.text = text;
    const size_t sep = text.find(L"://");
    out.scheme = text.substr(0, sep);
    const size_t auth_begin = sep + 3;
    // The authority ends here before "@" or ":" is searched for, so those characters in a path or
    // query cannot change the host.
    size_t auth_end = text.find_first_of(L"/?#", auth_begin);
    if (auth_end == std::wstring::npos)
        auth_end = text.size();
    std::wstring authority = text.substr(auth_begin, auth_end - auth_begin);
    // Everything up to the last "@" is dropped from the host, so a user name or password does not
    // reach ParsedUrlToText; out.text still holds it.
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority = authority.substr(at + 1);

    std::wstring port_text;
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos) {
            error = "Could not parse URL (unterminated IPv6 address).";
            return false;
        }
        // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port text "8080".
        out.host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':') {
                error = "Could not parse URL (bad text after the IPv6 address).";
                return false;
            }
            port_text = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(L':');
        out.host = colon == std::wstring::npos ? authority : authority.substr(0, colon);
        if (colon != std::wstring::npos)
            port_text = authority.substr(colon + 1);
    }
    if (out.host.empty() || out.host == L"[]") {
        error = "Could not parse URL (no host).";
        return false;
    }
    out.https = LowerWide(out.scheme) == L"https";
    out.port = out.https ? 443 : 80;
    if (!port_text.empty()) {
        // More than five characters are refused outright, whatever `value` wraps to; "00080"
        // passes as 80.
        bool digits = port_text.size() <= 5;
        unsigned value = 0;
        for (wchar_t c : port_text) {
            if (c < L'0' || c > L'9') {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        // The range must be checked before the cast to 16 bits, where 65616 would turn into 80.
        if (!digits || value < 1 || value > 65535) {
            error = "Could not parse URL (invalid port).";
            return false;
        }
        out.port = static_cast<uint16_t>(value);
    }
    const std::wstring rest = text.substr(auth_end);
    const size_t q = rest.find_first_of(L"?#");
    out.path = rest.substr(0, q);
    if (q != std::wstring::npos) {
        // The query keeps its "?", so it can be appended as it is. "?a=1#top" becomes "?a=1", and
        // a lone "#top" becomes empty.
        out.query = rest.substr(q);
        StripFragmentInPlace(out.query);
    }
    if (out.path.empty())
        out.path = L"/";
    return true;
}

std::string ResolveRedirectUrl(const ParsedUrl& current, const std::string& location_text)
{
    const std::string location = TrimCSpace(location_text);
    // An empty result tells the caller that there is no target.
    if (location.empty())
        return {};
    const std::string lowered = vt_ascii::Lower(location);
    if (StartsWith(lowered, "http://") || StartsWith(lowered, "https://"))
        return location;
    // Must be tested before the "/" case below, which would take "//host/x" for a path on the
    // current host. Only the scheme is inherited.
    if (StartsWith(location, "//"))
        return vt_ascii::Lower(vt_utf::WideToUtf8(current.scheme)) + ":" + location;
    const std::string origin = Origin(current);
    const std::string base_path = current.path.empty() ? "/" : vt_utf::WideToUtf8(current.path);
    switch (location[0]) {
    case '/': return origin + location;
    // A bare query replaces the current one and keeps the path; a bare fragment, next, keeps both
    // and is itself dropped.
    case '?': return origin + base_path + location;
    case '#': return origin + base_path + vt_utf::WideToUtf8(current.query);
    default: return origin + MergeRelative(base_path, location);
    }
}

std::string ParsedUrlToText(const ParsedUrl& url)
{
    return Origin(url) + (url.path.empty() ? "/" : vt_utf::WideToUtf8(url.path)) + vt_utf::WideToUtf8(url.query);
}

std::string HostForUrlText(const std::string& host)
{
    // A colon in a bare host can only belong to an IPv6 address, which needs brackets to keep it
    // apart from a port. Hosts already bracketed pass unchanged, so both forms may be given.
    if (host.find(':') == std::string::npos)
        return host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host;
    return "[" + host + "]";
}

void StripBracketsInPlace(std::wstring& text)
{
    // Removes one pair only, and only when both ends match: "[::1]" becomes "::1".
    if (text.size() >= 2 && text.front() == L'[' && text.back() == L']')
        text = text.substr(1, text.size() - 2);
}

void StripFragmentInPlace(std::wstring& text)
{
    const size_t hash = text.find(L'#');
    if (hash != std::wstring::npos)
        text.resize(hash);
}

}  // namespace vt_web
