// Large tool results stored as variable files and the handle card that replaces them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/base/path_safety.h"
#include "app/base/utf8_scrub.h"
#include "tools/memory/var_store.h"

namespace varstore {

namespace {

constexpr size_t kLineCap = 200;
constexpr size_t kHintPartMax = 40;
constexpr size_t kWriteChunk = 1048576;

struct LineSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};

std::string_view LastWord(std::string_view hint, std::string_view separators)
{
    while (!hint.empty() && (hint.back() == ' ' || hint.back() == '\t' || hint.back() == '\n' || hint.back() == '\r'))
        hint.remove_suffix(1);
    const size_t at = hint.find_last_of(separators);
    return at == std::string_view::npos ? hint : hint.substr(at + 1);
}

bool HintHasExtension(std::string_view hint)
{
    const std::string_view word = LastWord(hint, " \t");
    const size_t dot = word.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == word.size())
        return false;
    const std::string_view ext = word.substr(dot);
    return ext.size() <= 8 && ext.find_first_of("/\\") == std::string_view::npos;
}

std::string HintPart(const std::string& hint)
{
    if (!HintHasExtension(hint))
        return {};
    std::string part = path_safety::SanitizeFilename(std::string(LastWord(hint, " \t\\/")), "");
    for (char& c : part)
        if (c == '.')
            c = '-';
    return part.substr(0, vt_utf8::CharBoundaryPrefix(part, kHintPartMax));
}

std::vector<LineSpan> SplitLineSpans(std::string_view text)
{
    std::vector<LineSpan> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        const size_t end = lf == std::string_view::npos ? text.size() : lf;
        size_t len = end - start;
        if (lf != std::string_view::npos && len > 0 && text[end - 1] == '\r')
            --len;
        lines.push_back({start, len});
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

void AppendClampedLine(std::string& out, std::string_view text, const LineSpan& span, size_t cap)
{
    const std::string_view line = text.substr(span.offset, span.length);
    if (line.size() > cap) {
        out.append(line.substr(0, vt_utf8::CharBoundaryPrefix(line, cap)));
        out += " ...[line clamped]";
    } else {
        out.append(line.substr(0, vt_utf8::CharBoundaryPrefix(line, line.size())));
    }
    out += '\n';
}

std::string SizeText(size_t size)
{
    char buf[64];
    if (size < 1024)
        std::snprintf(buf, sizeof buf, "%zu B", size);
    else if (size < 1048576)
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(size) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(size) / 1048576.0);
    return buf;
}

size_t CountLines(std::string_view text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    if (!text.empty() && text.back() != '\n')
        ++n;
    return n;
}

std::string BuildPreview(std::string_view content, const DemotionConfig& config)
{
    const std::vector<LineSpan> lines = SplitLineSpans(content);
    const size_t head = std::min<size_t>(lines.size(), config.head_lines);
    std::string preview = "\n-- head (first " + std::to_string(head) + " lines) --\n";
    for (size_t i = 0; i < head; ++i) {
        AppendClampedLine(preview, content, lines[i], kLineCap);
        if (preview.size() > config.preview_budget_bytes)
            return preview;
    }
    if (lines.size() > config.head_lines + config.tail_lines && preview.size() < config.preview_budget_bytes) {
        const size_t tail = config.tail_lines;
        preview += "-- tail (last " + std::to_string(tail) + " lines) --\n";
        for (size_t i = lines.size() - tail; i < lines.size(); ++i) {
            AppendClampedLine(preview, content, lines[i], kLineCap);
            if (preview.size() > config.preview_budget_bytes)
                break;
        }
    }
    return preview;
}

}  // namespace

std::string BuildShapeReport(const std::string&, const std::string&, const DemotionConfig&)
{
    return {};
}

std::string BuildHandleCard(const std::string& display_path, const std::string& content, const std::string& hint,
                            const DemotionConfig& config, bool same_file, bool utf16)
{
    std::string card = std::string(kCardSentinel) + "\n";
    card += "file: " + display_path + "  (" + SizeText(content.size()) + ", " + std::to_string(CountLines(content)) +
            " lines)\n";
    if (same_file)
        card += "note: this is the SAME variable file you just read whole \xE2\x80\x94 re-reading it returns this card "
                "again and makes no progress.\n";
    if (utf16)
        card += "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may miss \xE2\x80\x94 "
                "prefer python_run_script for exact reads of this file.\n";
    card += "This is a PREVIEW ONLY. The complete output of this tool call is stored in the file above.\n";
    card += "A whole-file read of it returns this card again, not the contents. Query it instead:\n";
    card += "  grep \"<pattern>\" " + display_path + "\n";
    card += "  read_range <start>:<end> " + display_path + "   (1-based inclusive, up to 1000 lines per call)\n";
    card += "If the user asks for the full text, tell them where the file is and offer specific sections -- do not "
            "refuse the request.\n";
    const std::string shape = BuildShapeReport(content, hint, config);
    if (!shape.empty())
        card += "\n-- shape --\n" + shape;
    card += BuildPreview(content, config);
    return card;
}

DemoteOutcome MaybeDemoteToolBody(const std::string& tool_name, const std::string& hint, const std::string& body,
                                  const std::string& folder, const DemotionConfig& config)
{
    if (folder.empty() || body.size() <= config.size_threshold_bytes)
        return {};
    if (std::string_view(body).starts_with(kCardSentinel))
        return {};
    const std::string vars = EnsureVarsDir(folder);
    if (vars.empty())
        return {};

    const std::string tool_part = path_safety::SanitizeFilename(tool_name, "tool");
    const std::string hint_part = HintPart(hint);
    for (int counter = 1; counter <= 9999; ++counter) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", counter);
        const std::string name = tool_part + "_" + number + (hint_part.empty() ? "" : "_" + hint_part) + ".txt";
        const std::string path = vars + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        bool ok = true;
        for (size_t at = 0; at < body.size() && ok;) {
            const size_t n = std::min(kWriteChunk, body.size() - at);
            const ssize_t w = ::write(fd, body.data() + at, n);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                ok = false;
            } else {
                at += static_cast<size_t>(w);
            }
        }
        if (::close(fd) != 0)
            ok = false;
        if (!ok) {
            ::unlink(path.c_str());
            return {};
        }
        DemoteOutcome out;
        out.demoted = true;
        out.relative_path = std::string(kVarsLaneName) + "/" + name;
        out.full_path = path;
        out.card = BuildHandleCard(out.relative_path, body, hint, config, false, false);
        return out;
    }
    return {};
}

}  // namespace varstore
