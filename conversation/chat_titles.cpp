// Title rules: cleaning a user message into a title, video-link and project-file titles,
// truncation that never splits a UTF-8 character, and the attachment fallback.
#include "conversation/chat_titles.h"

#include <array>
#include <string_view>

#include <Poco/JSON/Array.h>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace chat_titles {
namespace {

constexpr size_t kMaxTitleBytes = 64;
// Three bytes below the limit leave room for the dots, so a shortened title is again at most 64
// bytes.
constexpr size_t kCutTitleBytes = 61;
constexpr size_t kVideoIdLength = 11;
constexpr std::string_view kSessionContextPrefix = "[Session context:";
constexpr std::string_view kZipBlockPrefix = "[Attached ZIP archive: ";
// Link patterns of the video site: its short-link host and its main host with the fixed paths.
// Only the host names here need changing should the site move.
constexpr std::string_view kShortLinkPattern = "youtu.be/";
constexpr std::string_view kWatchPattern = "youtube.com/watch";
constexpr std::string_view kShortsPattern = "youtube.com/shorts/";
constexpr std::string_view kEmbedPattern = "youtube.com/embed/";

// A text of exactly 64 bytes after collapsing stays whole; from 65 on it is cut. An empty one
// becomes the untitled placeholder, so the result is never empty.
std::string TitleTruncate(std::string_view text)
{
    std::string out = CollapseCSpace(text);
    if (out.size() > kMaxTitleBytes) {
        size_t cut = kCutTitleBytes;
        // `out[cut]` is the first byte to go. While it is a UTF-8 continuation byte the cut moves
        // back to the character's lead byte, so the whole character goes: one of three bytes at 59
        // to 61 moves the cut from 61 to 59, and the title ends up 62 bytes long.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += "...";
    }
    return out.empty() ? std::string(kUntitledTitle) : out;
}

bool IsLegacySessionContextTitle(std::string_view text)
{
    return text.starts_with(kSessionContextPrefix);
}

bool IsVideoIdChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Reads exactly eleven id characters or gives nothing: a shorter run is refused, a longer one is
// cut to its first eleven. A `pos` at the end of the text gives an empty string.
std::string TitleReadIdAfter(std::string_view text, size_t pos)
{
    while (pos < text.size() && (text[pos] == '=' || text[pos] == '/'))
        ++pos;
    size_t start = pos;
    while (pos < text.size() && pos - start < kVideoIdLength && IsVideoIdChar(text[pos]))
        ++pos;
    return pos - start == kVideoIdLength ? std::string(text.substr(start, kVideoIdLength)) : std::string();
}

// The id of the first video link in `text` (its case kept), or empty. A pattern whose first
// occurrence yields no id is not looked for further on.
std::string FindVideoId(const std::string& text, const std::string& lower)
{
    // Positions found in `lower` are used on `text`, so the two must match byte for byte in
    // length. The patterns are tried in a fixed order: a short link wins even over a watch link
    // that stands before it.
    if (size_t at = lower.find(kShortLinkPattern); at != std::string::npos) {
        // Reading starts at the "/" that ends the pattern.
        if (std::string id = TitleReadIdAfter(text, at + kShortLinkPattern.size() - 1); !id.empty())
            return id;
    }
    if (size_t at = lower.find(kWatchPattern); at != std::string::npos) {
        // Other parameters may come before the id, as in "watch?t=5&v=", so it is looked for by
        // its own name and not right after the pattern.
        if (size_t v = lower.find("v=", at); v != std::string::npos) {
            if (std::string id = TitleReadIdAfter(text, v + 2); !id.empty())
                return id;
        }
    }
    for (std::string_view pattern : {kShortsPattern, kEmbedPattern}) {
        if (size_t at = lower.find(pattern); at != std::string::npos) {
            if (std::string id = TitleReadIdAfter(text, at + pattern.size()); !id.empty())
                return id;
        }
    }
    return {};
}

// The header ends at the first blank line or, when there is none, at the first "]" and the
// whitespace after it. With neither, the text comes back unchanged.
std::string StripSessionContextHeader(const std::string& text)
{
    if (!text.starts_with(kSessionContextPrefix))
        return text;
    if (size_t blank = text.find("\n\n"); blank != std::string::npos)
        return text.substr(blank + 2);
    size_t bracket = text.find(']');
    if (bracket == std::string::npos)
        return text;
    size_t rest = bracket + 1;
    while (rest < text.size() && IsCSpace(text[rest]))
        ++rest;
    return text.substr(rest);
}

// Removes one leading block per round, each up to its first blank line, so several archives in a
// row all go. Whitespace before a block is skipped only for the test and stays in the text when no
// block follows.
std::string StripZipBlocks(std::string text)
{
    for (;;) {
        size_t start = 0;
        while (start < text.size() && IsCSpace(text[start]))
            ++start;
        if (!std::string_view(text).substr(start).starts_with(kZipBlockPrefix))
            return text;
        size_t blank = text.find("\n\n", start);
        // Without a blank line the block runs to the end and nothing of the user's own words is
        // left.
        if (blank == std::string::npos)
            return {};
        text.erase(0, blank + 2);
    }
}

std::string StripGreeting(const std::string& text)
{
    static constexpr std::array<std::string_view, 9> kGreetings = {
        "hello ", "hello. ", "hello, ", "hi ", "hi. ", "hi, ", "hey ", "hey. ", "hey, "};
    // Eight bytes are enough, since the longest greeting has seven.
    std::string lower = vt_ascii::Lower(text.substr(0, 8));
    for (std::string_view greeting : kGreetings) {
        // The greeting stays when four bytes or fewer would be left: "hi Bob" is kept whole, while
        // "hi, fix it" becomes "fix it". Only one greeting is removed.
        if (lower.starts_with(greeting))
            return text.size() - greeting.size() > 4 ? TrimCSpace(std::string_view(text).substr(greeting.size())) : text;
    }
    return text;
}

// Of a message or an object in one.
template <typename Ptr>
std::string TextMember(const Ptr& message, const std::string& key)
{
    if (message.isNull() || !message->has(key))
        return {};
    // A value that does not convert to a string counts as missing, so one odd message cannot stop
    // the titling of a chat.
    try {
        return message->get(key).template convert<std::string>();
    } catch (...) {
        return {};
    }
}

bool IsUserMessage(const ChatMessage::Ptr& message)
{
    return TextMember(message, "role") == "user";
}

}  // namespace

