/*
 * Builds the short texts shown or suggested for a conversation: window title, default file names,
 * and notices about saving and loading. The functions keep no state and touch no files; they work
 * from the strings, history and report they are given. Lengths are counted in bytes, and
 * Utf8Prefix makes the cuts so that a shortened name does not end inside a character.
 */
#include "conversations/conversation_names.h"

#include "conversation/chat_history.h"

namespace {

constexpr std::string_view kProduct = "Vantorell";

bool IsContinuation(char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits identify them.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` whole when it fits in `limit` bytes, else cut to `keep` bytes plus "...".
std::string Shortened(const std::string& text, size_t limit, size_t keep)
{
    if (text.size() <= limit)
        return text;
    // Callers pass a keep three below limit, which leaves room for the dots: 37 + 3 = 40 and 25 +
    // 3 = 28.
    return std::string(Utf8Prefix(text, keep)) + "...";
}

}  // namespace

// The result is a view into the given text and is valid only as long as that text is.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    while (cut > 0 && IsContinuation(text[cut]))
        --cut;
    return text.substr(0, cut);
}

std::string ConversationWindowTitle(const ChatHistory& history)
{
    std::string title(kProduct);
    if (!history.IsEmpty()) {
        std::string name = history.Settings().title.empty() ? history.GenerateTitle() : history.Settings().title;
        // The placeholder title counts as no name, and the product name then stands alone.
        if (!name.empty() && name != "Untitled conversation")
            title = Shortened(name, 40, 37) + " - " + std::string(kProduct);
    }
    if (history.InProject())
        title = "[" + Shortened(history.Settings().project_name, 28, 25) + "] " + title;
    return title;
}

std::string SaveDialogDefaultName(const std::string& generatedTitle)
{
    std::string name = generatedTitle;
    // Bytes are replaced one for one. The listed characters are all ASCII, so multi-byte
    // characters stay whole.
    for (char& c : name) {
        if (std::string_view("/\\:?*\"<>|").find(c) != std::string_view::npos)
            c = '_';
    }
    return name + ".json";
}

std::string ExportDefaultFileName(const std::string& title, bool withMetrics)
{
    std::string name = title;
    for (char& c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be taken
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"<>:/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first);
    // With the replacements above, "  Plan: v1. " becomes "Plan_ v1".
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    // The 80 bytes do not include the suffix added at the end.
    if (name.size() > 80)
        name = std::string(Utf8Prefix(name, 80));
    // Reached for an empty title and for one of only spaces and dots, such as "...".
    if (name.empty())
        name = "conversation";
    return name + (withMetrics ? " (metrics).md" : ".md");
}

std::string SaveFailureNotice(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/a/b.json" gives "/a"; a path without a slash is named whole.
    const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
    return "This conversation could not be saved in " + folder +
           ". Check that the disk has free space and that the folder can be written to. Your messages stay in "
           "this window and saving is tried again after each message; if Vantorell has to close first, it keeps a "
           "recovery copy in its data folder.";
}

std::vector<std::string> LoadNotices(const ChatHistory& history, const ChatLoadReport& report)
{
    std::vector<std::string> notices;
    // The conditions are independent, so one load can give several notices, or none.
    if (report.left_out > 0) {
        const bool one = report.left_out == 1;
        notices.push_back(std::to_string(report.left_out) + (one ? " entry" : " entries") +
                          " of this chat's message list could not be read and " + (one ? "is" : "are") +
                          " left out: " + report.left_out_why + ". " + (one ? "It stays" : "They stay") +
                          " in the file as " + (one ? "it is." : "they are."));
    }
    if (report.not_utf8 > 0) {
        const bool one = report.not_utf8 == 1;
        notices.push_back(std::to_string(report.not_utf8) + (one ? " place" : " places") +
                          " in this chat's file " + (one ? "holds" : "hold") +
                          " bytes that are not UTF-8 text, shown here as \"\xEF\xBF\xBD\". The file stays as it "
                          "is until the chat changes; saving a change writes \"\xEF\xBF\xBD\" in " +
                          (one ? "its place." : "their place."));
    }
    if (history.FileIsNewerFormat())
        notices.push_back("This chat was written by a newer version of Vantorell. It opens as it is and its file is "
                          "never written over: what you change is saved in a copy.");
    return notices;
}
