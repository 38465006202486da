// Skill design-session phrases, the Skill Draft Builder's reply and SKILL.md path names.
#include "projects/skill_authoring.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/base/ascii_case.h"
#include "tools/core/tool_approval.h"
#include "app/base/ascii_trim.h"

// Typed text is reduced to a bare lower-case phrase by one normalizer and then compared whole with
// fixed tables, so a longer sentence that merely contains a phrase does not match. A builder reply
// is unfenced, cut at the two helper markers, and its halves are unfenced again. The folder name
// and the helper path come from one shared splitter, so they agree about which paths have a folder
// part.
const char* const kSkillPythonHelperBeginMarker = "<<<VANTORELL_SKILL_PYTHON_HELPER_BEGIN>>>";
const char* const kSkillPythonHelperEndMarker = "<<<VANTORELL_SKILL_PYTHON_HELPER_END>>>";

namespace {


// The trailing space makes a prefix match whole words: "pleased" is not cut.
constexpr std::array<std::string_view, 4> kOptionalPrefixes = {"please ", "can you ", "could you ", "would you "};

// Entries must be in the normalizer's output form, lower case and without closing punctuation, or
// they can never match.
constexpr std::array<std::string_view, 7> kCancelPhrases = {
    "cancel", "cancel skill setup", "cancel this skill", "cancel the skill", "skip skill setup", "never mind",
    "nevermind"};

// The array size must equal the number of entries. With fewer entries the remaining views would be
// empty and would equal an empty text.
constexpr std::array<std::string_view, 26> kDraftPhrases = {
    "draft this skill",           "draft the skill",
    "write this skill",           "write the skill",
    "create this skill",          "create the skill",
    "build this skill",           "build the skill",
    "save this skill",            "save the skill",
    "go ahead and draft this skill", "go ahead and draft the skill",
    "go ahead and create this skill", "go ahead and create the skill",
    "go ahead and build this skill", "go ahead and build the skill",
    "yes draft this skill",       "yes draft the skill",
    "yes create this skill",      "yes create the skill",
    "yes build this skill",       "yes build the skill",
    "lets draft this skill",      "let's draft this skill",
    "lets build this skill",      "let's build this skill"};

// Too general to count alone; they are accepted only together with the assistant's offer.
constexpr std::array<std::string_view, 12> kShortYes = {"ok",   "yes",        "yep",        "yeah",
                                                        "sure", "okay",       "do it",      "go ahead",
                                                        "lets do it", "let's do it", "sounds good", "that sounds good"};

template <std::size_t N>
bool OneOf(const std::string& text, const std::array<std::string_view, N>& phrases)
{
    return std::find(phrases.begin(), phrases.end(), text) != phrases.end();
}

// " Please draft this Skill!! " is trimmed and lowered, loses both "!" and then the prefix, and
// ends as "draft this skill".
std::string VtNormalizeSkillAuthoringControl(const std::string& input)
{
    std::string text = vt_ascii::Lower(TrimAsciiWhitespace(input));
    // Trimming again after each removed mark handles spaces between marks: "cancel ! ." becomes
    // "cancel !" and then "cancel".
    while (!text.empty() && std::string_view("!,.:;?").find(text.back()) != std::string_view::npos) {
        text.pop_back();
        text = TrimAsciiWhitespace(text);
    }
    for (std::string_view prefix : kOptionalPrefixes) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            text = TrimAsciiWhitespace(std::string_view(text).substr(prefix.size()));
            // At most one prefix is removed, so "can you please cancel" ends as "please cancel".
            break;
        }
    }
    return text;
}

bool EndsWith(std::string_view text, std::string_view tail)
{
    // The size test must come first; otherwise the subtraction would wrap and substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct ContractPathParts {
    std::string folder_path;
    std::string folder_name;
    char separator = '/';
};

// For "skills/notes/SKILL.md" the last slash is at 12 and the one before at 6, which gives the
// name "notes" and the folder path "skills/notes".
bool VtSplitSkillContractPath(const std::string& path, ContractPathParts& parts)
{
    if (path.empty())
        return false;
    std::string slashed = path;
    // One character replaces one, so offsets found in this copy are valid in the original path
    // too.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::size_t last = slashed.rfind('/');
    // A slash at 0 means a file directly under the root, which has no folder name; the test also
    // keeps last - 1 from wrapping.
    if (last == std::string::npos || last == 0)
        return false;
    const std::size_t before = slashed.rfind('/', last - 1);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    parts.folder_name = slashed.substr(start, last - start);
    parts.folder_path = path.substr(0, last);
    // A doubled slash, as in "a//SKILL.md", leaves an empty name and is refused.
    if (parts.folder_name.empty() || parts.folder_path.empty())
        return false;
    // One backslash in the folder path is enough to select it, even if other separators are
    // slashes.
    parts.separator = parts.folder_path.find('\\') != std::string::npos ? '\\' : '/';
    return true;
}

}  // namespace

