/*
 * Holds the text and size rules of the provider editor as functions without shared state, each
 * result depending on its arguments alone.
 */
#include "dialogs/providers/provider_texts.h"

#include <algorithm>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace vt_provider_texts {

std::string Trim(const wxString& text)
{
    return TrimAsciiWhitespace(text.utf8_string());
}

// Each run of other characters becomes one "_", with none at either end: "My  Server (2)" gives
// "my_server_2". A name without ASCII letters or digits gives an empty id.
std::string IdFromName(const std::string& name)
{
    std::string id;
    for (char c : vt_ascii::Lower(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            id += c;
        else if (!id.empty() && id.back() != '_')
            id += '_';
    }
    while (!id.empty() && id.back() == '_')
        id.pop_back();
    return id;
}

std::string CutName(const std::string& name)
{
    // Measured in wxString characters, not bytes, so no UTF-8 sequence is split; 25 plus the
    // ellipsis stays within 26.
    const wxString wide = wxString::FromUTF8(name);
    if (wide.length() <= 26)
        return name;
    return (wide.Left(25) + wxString::FromUTF8("\u2026")).utf8_string();
}

int EditorPoints(int displayWidth)
{
    // An unknown width (0 or less) gets the larger size.
    return displayWidth > 0 && displayWidth < 800 ? 13 : 15;
}

Extent EditorSize(int clientWidth, int clientHeight)
{
    // Nine tenths of the client area up to a cap: 1000 by 800 gives 900 by 680.
    return {std::min(clientWidth * 9 / 10, 940), std::min(clientHeight * 9 / 10, 680)};
}

}  // namespace vt_provider_texts
