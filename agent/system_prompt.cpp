// The three system prompts, the worked tool-call examples of the text protocol and the working
// context block.
#include "agent/system_prompt.h"

#include "tools/core/tools_array.h"

using namespace vt_prompt_detail;

namespace {

// One row of the example table. The description ends up in parentheses, the tool in <name>, and
// `args` goes between the <args> tags exactly as written, with real line breaks.
struct Example {
    const char* description;
    const char* tool;
    const char* args;
};

const Example kExamples[] = {
    {"show current directory", "pwd", ""},
    {"read a file", "read", "chat_display.h"},
    {"preview the first N lines of a large file -- line 1 is the line count, line 2 the path; prefer this before "
     "editing big source files",
     "read_head", "40\nsrc/big_module.cpp"},
    {"read several line ranges -- line 1 is comma-separated START:END ranges, ascending and non-overlapping, 1-based "
     "inclusive (max 20 ranges, at most 1000 lines each and 1000 combined; oversized requests fail; after 1:500 "
     "continue with 501:1000); line 2 is the path; use after grep to pull several neighborhoods in one call",
     "read_range", "4990:5010,7990:8010\nVars/read_0001.txt"},
    {"list files in a folder", "ls", "~/Music"},
    {"literal search with 8 lines of context before and after each match -- -C N on line 1, the complete pattern on "
     "line 2 (spaces allowed), optional path on line 3",
     "grep", "-C 8\nRecord key: PA-17\nraw2.txt"},
    {"run a read-only shell command", "shell", "date"},
    {"run a finite long build with a ten-minute timeout", "shell", "@timeout=600\nmake -j8"},
    {"pause and resume automatically -- seconds (15-600), then an optional reason", "wait",
     "120 waiting for model download"},
    {"create a REAL in-app reminder -- line 1 is the schedule, following lines the message", "reminder_create",
     "in 2 hours\nCheck for new payroll discrepancy requests"},
    {"open or play a file the user named, possibly fuzzy", "open", "Nina Simone - Feeling Good.mp3"},
    {"create a new file -- line 1 is the path, remaining lines the content", "write",
     "notes/today.md\n# Today's notes\n- pick up groceries\n- finish report\n"},
    {"replace an ENTIRE existing file -- same shape as write", "overwrite_file", "requirements.txt\nopenpyxl\npymupdf\n"},
    {"create a Python script artifact -- line 1 is the filename, remaining lines the code; this does not run it",
     "python_create_script",
     "list_pdfs.py\nfrom pathlib import Path\n\nfor p in Path('.').glob('*.pdf'):\n    print(p)\n"},
    {"run a created script with two runtime arguments -- one argv token per line", "python_run_script",
     "list_pdfs.py\n--folder\n~/Reports"},
    {"run Python in the PERSISTENT session -- args is raw code; a trailing bare expression prints its repr", "py",
     "total = 285000 + 120000 + 48000 + 60000\ntotal"},
    {"create a directory", "mkdir", "notes"},
    {"edit an existing file -- OLD must appear EXACTLY ONCE", "edit",
     "src/config.cpp\n<<<OLD>>>\nsize_t kMaxFoo = 100;\n<<<NEW>>>\nsize_t kMaxFoo = 200;\n"},
    {"delete a file or empty directory", "delete", "notes/old_draft.md"},
    {"copy a file byte-for-byte -- line 1 source, line 2 destination, optional line 3 overwrite", "copy",
     "reports/final.json\nstaging/final.json\noverwrite"},
    {"SHA-256 of a file -- optional line 2 is an expected digest or a second file path", "hash",
     "downloads/setup.tar.gz\n1b5942da00ac3cf0f33a357290c20141f64a5b7ccd906d6d91610d4cb28b45bd"},
    {"formatted Excel workbook -- keep the \"rows\" key last in each sheet so the sheet closes with } right after the "
     "data",
     "xlsx_create_workbook",
     R"({"filename":"report.xlsx","sheets":[{"name":"Data","title":"Report","headers":["Name","Amount"],)"
     R"("currency_columns":["Amount"],"freeze_top_row":true,"auto_filter":true,"table":true,"rows":[["Example",12.5]]}]})"},
    {"multi-sheet workbook with a Summary; put a comma between the sheet objects: ...},{\"name\":...",
     "xlsx_create_workbook",
     R"({"filename":"sales.xlsx","sheets":[{"name":"Orders","headers":["Date","Customer","Amount"],)"
     R"("currency_columns":["Amount"],"freeze_top_row":true,"rows":[["2026-05-01","Northwind Traders",1250.00],)"
     R"(["2026-05-02","Harbor Supply",875.50]]},{"name":"Summary","title":"Sales Summary","headers":["Metric","Value"],)"
     R"("rows":[["Total Orders",2],["Total Revenue",2125.50]]}]})"},
    {"save one short fact to the user's notes -- ONLY on explicit request", "notes_append", "Music library: ~/Music"},
    {"append a short fact to a different existing notes file", "notes_append",
     "file: workstation/setup-log.md\nStart tmux sessions with the alias tm (tmux new -A -s main)."},
    {"fetch a public webpage the user linked -- http/https GET, no JavaScript", "web_fetch_url",
     "https://en.wikipedia.org/wiki/Public_domain"},
    {"look at images yourself -- one path per line, a folder expands to its images, max 8 per call", "view_image",
     "Extracted/photos/front.jpg\nExtracted/photos/back.jpg"},
};

// Fixes the section order for both agent prompts. Capabilities, local file access and workflow
// rules do not receive the flag, so their wording cannot depend on the protocol; a sentence that
// names the call syntax belongs in one of the other sections.
void AppendAgentSections(std::string& out, const AgentPromptBuilderInput& input, bool text_protocol)
{
    AppendCapabilities(out);
    AppendLocalFileAccess(out, input);
    AppendFileTools(out, text_protocol);
    AppendPython(out, text_protocol);
    AppendShell(out, text_protocol);
    AppendWorkflowRules(out);
    AppendResultHandling(out, text_protocol);
    AppendConnections(out, text_protocol);
    // Comes last, which puts the project and skill blocks at the very end of both agent prompts.
    AppendWorkingContext(out, input, text_protocol);
}

}  // namespace

