// Elided-argument marker recognition, spool path extraction and the refusal text.
#include "records/toolcall_elision_marker.h"

#include <cstring>
#include <string_view>

namespace vt_toolcall_elision {

namespace {

// The phrase is compared byte for byte, so a change of wording where markers are written has to be
// made here too.
constexpr std::string_view kPhrase = "of this old, already-executed tool call elided to fit context";
constexpr std::string_view kMoreBytes = " more bytes ";
constexpr std::string_view kTruncated = "[TRUNCATED: ";

// Checks backwards from the phrase: first " more bytes ", then a run of digits, then the opening
// bracket. This way the same words in ordinary prose, without a byte count, are not taken for a
// marker.
bool IsMarkerAt(std::string_view text, size_t phrase_pos)
{
    // The length test must come first, since the unsigned subtraction would wrap for a phrase near
    // the start of the text.
    if (phrase_pos < kMoreBytes.size() || text.substr(phrase_pos - kMoreBytes.size(), kMoreBytes.size()) != kMoreBytes)
        return false;
    size_t digits_end = phrase_pos - kMoreBytes.size();
    size_t digits_start = digits_end;
    while (digits_start > 0 && text[digits_start - 1] >= '0' && text[digits_start - 1] <= '9')
        --digits_start;
    if (digits_start == digits_end)
        return false;
    // The long opening ends in a space, so the test for a '[' directly before the digits would
    // miss it.
    if (digits_start >= kTruncated.size() &&
        text.substr(digits_start - kTruncated.size(), kTruncated.size()) == kTruncated)
        return true;
    return digits_start >= 1 && text[digits_start - 1] == '[';
}

}  // namespace

bool ContainsArgElisionMarker(const std::string& text)
{
    const std::string_view view(text);
    // Each 'o' is a candidate for the phrase's first byte. Positions only rise, so once fewer
    // bytes remain than the phrase needs, no later candidate can match; the same test keeps memcmp
    // inside the text.
    for (size_t pos = view.find('o'); pos != std::string_view::npos; pos = view.find('o', pos + 1)) {
        if (view.size() - pos < kPhrase.size())
            return false;
        if (std::memcmp(view.data() + pos, kPhrase.data(), kPhrase.size()) == 0 && IsMarkerAt(view, pos))
            return true;
    }
    return false;
}

std::string SpoolPathFromMarker(const std::string& text)
{
    const size_t phrase = text.find(kPhrase);
    if (phrase == std::string::npos)
        return {};
    static constexpr std::string_view kFullText = "full text: ";
    // Searching from the phrase onwards passes over a "full text: " that stands earlier in the
    // argument.
    const size_t label = text.find(kFullText, phrase);
    if (label == std::string::npos)
        return {};
    const size_t start = label + kFullText.size();
    const size_t close = text.find(']', start);
    // The limit applies to the raw bytes, where a doubled backslash still counts as two.
    if (close == std::string::npos || close - start > 260)
        return {};
    std::string path;
    for (size_t i = start; i < close; ++i) {
        path += text[i];
        // Escaped text such as C:\\logs\\a.txt comes out as C:\logs\a.txt, while a single
        // backslash is kept as it is.
        if (text[i] == '\\' && i + 1 < close && text[i + 1] == '\\')
            ++i;
    }
    return path;
}

std::string CopiedElisionRejection(const std::string& arguments, SpoolState state)
{
    const std::string path = SpoolPathFromMarker(arguments);
    // Only a file that was looked for and not found supports the claim that the model made the
    // marker up. A missing state without a path falls through to the general text, which then asks
    // for a rewrite.
    if (state == kSpoolMissing && !path.empty()) {
        return "No tool was executed. These arguments contain a \"[TRUNCATED: ... elided to fit context]\" marker, "
               "but Vantorell never shortened this call: there is no file at " +
               path +
               ". You wrote the marker yourself, imitating how older calls look in the shortened history. Write "
               "the complete text (the whole file body or the whole command) in a new call, with no marker and "
               "nothing left out.";
    }
    std::string text =
        "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments were "
        "shortened in the conversation history (the marker \"... elided to fit context\"). That copy is truncated: "
        "running it would execute or write only part of the original. ";
    if (path.empty())
        text += "Rewrite the complete arguments instead of copying the shortened form. ";
    else
        text += "The full original text is saved at " + path +
                ": read it, then reissue the call with the complete text (edited as needed). ";
    text += "Never include the elision marker in a tool call.";
    return text;
}

}  // namespace vt_toolcall_elision