bool VtSkillAuthoringInputCancelsSetup(const std::string& input)
{
    return OneOf(VtNormalizeSkillAuthoringControl(input), kCancelPhrases);
}

bool VtSkillAuthoringInputRequestsDraft(const std::string& input)
{
    const std::string text = VtNormalizeSkillAuthoringControl(input);
    return !text.empty() && OneOf(text, kDraftPhrases);
}

bool VtSkillAuthoringInputConfirmsDraftPrompt(const std::string& input, const std::string& last_assistant)
{
    if (!OneOf(VtNormalizeSkillAuthoringControl(input), kShortYes))
        return false;
    const std::string offer = vt_ascii::Lower(last_assistant);
    // Both phrases must occur in the assistant's message, so a yes to another question does not
    // start a draft.
    return offer.find("draft this skill") != std::string::npos &&
           offer.find("write the skill files") != std::string::npos;
}

bool VtLooksLikeSkillMarkdown(const std::string& text)
{
    static constexpr std::array<std::string_view, 5> kParts = {
        "# ", "## trigger phrases", "## inputs to ask for", "## steps", "## output expectations"};
    const std::string lower = vt_ascii::Lower(text);
    return std::all_of(kParts.begin(), kParts.end(),
                       [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

bool VtSkillMarkdownRequestsPythonHelper(const std::string& text)
{
    return vt_ascii::Lower(text).find("## optional python script") != std::string::npos;
}

std::string VtStripOptionalMarkdownFence(const std::string& text)
{
    const std::string t = TrimAsciiWhitespace(text);
    const std::size_t first_lf = t.find('\n');
    // Without an opening fence and a line feed after it there is nothing to unwrap.
    if (t.compare(0, 3, "```") != 0 || first_lf == std::string::npos)
        return t;
    const std::string body = TrimAsciiWhitespace(std::string_view(t).substr(first_lf + 1));
    // The last fence at a line start closes the block only if nothing but whitespace follows its
    // four characters.
    const std::size_t m = body.rfind("\n```");
    if (m != std::string::npos && TrimAsciiWhitespace(std::string_view(body).substr(m + 4)).empty())
        return TrimAsciiWhitespace(std::string_view(body).substr(0, m));
    // Covers a fence that ends the text without its own line, and an empty block, whose body is
    // just the fence.
    if (EndsWith(body, "```"))
        return TrimAsciiWhitespace(std::string_view(body).substr(0, body.size() - 3));
    return t;
}

VtSkillDraftBuilderPayload VtParseSkillDraftBuilderPayload(const std::string& reply)
{
    VtSkillDraftBuilderPayload payload;
    const std::string t = VtStripOptionalMarkdownFence(reply);
    const std::string_view begin_marker = kSkillPythonHelperBeginMarker;
    const std::size_t begin = t.find(begin_marker);
    // A reply without a helper is valid: malformed stays false.
    if (begin == std::string::npos) {
        payload.skill_md = TrimAsciiWhitespace(t);
        return payload;
    }
    payload.skill_md = VtStripOptionalMarkdownFence(TrimAsciiWhitespace(std::string_view(t).substr(0, begin)));
    // Searching from here ignores an end marker that stands before the begin marker.
    const std::size_t helper_start = begin + begin_marker.size();
    const std::size_t end = t.find(kSkillPythonHelperEndMarker, helper_start);
    if (end == std::string::npos) {
        // The contract text is already filled in, so callers must test this flag before using it.
        payload.malformed = true;
        return payload;
    }
    payload.python_helper =
        VtStripOptionalMarkdownFence(TrimAsciiWhitespace(std::string_view(t).substr(helper_start, end - helper_start)));
    return payload;
}

std::string VtSkillFolderNameFromContractPath(const std::string& path)
{
    ContractPathParts parts;
    return VtSplitSkillContractPath(path, parts) ? parts.folder_name : std::string();
}

std::string VtSkillPythonHelperPathFromContractPath(const std::string& path)
{
    ContractPathParts parts;
    if (!VtSplitSkillContractPath(path, parts))
        return {};
    return parts.folder_path + parts.separator + "scripts" + parts.separator + parts.folder_name + ".py";
}