namespace vt_prompt_detail {

// Writes each row as a complete call block. The row for "read" becomes "Example (read a file):",
// then <tool_call>, then <name>read</name>, then <args>chat_display.h</args> and the closing tag,
// each on its own line. The blank line after every block also separates the last one from the text
// the caller appends next.
void AppendExamples(std::string& out)
{
    for (const Example& e : kExamples) {
        out += "Example (";
        out += e.description;
        out += "):\n<tool_call>\n<name>";
        out += e.tool;
        out += "</name>\n<args>";
        // Nothing is escaped, so the <<<OLD>>> markers and quotes reach the model literally. An
        // empty string, as for pwd, gives <args></args>.
        out += e.args;
        out += "</args>\n</tool_call>\n\n";
    }
}

void AppendWorkingContext(std::string& out, const AgentPromptBuilderInput& input, bool text_protocol)
{
    // The leading line breaks separate this block from the section before it, whatever that one
    // ends with.
    out += "\n\nWORKING CONTEXT (this conversation)\nCurrent working directory: ";
    out += input.working_directory;
    // The line is still open here, so the remark follows the directory on the same line; the line
    // break comes only afterwards.
    if (input.workspace_default)
        out += " (this conversation's workspace -- default location for new files in this chat; the user can change "
               "it per-conversation with /cd)";
    out += "\n";
    // The native prompt shows the directory once. The text protocol repeats the same value for the
    // shell and for Python, with the note that shell state is lost between calls.
    if (text_protocol) {
        out += "Shell working directory: " + input.working_directory +
               " (each call is a fresh zsh process; variables and cd do NOT persist between calls. Use /cd to change "
               "the conversation tool working directory.)\n";
        out += "Python helper working directory: " + input.working_directory + "\n";
    }
    // Both blocks are appended as they are, with no separator between them, so any heading or
    // blank line has to be part of the block. An empty block adds nothing.
    out += input.project_context_block;
    out += input.skill_authoring_block;
}

}  // namespace vt_prompt_detail

