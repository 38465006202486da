/*
 * Appends pieces of a Markdown export to a string owned by the caller. ExportAppendToolBlock
 * combines the others: a heading, a quoted summary line, foldable sections for a long command,
 * output and error, then the file list. The caller passes the same lastHeading to successive
 * calls, which keeps consecutive pieces of one speaker under one heading. Code delimiters are
 * sized from the text they enclose, so backticks in it cannot close them early.
 */
#include "conversations/export_markdown.h"

#include <algorithm>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/backtick_run.h"
#include "app/base/utf8_scrub.h"
#include "server/server_manager.h"

namespace {

constexpr size_t kMaxExportLines = 400;
// Commands above this size are previewed in 100 bytes; one of 110 bytes on a single line is still
// shown whole.
constexpr size_t kShortCommandBytes = 120;
constexpr size_t kCommandPreviewBytes = 100;

// "shell_run" -> "Shell Run": underscores become spaces, each word starts upper-case.
std::string HeaderTitle(const std::string& title)
{
    std::string out = title;
    std::replace(out.begin(), out.end(), '_', ' ');
    for (size_t i = 0; i < out.size(); ++i) {
        if (i == 0 || out[i - 1] == ' ')
            out[i] = vt_ascii::Upper(out[i]);
    }
    return out;
}

// The first line of a long command, cut to at most 100 bytes before a character that would cross
// the limit, trailing spaces removed, with " …" after it.
std::string CommandPreview(const std::string& command)
{
    std::string line = command.substr(0, command.find('\n'));
    line.resize(vt_utf8::CharBoundaryPrefix(line, kCommandPreviewBytes));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + " \xE2\x80\xA6";
}

// A clean exit whose error text is only what the program wrote to stderr.
bool ErrorIsStderr(const std::vector<std::string>& chips)
{
    bool cleanExit = false;
    for (const std::string& chip : chips) {
        // Must precede the prefix test below, which "exit 0" would also match. The loop goes on
        // afterwards, because a later chip such as "timed out" still makes the error a real one.
        if (chip == "exit 0") {
            cleanExit = true;
            continue;
        }
        if (chip == "blocked" || chip == "cancelled" || chip == "timed out" || chip == "error" ||
            chip.compare(0, 5, "exit ") == 0)
            return false;
    }
    return cleanExit;
}

}  // namespace

void ExportAppendAssistantHeading(std::string& out, std::string& lastHeading, const std::string& modelId)
{
    const std::string name = modelId.empty() ? std::string("Assistant") : ServerManager::ModelDisplayName(modelId);
    // Compares display names, not model ids, so two ids shown under one name share a heading.
    if (name == lastHeading)
        return;
    out += "## " + name + "\n\n";
    lastHeading = name;
}

std::string ExportStripToolFooter(const std::string& text)
{
    static const std::string kFooter = "[workspace changes]";
    // The last marker at the start of a line counts, and the newline before it goes too: "done", a
    // newline and the footer leave "done".
    const size_t at = text.rfind("\n" + kFooter);
    if (at != std::string::npos)
        return text.substr(0, at);
    // A text that begins with the footer has no newline before it, so the search above misses it.
    if (text.compare(0, kFooter.size(), kFooter) == 0)
        return {};
    return text;
}

std::string ExportInlineCode(std::string_view text)
{
    // One backtick more than the longest run inside: a run of two gives a delimiter of three.
    const std::string delimiter(vt::LongestBacktickRun(text) + 1, '`');
    // A space keeps a backtick at either end from merging with the delimiter; Markdown strips one
    // space from each side again.
    const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
    const std::string padding = pad ? " " : "";
    return delimiter + padding + std::string(text) + padding + delimiter;
}

void ExportAppendCollapsible(std::string& out, const std::string& summary, const std::string& body,
                             const std::string& language)
{
    size_t count = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
    // A last line without a newline counts too, so "a", newline, "b" is 2 lines with or without a
    // closing newline.
    if (!body.empty() && body.back() != '\n')
        ++count;
    std::string kept = body;
    std::string note;
    // With 450 lines the loop stops after the 400th newline and the note reports 50. A count above
    // 400 guarantees at least 400 newlines, so find cannot fail here.
    if (count > kMaxExportLines) {
        size_t pos = 0;
        for (size_t n = 0; n < kMaxExportLines; ++n)
            pos = kept.find('\n', pos) + 1;
        kept.resize(pos);
        note = "\n_\xE2\x80\xA6 " + std::to_string(count - kMaxExportLines) + " more lines not included in this export._\n";
    }
    // The closing fence brings its own newline. The count in the summary was taken earlier and
    // still includes blank lines removed here.
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r'))
        kept.pop_back();
    const std::string fence(std::max<size_t>(3, vt::LongestBacktickRun(kept) + 1), '`');
    out += "<details><summary>" + summary + " (" + std::to_string(count) + (count == 1 ? " line" : " lines") +
           ")</summary>\n\n";
    out += fence + language + "\n";
    out += kept;
    out += "\n" + fence + "\n";
    out += note;
    out += "\n</details>\n\n";
}

void ExportAppendToolBlock(std::string& out, std::string& lastHeading, const std::string& assistantModel,
                           const ToolBlock& block)
{
    ExportAppendAssistantHeading(out, lastHeading, assistantModel);
    const std::string output = ExportStripToolFooter(block.output);
    const std::string error = ExportStripToolFooter(block.error);
    const std::string& command = block.command_echo;
    const bool longCommand = command.size() > kShortCommandBytes || command.find('\n') != std::string::npos;

    out += "> **" + HeaderTitle(block.title) + "**";
    if (!command.empty())
        out += " \xE2\x80\x94 " + ExportInlineCode(longCommand ? CommandPreview(command) : command);
    if (!block.chips.empty()) {
        out += " \xC2\xB7 ";
        for (size_t i = 0; i < block.chips.size(); ++i)
            out += (i > 0 ? ", " : "") + block.chips[i];
    }
    out += "\n\n";

    // The quoted line held only a preview, so the full command follows here.
    if (longCommand)
        ExportAppendCollapsible(out, "Command", command, vt_ascii::Lower(block.title) == "shell" ? "sh" : "");
    // Trimming only decides whether there is anything to show; the output is exported with its own
    // whitespace.
    if (!TrimAsciiView(output).empty())
        ExportAppendCollapsible(out, "Output", output, block.output_language);
    if (!TrimAsciiView(error).empty())
        ExportAppendCollapsible(out, ErrorIsStderr(block.chips) ? "Stderr" : "Error", error, "");

    const std::vector<PresentedFile>& files = block.presented_files;
    // Up to three files stay visible as a plain list; from four on they are folded.
    const bool wrap = files.size() >= 4;
    if (wrap)
        out += "<details><summary>Files (" + std::to_string(files.size()) + ")</summary>\n\n";
    for (const PresentedFile& file : files)
        out += "- " + ExportInlineCode(file.disk_path) + "\n";
    if (wrap)
        out += "\n</details>\n";
    // The blank line ends the list or the folded section, so that what is appended next starts a
    // block of its own.
    if (!files.empty())
        out += "\n";
}
