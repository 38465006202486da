/*
 * Cleans captured process output, picks string fields out of JSON text, and moves oversized
 * streams into files. ApplyOversizedOutputRule derives a file stem from the command and passes
 * stdout, then stderr, to ExternalizeOnePythonStream. That function writes the full text under an
 * unused name, adds a file card to the result, and only then replaces the stream with a preview.
 * If saving fails at any step, the stream stays as it was and no card is added.
 */
#include "tools/python/run_output.h"

#include "app/base/atomic_file.h"
#include "app/base/text_lines.h"
#include "app/base/utf8_scrub.h"
#include "server/server_manager.h"
#include "tools/python/created_files.h"
#include "tools/python/python_resources.h"
#include "app/base/path_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

constexpr size_t kMaxInlineBytes = 16384;
constexpr size_t kMaxInlineLines = 120;

// A last line without a newline still counts: "a\nb" and "a\nb\n" both give 2.
size_t CountLines(std::string_view text)
{
    if (text.empty())
        return 0;
    const size_t lf = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? lf : lf + 1;
}

}  // namespace

std::string NormalizeProcessOutputUtf8(const std::string& text)
{
    // The cut comes before the scrub; the other way round, a character split at the end of the
    // capture would turn into U+FFFD instead of being dropped.
    return vt_utf8::Scrub(std::string_view(text).substr(0, vt_utf8::CompletePrefix(text)));
}

// Relies on the key's value being a string, because it takes the next quoted text after the colon.
// The text is collected separately, so `value` is unchanged when the closing quote is missing.
bool JsonStringField(const std::string& json, const std::string& key, std::string& value)
{
    const size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return false;
    // The 2 covers the quotes around the key, so the search for the colon starts just past the
    // closing one.
    const size_t colon = json.find(':', at + key.size() + 2);
    if (colon == std::string::npos)
        return false;
    const size_t quote = json.find('"', colon + 1);
    if (quote == std::string::npos)
        return false;
    std::string text;
    for (size_t i = quote + 1; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            value = std::move(text);
            return true;
        }
        if (c == '\\' && i + 1 < json.size()) {
            const char e = json[++i];
            switch (e) {
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            default: text += e; break;
            }
            continue;
        }
        text += c;
    }
    return false;
}

// Letters are lowered, blanks and path separators become a single underscore, and other characters
// are dropped: "Report (Final).py" gives "report_final.py".
std::string SafeOutputStemForTool(const std::string& text, const std::string& fallback)
{
    std::string stem;
    for (char c : text) {
        if (stem.size() >= 48)
            break;
        if (c >= 'A' && c <= 'Z')
            stem += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')
            stem += c;
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '/' || c == ':' ||
                 c == '\\' || c == '|') {
            if (!stem.empty() && stem.back() != '_')
                stem += '_';
        }
    }
    // Trailing dots and underscores go, so that an added ".txt" or "_2" does not follow a stray
    // separator.
    while (!stem.empty() && (stem.back() == '.' || stem.back() == '_'))
        stem.pop_back();
    return stem.empty() ? fallback : stem;
}

// Both limits are inclusive: 16384 bytes or 120 lines still stay inline, one more of either does
// not.
bool IsOversizedPythonStream(const std::string& text)
{
    return text.size() > kMaxInlineBytes || CountLines(text) > kMaxInlineLines;
}

void ExternalizeOnePythonStream(PythonRunResult& result, std::string& stream, const std::string& cwd,
                                const std::string& stem, const std::string& label, bool capped)
{
    if (stream.empty() || !IsOversizedPythonStream(stream))
        return;
    const std::string folder = ServerManager::ConversationLaneDirForCwd(cwd, "ToolOutputs");
    {
        // Silences wxWidgets' own error reporting for this block only. The result of Mkdir is not
        // checked, since a missing folder makes the open below fail.
        wxLogNull quiet;
        wxFileName::Mkdir(wxString::FromUTF8(folder), 0777, wxPATH_MKDIR_FULL);
    }
    std::string content = stream;
    if (capped) {
        if (content.back() != '\n')
            content += '\n';
        content += "\n[Vantorell output capture cap reached; additional output was discarded.]\n";
    }
    // The 48-byte limit applies to the stem and the label together.
    const std::string file_stem = SafeOutputStemForTool(stem + "_" + label, "tool_output");
    // The name is claimed by an exclusive create, so a file that appeared meanwhile is never
    // overwritten; a partial file from a failed write is removed.
    std::string path;
    for (int n = 1; n <= 1000 && path.empty(); ++n) {
        const std::string candidate =
            vt_path::Join(folder, n == 1 ? file_stem + ".txt" : file_stem + "_" + std::to_string(n) + ".txt");
        // O_CLOEXEC keeps the descriptor out of programs that other threads may start while the
        // file is being written.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another number; any other error ends the attempt and
            // leaves the stream inline.
            if (errno == EEXIST)
                continue;
            return;
        }
        const int write_err = vt::WriteAll(fd, content);
        const int close_err = ::close(fd);
        // A failed close counts as a failed write, because some file systems report write errors
        // only then.
        if (write_err != 0 || close_err != 0) {
            ::unlink(candidate.c_str());
            return;
        }
        path = candidate;
    }
    if (path.empty())
        return;
    PresentedFile card;
    card.display_name = vt_path::FileName(path);
    card.language = "text";
    card.disk_path = path;
    card.size_bytes = FileSizeBytes(path);
    card.line_count = static_cast<int32_t>(CountLines(content));
    result.artifacts.push_back(std::move(card));

    // These views point into `stream`, so it must not change until the preview is complete; that
    // is why the preview is built separately and moved in last.
    std::vector<std::string_view> lines;
    vt_lines::ForEachLine(stream, [&](std::string_view line) { lines.push_back(line); });
    const size_t n = lines.size();
    std::string preview = "Large output saved to " + path + ".\nShowing preview of " + std::to_string(n) +
                          " captured line" + (n == 1 ? "" : "s") + "." +
                          (capped ? " Output hit the capture cap; the saved file contains the captured portion." : "") +
                          "\n\n";
    auto add = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            preview.append(lines[i]);
            preview += '\n';
        }
    };
    // The preview keeps 80 lines from the start and 30 from the end, 110 in all, so 111 is the
    // first count with something to omit. With 200 lines, 90 are left out.
    if (n >= 111) {
        add(0, 80);
        preview += "\n[... " + std::to_string(n - 110) + " lines omitted; open " + path +
                   " for full captured output ...]\n\n";
        add(n - 30, n);
    } else {
        add(0, n);
    }
    stream = std::move(preview);
}

void ApplyOversizedOutputRule(PythonRunResult& result, const std::string& cwd)
{
    // Returns before building a stem, as most of the work is needed only when at least one stream
    // is too large.
    if (!IsOversizedPythonStream(result.stdout_text) && !IsOversizedPythonStream(result.stderr_text))
        return;
    const std::string stem =
        SafeOutputStemForTool(result.command.empty() ? "python_run_output" : result.command, "python_run_output");
    ExternalizeOnePythonStream(result, result.stdout_text, cwd, stem, "stdout", result.truncated);
    ExternalizeOnePythonStream(result, result.stderr_text, cwd, stem, "stderr", result.truncated);
}
