// The texts of a Skill design session: the block every system prompt of the window carries
// while a Skill is being designed, the brief collected from the design conversation, and the
// system and user prompts of the separate Skill Draft Builder request.
#include "projects/skill_prompts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "projects/skill_authoring.h"
#include "tools/core/tool_approval.h"
#include "app/base/ascii_trim.h"

namespace {

// The marker is 28 bytes long, and VtClipForPrompt counts it against the limit, so a clipped text
// including its marker still fits. If its length changes, the limit of 31 in that function has to
// be checked again.
constexpr std::string_view kClipMarker = "\n... [middle truncated] ...\n";
// The first of two limits. This one applies to a single message and the next one to the joined
// brief, so one long pasted text cannot crowd out the rest of the conversation.
constexpr std::size_t kMessageClip = 1800;
constexpr std::size_t kBriefClip = 12000;

// Lines 5 to 16 of the design-session block (the first four carry the session's own values).
constexpr std::array<std::string_view, 12> kDesignRules = {
    "The reserved Skill folder exists, but the final Skill contract/helper files have not been drafted by the builder yet.",
    "Stay in design-conversation mode. Help the user articulate the Skill's purpose and natural trigger phrases.",
    "Bias toward FEWER clarifying questions, not more. When the user gives you a concrete value (a folder path, an output filename, a file-extension list, a specific URL or identifier), accept it as part of the Skill itself -- do not treat it as something to revisit later. The draft builder will encode those concrete values directly into the Skill's Steps, NOT into the 'Inputs to Ask For' section.",
    "Only ask for an input value at use-time when the user explicitly says they want to choose that value each time the Skill runs. By default the Skill should hardcode every concrete value that came up in this conversation.",
    "If the design conversation already used a real tool successfully (for example, an ls or a read of a notes file whose result the user approved), the eventual Skill will mirror that exact tool sequence. Do not redesign the implementation around a different tool family just because it could also work.",
    "Do not claim that the Skill has already been drafted, saved, or fully implemented until Vantorell later reports that the draft builder completed.",
    "Do not create or edit the Skill files directly with general write/edit/overwrite tools during this design conversation. The application will run the dedicated Skill draft builder only after the user explicitly approves drafting.",
    "Discuss practical implementation choices only when they are genuinely open. For straightforward local file operations, prefer existing Vantorell tools or approved zsh commands. Reserve Python for reusable custom logic those paths handle poorly.",
    "Use tools when the user asks or when they materially help the design conversation, such as reading the user's notes (paths.md) for a saved path the user references, or ls to confirm a folder layout.",
    "When using tools in this Skill design conversation, follow the normal Vantorell tool-call protocol exactly. Do not improvise compact, partial, or alternate tool-call syntax.",
    "When the design is clear enough, say this exact sentence on its own line: This design sounds ready. Say `draft this Skill` and I’ll write the Skill files.",
    "If the user wants to stop the design session, they can type cancel."};

// In UTF-8 the second and later bytes of a character lie between 0x80 and 0xBF. The parameter is
// unsigned because a plain char may be signed, and such bytes would then compare as negative
// numbers.
bool IsContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

}  // namespace