// Uses only the project and skill blocks of the input; the directory fields have no effect on a
// plain chat. The date is not written into the prompt: the text points the model to the session
// line of the latest user message, so equal inputs give equal prompts at any time of day.
std::string BuildNormalSystemPrompt(const AgentPromptBuilderInput& input)
{
    // The fixed text ends with an empty line, so the project block starts as a paragraph of its
    // own.
    std::string out =
        "The latest user message begins with a [Session context: ...] line containing the current local date and "
        "time. Treat that as the present moment; never assume today's date from memory.\n"
        "To connect an AI provider, the user opens Settings > Connections. API keys belong only in that dialog, never "
        "chat.\n"
        "Vantorell has persistent in-app reminders. In normal (non-agent) mode you cannot invoke the reminder tool "
        "yourself; if the user asks to set one, tell them to enable Agent mode, or they can use /reminder_create "
        "directly.\n\n";
    out += input.project_context_block;
    out += input.skill_authoring_block;
    return out;
}

std::string BuildAgentSystemPromptXml(const AgentPromptBuilderInput& input)
{
    std::string out;
    // Room for 48 * 1024 = 49152 bytes of fixed text plus the two blocks of variable length. This
    // is only an estimate to avoid repeated reallocation; a longer prompt still grows as needed.
    out.reserve(48 * 1024 + input.project_context_block.size() + input.skill_authoring_block.size());
    out += "You are an assistant with filesystem, shell (zsh), Python, webpage-inspection, and in-app reminder tool "
           "access. To use a tool, emit a tool call block formatted EXACTLY like the examples below. Do not invent "
           "other syntaxes.\n\n";
    AppendEnvironment(out);
    out += "TOOL CALL FORMAT\n";
    // The wording refers to "these examples", so AppendExamples has to follow directly.
    out += "Every tool call is a <tool_call> block with <name>...</name> and <args>...</args>, exactly as in these "
           "examples. Do not wrap calls in markdown code fences or JSON, do not emit <|tool_call> with a pipe, do not "
           "use call: prefixes or {curly-brace} argument syntax, and never put a literal args: prefix inside <args> -- "
           "line 1 starts with the real path, command, or content.\n\n";
    AppendExamples(out);
    // The names come from the tools' own list and not from kExamples, so adding a row above does
    // not add a name here. "As shown above" refers back to the examples, which is why this
    // sentence stands after them.
    out += "Available tool names: " + GetCachedToolNamesListText() +
           ". Every tool call MUST use <name>...</name> and <args>...</args> tags exactly as shown above.\n\n";
    AppendAgentSections(out, input, true);
    return out;
}

std::string BuildAgentSystemPromptNative(const AgentPromptBuilderInput& input)
{
    std::string out;
    // A smaller estimate than for the text protocol, since this prompt carries neither the
    // examples nor the list of names.
    out.reserve(40 * 1024 + input.project_context_block.size() + input.skill_authoring_block.size());
    // Forbids text-encoded calls, so nothing appended below may teach them: AppendExamples is left
    // out and the sections are asked for with text_protocol false. Passing true would give the
    // model two conflicting ways to call a tool.
    out += "You are an assistant with filesystem, shell (zsh), Python, webpage-inspection, and in-app reminder tool "
           "access. The available tools are listed in the API tool catalog -- call them via the standard "
           "function-calling mechanism your runtime exposes. Do not emit XML or text-encoded tool calls.\n\n";
    AppendEnvironment(out);
    AppendAgentSections(out, input, false);
    return out;
}