// An empty result means this message gives no title, and `GenerateTitle` goes on to the next one.
std::string TitleFromUserText(const std::string& text)
{
    // A typed tool command is stored as its saved tool block ("[tool: name]\n> echo ..."): the
    // result of a command says nothing about what the chat is for.
    if (text.starts_with("[tool: ")) {
        // Only a block whose first line ends with the "]" counts as a command; other text that
        // starts with "[tool: " is titled like any message.
        const size_t close = text.find("]\n> ");
        if (close != std::string::npos && text.find('\n') == close + 1)
            return {};
    }
    // Both headers must go before whitespace is collapsed, because their ends are found by blank
    // lines.
    std::string t = StripZipBlocks(StripSessionContextHeader(text));
    t = TrimCSpace(CollapseCSpace(t));
    // Peels nested matching pairs, one per round. The size test keeps a lone quote character from
    // counting as both ends.
    while (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')))
        t = TrimCSpace(std::string_view(t).substr(1, t.size() - 2));
    t = StripGreeting(t);
    if (t.empty())
        return {};

    std::string lower = vt_ascii::Lower(t);
    if (std::string id = FindVideoId(t, lower); !id.empty()) {
        // The transcript words are tested first, so a message asking for a transcript and a
        // summary gets the transcript title.
        if (lower.find("transcript") != std::string::npos || lower.find("markdown") != std::string::npos ||
            lower.find("text file") != std::string::npos)
            return "YouTube transcript " + id;
        if (lower.find("summar") != std::string::npos)
            return "YouTube summary " + id;
        return "YouTube video " + id;
    }
    if (lower.find("project.md") != std::string::npos)
        return "Update PROJECT.md";
    if (lower.find("requirements.txt") != std::string::npos)
        return "Update project requirements";
    return TitleTruncate(t);
}

// Text in any user message comes before attachments: file names are used only when no user message
// yields a title.
std::string GenerateTitle(const MessageList& messages)
{
    for (const auto& message : messages) {
        if (!IsUserMessage(message))
            continue;
        if (std::string title = TitleFromUserText(TextMember(message, "content")); !title.empty())
            return title;
    }
    if (std::string fallback = AttachmentFallbackTitle(messages); !fallback.empty())
        return fallback;
    return kUntitledTitle;
}

// Takes the first user message with at least one named attachment; attachments without a file name
// are passed over and do not affect the wording.
std::string AttachmentFallbackTitle(const MessageList& messages)
{
    for (const auto& message : messages) {
        if (!IsUserMessage(message))
            continue;
        Poco::JSON::Array::Ptr attachments = message->getArray("attachments");
        if (attachments.isNull())
            continue;
        std::vector<std::string> names;
        bool all_images = true;
        for (size_t i = 0; i < attachments->size(); ++i) {
            Poco::JSON::Object::Ptr item = attachments->getObject(static_cast<unsigned>(i));
            std::string name = TextMember(item, "filename");
            if (name.empty())
                continue;
            names.push_back(std::move(name));
            all_images = all_images && TextMember(item, "kind") == "image";
        }
        if (names.empty())
            continue;
        // One named item that is not an image turns the whole list into files: a.png and b.pdf
        // give "Files: a.png, b.pdf".
        std::string title = names.size() == 1 ? (all_images ? "Image: " : "File: ")
                                              : (all_images ? "Images: " : "Files: ");
        for (size_t i = 0; i < names.size(); ++i)
            title += (i ? ", " : "") + names[i];
        return TitleTruncate(title);
    }
    return {};
}

bool IsProvisionalTitle(const std::string& title, const MessageList& messages)
{
    if (title.empty() || title == kUntitledTitle || IsLegacySessionContextTitle(title))
        return true;
    // Only a title of the attachments' form can be theirs: a long chat is not read through on
    // every save for the others.
    if (!title.starts_with("Image") && !title.starts_with("File"))
        return false;
    // The fallback is built anew from the current messages and must match in full, truncation
    // included, so a title such as "Image sizes" is not provisional merely for its first word.
    std::string fallback = AttachmentFallbackTitle(messages);
    return !fallback.empty() && title == fallback;
}

// Narrower than `IsProvisionalTitle`: a stored title made from attachments is kept here, even if a
// later message has text.
std::string ChatFolderTitle(const std::string& stored_title, const MessageList& messages)
{
    if (stored_title.empty() || stored_title == kUntitledTitle || IsLegacySessionContextTitle(stored_title))
        return GenerateTitle(messages);
    return stored_title;
}

}  // namespace chat_titles