std::string VtClipForPrompt(const std::string& text, std::size_t max_bytes)
{
    // Text that fits is returned as it is, so the code below can rely on the text being longer
    // than max_bytes. That keeps the indexing at `cut` and `head` inside the text.
    if (text.size() <= max_bytes)
        return text;
    // 31 is the smallest limit that leaves room for text on both sides of the marker: 31 - 28 = 3
    // bytes, split into 2 for the head and 1 for the tail. Below it the text is cut at the end
    // without a marker. The subtraction further down would also wrap around for limits under 28.
    if (max_bytes < 31) {
        std::size_t cut = max_bytes;
        // text[cut] is the first byte left out. While it is a continuation byte, the cut would
        // split a character, so it moves back. A two-byte character with a limit of 1 therefore
        // gives an empty string.
        while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut])))
            --cut;
        return text.substr(0, cut);
    }
    // Two thirds of the room go to the head and the rest to the tail. For the message limit of
    // 1800 that is 1772 bytes of text, 1181 from the start and 591 from the end. Taking the tail
    // as the remainder makes the parts add up exactly despite the rounded division.
    const std::size_t head_budget = (max_bytes - kClipMarker.size()) * 2 / 3;
    const std::size_t tail_budget = max_bytes - kClipMarker.size() - head_budget;
    std::size_t head = head_budget;
    while (head > 0 && IsContinuation(static_cast<unsigned char>(text[head])))
        --head;
    std::size_t tail_start = text.size() - tail_budget;
    // The tail moves forward to the start of a character while the head moves back. Both
    // corrections only shorten the text, so the result can be a few bytes under max_bytes but
    // never over it.
    while (tail_start < text.size() && IsContinuation(static_cast<unsigned char>(text[tail_start])))
        ++tail_start;
    std::string out = text.substr(0, head);
    out += kClipMarker;
    out.append(text, tail_start, std::string::npos);
    return out;
}

// The block is rebuilt from its two arguments on each call and keeps no state. Neither value is
// clipped or escaped, so a line feed in one of them would add lines to the block.
std::string BuildSkillDesignSessionBlock(const std::string& skill_name, const std::string& skill_md_path)
{
    std::string out = "NEW SKILL DESIGN SESSION:\n"
                      "A reusable global Vantorell Skill is being designed conversationally before its files are "
                      "drafted.\n";
    out += "Skill name: " + skill_name + "\n";
    out += "Reserved SKILL.md path: " + skill_md_path + "\n";
    // One rule per line, in the order of the array. The sentences are instructions to a model, so
    // their order and wording are part of the behaviour. A rule added to the array also needs the
    // array's size changed.
    for (std::string_view line : kDesignRules) {
        out += line;
        out += '\n';
    }
    // The empty line separates the block from text appended after it.
    out += '\n';
    return out;
}

// Collects the conversation from start_index on as "User:" and "Assistant:" paragraphs. The result
// is empty when no message there has usable content.
std::string BuildSkillDesignBrief(const std::vector<SkillBriefMessage>& messages, std::size_t start_index)
{
    std::string brief;
    // A start index beyond the list is brought back to its size, so the loop does not run and the
    // brief stays empty.
    for (std::size_t i = std::min(start_index, messages.size()); i < messages.size(); ++i) {
        const SkillBriefMessage& m = messages[i];
        // Messages with another role get no label and are left out, so only what the user and the
        // assistant said reaches the builder.
        const char* label = m.role == "user" ? "User" : m.role == "assistant" ? "Assistant" : nullptr;
        if (label == nullptr)
            continue;
        // Trimming comes before the empty check, so a message made of white space adds no bare
        // label. It also keeps the message limit from being spent on surrounding blanks.
        const std::string content = TrimAsciiWhitespace(m.content);
        if (content.empty())
            continue;
        brief += label;
        brief += ":\n";
        brief += VtClipForPrompt(content, kMessageClip);
        brief += "\n\n";
    }
    // The second clip works on the joined text, so it may cut inside a message or drop whole ones
    // from the middle. The beginning of the design and its latest decisions stay. Seven messages
    // at full length, about 1,810 bytes each with label and spacing, already exceed 12000, while
    // six still fit.
    return brief.empty() ? brief : VtClipForPrompt(brief, kBriefClip);
}

