// The attachment line of a user bubble, the same live and when the chat is reopened.
#pragma once

#include <string>
#include <vector>

// The names in brackets joined by ", " in front of the typed text ("[a, b] text", or "[a, b]"
// without text); the text alone when there are no names.
inline std::string AttachmentBubbleText(const std::vector<std::string>& names, const std::string& text)
{
    if (names.empty())
        return text;
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + names[i];
    out += "]";
    return text.empty() ? out : out + " " + text;
}
