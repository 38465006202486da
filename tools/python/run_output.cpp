#include "tools/python/run_output.h"

#include "app/base/atomic_file.h"
#include "server/server_manager.h"
#include "tools/python/created_files.h"
#include "tools/python/python_resources.h"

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

// Length of the well-formed sequence starting at `i`, or 0.
size_t ValidSequenceAt(const std::string& s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    }
    return len;
}

size_t CountLines(std::string_view text)
{
    if (text.empty())
        return 0;
    const size_t lf = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? lf : lf + 1;
}

}  // namespace

bool IsStrictUtf8(const std::string& text)
{
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        // Eight ASCII bytes at a time: most captured output is plain text.
        uint64_t word = 0;
        if (i + 8 <= size && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        const size_t n = ValidSequenceAt(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string NormalizeProcessOutputUtf8(const std::string& text)
{
    if (text.empty() || IsStrictUtf8(text))
        return text;
    size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
        --last;
    const unsigned char lead = static_cast<unsigned char>(text[last]);
    const size_t have = text.size() - last;
    const bool cut = (lead >= 0xC2 && lead <= 0xDF && have < 2) || (lead >= 0xE0 && lead <= 0xEF && have < 3) ||
                     (lead >= 0xF0 && lead <= 0xF4 && have < 4);
    const std::string work = cut ? text.substr(0, last) : text;
    if (cut && IsStrictUtf8(work))
        return work;
    std::string out;
    out.reserve(work.size() + 16);
    for (size_t i = 0; i < work.size();) {
        const size_t n = ValidSequenceAt(work, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(work, i, n);
            i += n;
        }
    }
    return out;
}

bool JsonStringField(const std::string& json, const std::string& key, std::string& value)
{
    const size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return false;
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

std::string Basename(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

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
    while (!stem.empty() && (stem.back() == '.' || stem.back() == '_'))
        stem.pop_back();
    return stem.empty() ? fallback : stem;
}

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
        wxLogNull quiet;
        wxFileName::Mkdir(wxString::FromUTF8(folder), 0777, wxPATH_MKDIR_FULL);
    }
    std::string content = stream;
    if (capped) {
        if (content.back() != '\n')
            content += '\n';
        content += "\n[Vantorell output capture cap reached; additional output was discarded.]\n";
    }
    const std::string file_stem = SafeOutputStemForTool(stem + "_" + label, "tool_output");
    // The name is claimed by an exclusive create, so a file that appeared meanwhile is never
    // overwritten; a partial file from a failed write is removed.
    std::string path;
    for (int n = 1; n <= 1000 && path.empty(); ++n) {
        const std::string candidate =
            JoinPath(folder, n == 1 ? file_stem + ".txt" : file_stem + "_" + std::to_string(n) + ".txt");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        const int write_err = vt::WriteAll(fd, content);
        const int close_err = ::close(fd);
        if (write_err != 0 || close_err != 0) {
            ::unlink(candidate.c_str());
            return;
        }
        path = candidate;
    }
    if (path.empty())
        return;
    PresentedFile card;
    card.display_name = Basename(path);
    card.language = "text";
    card.disk_path = path;
    card.size_bytes = FileSizeBytes(path);
    card.line_count = static_cast<int32_t>(CountLines(content));
    result.artifacts.push_back(std::move(card));

    std::vector<std::string_view> lines;
    std::string_view rest(stream);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        rest.remove_prefix(lf + 1);
    }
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
    if (!IsOversizedPythonStream(result.stdout_text) && !IsOversizedPythonStream(result.stderr_text))
        return;
    const std::string stem =
        SafeOutputStemForTool(result.command.empty() ? "python_run_output" : result.command, "python_run_output");
    ExternalizeOnePythonStream(result, result.stdout_text, cwd, stem, "stdout", result.truncated);
    ExternalizeOnePythonStream(result, result.stderr_text, cwd, stem, "stderr", result.truncated);
}