// Builds the fixed instructions as paragraphs separated by empty lines. Two things vary with the
// input: the name the model must write, and the paragraph that allows or forbids a Python helper.
// The conversation itself goes into the user prompt, not here.
std::string BuildSkillDraftBuilderSystemPrompt(const SkillPromptBuilderInput& input)
{
    // The name is taken from the contract path first, so that the frontmatter matches the folder
    // the Skill is saved in. The name in the input is used only when the path yields none.
    std::string name = VtSkillFolderNameFromContractPath(input.skill_md_path);
    if (name.empty())
        name = input.skill_name;
    // Neighbouring string literals are joined by the compiler before the operators apply. A
    // missing space at the end of one piece would therefore run two sentences together in the
    // prompt.
    std::string out =
    "You are the Vantorell Skill Draft Builder. "
    "You write the initial SKILL.md instruction file for one reusable cross-project Vantorell Skill based on the completed design conversation supplied by the application. "
    "You do not run the Skill yourself. "
    "Return the complete SKILL.md file first, with no Markdown fence around it and no commentary. ";
    // The demand that "---" comes first matches the reader: VtFindFrontmatterBlock looks for the
    // fence at the very start, after an optional byte order mark. A code fence or a remark ahead
    // of it would make the name and the description unreadable.
    out += "\n\n"
    "FRONTMATTER (REQUIRED, FIRST). "
    "The very first line of the file must be `---` opening a YAML frontmatter block, followed by exactly two fields and a closing `---` line: "
    "`name: " + name + "`"
    " (use this exact value; do not change it) "
    "and `description: ` -- one or two plain sentences, ideally under 200 characters (hard limit 500, because every Skill description is loaded on every request), stating BOTH what the Skill does AND when the user would want it used. "
    "The description is shown to the model when it decides whether to use this Skill, so make it concrete: name the task, the inputs it acts on, and the trigger situation. "
    "Do not add any other frontmatter fields. ";
    // This list ends at Output Expectations on purpose of order: the optional script section is
    // placed after it by the helper paragraph, and the closing safety section is named in the last
    // paragraph. A change to these headings has to be carried through to both places.
    out += "\n\n"
    "After the closing `---`, use these exact required top-level sections in this order: "
    "# <Skill Name> Skill, an introductory paragraph, ## Trigger Phrases, "
    "## Inputs to Ask For, ## Steps, ## Output Expectations. ";
    // Repeats for the builder what kDesignRules tells the conversation: concrete values go into
    // the Steps, and only values the user wants to choose on each run are asked for. The two texts
    // have to stay in agreement, or the draft will differ from what the user was told.
    out += "\n\n"
    "CAPTURE-SPECIFICS RULE (HIGHEST PRIORITY). "
    "Every concrete value the user established in the design conversation -- folder paths, output filenames, file extensions, recursion choices, target directories, specific files, URLs, named identifiers, numeric thresholds -- MUST be encoded directly in the Steps section as a fixed hardcoded value. "
    "Do NOT move these values into ## Inputs to Ask For. "
    "If the user said `in this folder` and the conversation contains a specific folder path, write that exact path into Steps. "
    "If the user approved a specific extension filter (for example by saying `that list is fine` after an ls of .cpp and .h files), encode those exact extensions into Steps. "
    "If the user named an output filename or location, encode that exact path into Steps. "
    "## Inputs to Ask For is reserved for values the user EXPLICITLY said they want to choose at use-time. "
    "An empty ## Inputs to Ask For section (write just `* None.`) is the preferred outcome when the design conversation fully specifies the task. "
    "It is better for a Skill to be too specific (and easily edited later by the user) than for it to re-ask the user for things they already decided during design. ";
    // Takes precedence over the preference order in the next paragraph, which declares itself
    // valid only when no working tool sequence was shown.
    out += "\n\n"
    "DEMONSTRATED-TOOL RULE. "
    "If the design conversation included an actual tool call that produced a result the user approved (for example, the user said `that list is fine` after an `ls` of a folder), encode that exact tool sequence in Steps. "
    "Do NOT substitute a different tool family (shell commands, Python) for a task that was already demonstrated to work with native Vantorell tools. "
    "For one-level or shallow folder listings, simple extension filtering, file reads, writes, grep, or notes lookups, draft the Skill around native Vantorell tools: ls, read, write, grep, edit, open. ";
    // An ordered fallback: native tools, then zsh commands, then Python. The helper paragraph
    // refers to this one by its heading, so renaming the heading here would leave that reference
    // without a target.
    out += "\n\n"
    "IMPLEMENTATION-PATH PREFERENCE (apply only when the design conversation did NOT demonstrate a working tool sequence). "
    "First, prefer native Vantorell tools for ordinary file and text operations. "
    "Second, prefer approved zsh commands for tasks that native tools cannot express -- recursive multi-folder searches, metadata-heavy reports, archive workflows, bulk file operations, OS-level utilities. "
    "Third, only choose Python when the task genuinely needs reusable custom code that the above paths handle poorly: API/web requests, transcript fetching, structured parsing, nontrivial data transformation, deterministic format-specific logic. "
    "Do not choose Python merely because Python could solve the task. "
    "Do not choose Python for ordinary file lists, source manifests, basic ZIP backups, basic text reports, or other straightforward file operations. ";
    // The doubled backslashes are C++ escapes; the model sees "\(" and "\)", which the shell needs
    // in order to pass the parentheses on to find.
    out += "\n\n"
    "SHELL GUARDRAILS (when a zsh command is the chosen path). "
    "For a recursive search over several extensions use `find '<dir>' -type f \\( -name '*.ext1' -o -name '*.ext2' \\)`, quoting every path and pattern. "
    "In zsh an unmatched glob is an error: use find or the (N) qualifier. "
    "When the Skill writes a file, add a step that confirms it exists and is non-empty before reporting success. ";
    // An empty helper path means that no script location is reserved. Exactly one of the two
    // paragraphs is added, so the prompt never both offers and forbids a helper.
    if (!input.helper_path.empty()) {
        // The section in SKILL.md and the marker block are requested together or not at all, since
        // steps that call a script without its source would have nothing to run. The markers are
        // inserted from the shared constants instead of being typed into the text, so a change to
        // them reaches the prompt as well.
        out += "\n\n"
    "PYTHON HELPER (available, not mandatory -- your decision). "
    "A Python helper file slot is reserved for this Skill, but whether one ships is decided by the IMPLEMENTATION-PATH PREFERENCE above. "
    "Ship a helper ONLY when Python is genuinely the right implementation path for this Skill under that preference order. "
    "If native Vantorell tools or approved zsh commands cover the task, do NOT ship a helper: do not add a ## Optional Python Script section, do not emit any Python source block, and do not reference python_run_script in Steps. "
    "If and only if Python IS the right path: "
    "add the exact top-level section ## Optional Python Script immediately after ## Output Expectations and before ## Safety / Approval Notes. "
    "Name the helper script by filename and describe exactly what runtime inputs it expects. "
    "The helper must be a complete runnable implementation, not a starter scaffold, placeholder, TODO, or script to finish later. "
    "Do not say that Vantorell will implement, refine, or complete the helper on first use. "
    "The Skill steps may run the helper directly with `python_run_script` once the required inputs are known. "
    "The reserved helper script path (inside the Skill's scripts subfolder) is: " +
           input.helper_path +
           ". "
    "Do not reference temporary workspace scripts, design-time test scripts, or other one-off artifacts from the design conversation in SKILL.md; the saved Skill contract must stand alone and point only to its saved in-folder helper. "
    "If the helper needs runtime inputs such as a folder path, URL, output name, or mode, describe the args contract clearly: first line is the helper filename or path, and each optional later line is one command-line argument. "
    "Prefer the Python standard library unless the user description clearly implies another dependency. "
    "If the helper needs an API key or token, read it from an environment variable and add a top-level ## Connections section to SKILL.md listing each Connection provider name as a bullet (for example `- runpod`); Vantorell passes a helper only the Connections its SKILL.md declares, and never ask for the key in chat. "
    "Write defensive argument validation, return a nonzero exit code on invalid inputs or failed work, and print clear success output including generated artifact paths when files are created. "
    "For ZIP or archive helpers that walk a user-selected folder, treat an individual unreadable, locked, or permission-denied file as a recoverable warning rather than a whole-task failure whenever a valid archive can still be created. Skip the affected file, continue archiving, summarize what was skipped, and return success when the requested archive was produced. "
    "If the requested Skill is specifically for source-code backups rather than a full byte-for-byte folder mirror, describe and implement sensible handling for transient IDE/cache/build content so files such as Visual Studio .vs cache entries do not make the backup fail. "
    "When you ship a helper, after the Markdown body emit the full Python source only inside this exact machine-readable block, with no code fences:\n" +
           std::string(kSkillPythonHelperBeginMarker) + "\n<complete runnable Python source>\n" +
           kSkillPythonHelperEndMarker + " \n"
    "CONSISTENCY: the ## Optional Python Script section and the marker block must appear together or not at all. Never emit one without the other. ";
    } else {
        // The ban is spelled out because the preference order above still lists Python as its
        // third choice in this case too. Without this paragraph the model could pick it and refer
        // to a script that has no reserved place.
        out += "\n\n"
    "NO PYTHON HELPER (firm). "
    "No helper script path could be reserved for this Skill, so this Skill MUST NOT include a Python helper. "
    "Do not add a ## Optional Python Script section. "
    "Do not emit any Python source block. "
    "Do not reference python_run_script in Steps. "
    "Draft the Skill around native Vantorell tools or approved zsh commands only. ";
    }
    // Added last in both cases, so the safety section closes the document with or without a
    // helper. The optional script section is defined as coming directly before it.
    out += "\n\n"
    "FINAL STRUCTURAL RULES. "
    "Always finish the Markdown body with the exact top-level section ## Safety / Approval Notes. "
    "The introductory paragraph should explain that this is a reusable Vantorell Skill, that it is available across conversations, that Vantorell should read this SKILL.md first when the user asks to run or use the Skill, and that project workflows with the same name take precedence when a project is attached. "
    "Trigger phrases should be 3-6 natural examples drawn from how the user actually talked about this task in the design conversation. "
    "Steps should be practical, concise, ordered, and contain the concrete values established in the design conversation. "
    "Do not invent APIs, credentials, or tools that the user did not imply. "
    "For ## Safety / Approval Notes, include sensible Vantorell guidance that writes, edits, deletes, Python runs, or other mutating actions should follow normal approval rules, and project files should not be modified unless the user explicitly asks.";
    return out;
}

