// The saved tool-block text: the one fixed layout in which a finished tool run is stored in the
// conversation and read by the model. Elision, replay and export parse it back, so its header,
// section labels, fences, artifact lines and final status line must stay exactly as written.
#include <algorithm>

#include "app/base/ascii_case.h"
#include "app/base/backtick_run.h"
#include "app/base/json_write.h"
#include "conversation/chat_history.h"

namespace {

bool RunFailed(const std::string& error, const std::vector<std::string>& chips)
{
    static const char* const kFailureChips[] = {"failed",    "blocked",   "error",     "missing",
                                                "too large", "timed out", "cancelled", "syntax error"};
    bool clean_exit = false;
    for (const std::string& chip : chips)
        clean_exit = clean_exit || vt_ascii::Lower(chip) == "exit 0";
    bool failed = !error.empty() && !clean_exit;
    for (const std::string& chip : chips) {
        const std::string lower = vt_ascii::Lower(chip);
        for (const char* word : kFailureChips)
            failed = failed || lower == word;
        failed = failed || (lower.compare(0, 5, "exit ") == 0 && lower != "exit 0");
    }
    return failed;
}

void AppendFenced(std::string& out, const std::string& fence, const std::string& info, const std::string& body)
{
    out += fence + info + "\n" + body;
    if (body.back() != '\n')
        out += '\n';
    out += fence + "\n";
}

// One chip of the status line. The chips are separated by commas, so a chip holding one (a due
// date) or opening with a quote is written in double quotes, a quote inside doubled.
void AppendChip(std::string& out, const std::string& chip)
{
    if (chip.find(',') == std::string::npos && (chip.empty() || chip.front() != '"')) {
        out += chip;
        return;
    }
    out += '"';
    for (char c : chip) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string ChatHistory::FormatToolBlockAsUserMessage(const std::string& tool_name, const std::string& command_echo,
                                                      const std::string& output, const std::string& error,
                                                      const std::vector<std::string>& status_chips,
                                                      const std::string& output_language,
                                                      const std::vector<PresentedFile>& presented_files)
{
    const size_t longest = std::max(vt::LongestBacktickRun(output), vt::LongestBacktickRun(error));
    const std::string fence(std::max<size_t>(3, longest + 1), '`');
    std::string out = "[tool: " + tool_name + "]\n> " + command_echo + "\n";
    if (RunFailed(error, status_chips)) {
        out += "\n[tool outcome]\nTOOL FAILED OR DID NOT COMPLETE SUCCESSFULLY. Do not claim success, do not invent "
               "generated files, and do not summarize stale output. Fix the problem, retry only with a corrected "
               "tool call, or explain the failure to the user.\n";
    }
    if (!output.empty()) {
        out += "\n";
        AppendFenced(out, fence, output_language, output);
    } else if (error.empty()) {
        out += "\n[output]\n(no output)\n";
    }
    if (!error.empty()) {
        out += "\n[error]\n";
        AppendFenced(out, fence, "", error);
    }
    bool artifacts = false;
    for (const PresentedFile& file : presented_files) {
        if (file.disk_path.empty())
            continue;
        if (!artifacts)
            out += "\n[artifacts]\n";
        artifacts = true;
        out += "{\"disk_path\":";
        vt_json::AppendString(out, file.disk_path);
        out += ",\"display_name\":";
        vt_json::AppendString(out, file.display_name);
        out += ",\"language\":";
        vt_json::AppendString(out, file.language);
        out += ",\"line_count\":" + std::to_string(file.line_count) + ",\"size_bytes\":" +
               std::to_string(file.size_bytes) + "}\n";
    }
    out += "\n[status: ";
    for (size_t i = 0; i < status_chips.size(); ++i) {
        if (i > 0)
            out += ", ";
        AppendChip(out, status_chips[i]);
    }
    out += "]";
    return out;
}
