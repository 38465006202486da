// URL text of the web page tool: parsing one http or https URL into its parts, writing it
// back, and resolving redirect locations against it. Pure text functions, no lookups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "app/base/ascii_trim.h"

namespace vt_web {

struct ParsedUrl {
    std::wstring text;    // the URL as given, trimmed
    std::wstring scheme;  // as typed
    std::wstring host;    // as typed; an IPv6 literal keeps its brackets
    std::wstring path;    // "/" when empty
    std::wstring query;   // empty or starting with "?"; never holds a fragment
    uint16_t port = 80;
    bool https = false;
};

// Syntax only; on false `error` holds the message.
bool ParseUrlOnly(const std::string& url, ParsedUrl& out, std::string& error);

// The absolute URL text a redirect `location` points to; empty when the location is blank.
// The result is not checked: callers pass it through the address guard.
std::string ResolveRedirectUrl(const ParsedUrl& current, const std::string& location);

// Canonical text: lowered scheme, host as typed, port only when not the scheme's default.
std::string ParsedUrlToText(const ParsedUrl& url);

// The host as it must appear in URL text (IPv6 literals bracketed).
std::string HostForUrlText(const std::string& host);

void StripBracketsInPlace(std::wstring& text);
void StripFragmentInPlace(std::wstring& text);

}  // namespace vt_web