// Carries the data of the one request as labelled sections. The values are inserted as given:
// nothing is clipped or checked here, so the length limit on the brief is the one applied in
// BuildSkillDesignBrief.
std::string BuildSkillDraftBuilderUserPrompt(const SkillPromptBuilderInput& input)
{
    std::string out = "SKILL NAME:" "\n" + input.skill_name + "\n\n";
    out += "SKILL FILE PATH:" "\n" + input.skill_md_path + "\n\n";
    // Uses the same condition as the system prompt. A helper path therefore appears here only when
    // the system prompt also explains how to ship a helper.
    if (!input.helper_path.empty())
        out += "RESERVED PYTHON HELPER SCRIPT PATH (use only if Python is the chosen implementation path):" "\n" + input.helper_path + "\n\n";
    out += "SKILL DESIGN CONVERSATION / AUTHORING BRIEF:" "\n" + input.brief + "\n\n";
    // The main demands are repeated after the conversation so that they are the last thing the
    // model reads: the frontmatter first, the agreed implementation path, and the helper block
    // only where the preference order leads to Python.
    out +=
    "Draft the complete SKILL.md now based on the design conversation above, starting with the required YAML frontmatter block. "
    "Respect the implementation direction established in that conversation, especially any preference for existing Vantorell tools or zsh commands. Do not switch to Python merely because Python could solve the task. "
    "If a Python helper is genuinely needed after applying that preference order, append the exact machine-readable helper source block required by the system instructions.";
    return out;
}
