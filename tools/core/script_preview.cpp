// What an approval card shows of code that will run: all of it when short, else its start and
// its end with a plain line about what lies between; and the modules it would load from its own
// folder, which run with it.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/ascii_trim.h"
#include "app/base/path_text.h"
#include "app/base/utf8_scrub.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"

namespace tool_approval {

namespace {

// Shown whole up to this size; longer code shows at most this much of its start and its end.
constexpr size_t kWholeBytes = 6000;
constexpr size_t kWholeLines = 150;
constexpr size_t kStartBytes = 2400;
constexpr size_t kStartLines = 40;
constexpr size_t kEndBytes = 1600;
constexpr size_t kEndLines = 30;

// 1-based number of the line that holds byte `at`.
size_t LineOf(std::string_view text, size_t at)
{
    size_t line = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i)
        line += text[i] == '\n';
    return line;
}

// Bytes of whole lines from the start, at most `bytes` and `lines` of them; when even the first
// line is longer, its first `bytes` (cut on a character boundary).
size_t StartCut(std::string_view text, size_t bytes, size_t lines)
{
    size_t end = 0;
    for (size_t n = 0; n < lines; ++n) {
        const size_t feed = text.find('\n', end);
        const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        if (next > bytes)
            break;
        end = next;
        if (next == text.size())
            break;
    }
    return end > 0 ? end : vt_utf8::CharBoundaryPrefix(text, bytes);
}

// Where the shown end begins: whole lines back from the end, at most `bytes` and `lines` of
// them, never before `floor`; when even the last line is longer, its last `bytes`.
size_t EndCut(std::string_view text, size_t bytes, size_t lines, size_t floor)
{
    size_t begin = text.size();
    // A last line without its line feed counts as a line too.
    size_t search = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    for (size_t n = 0; n < lines && begin > floor; ++n) {
        const size_t feed = search == 0 ? std::string_view::npos : text.rfind('\n', search - 1);
        const size_t start = feed == std::string_view::npos ? 0 : feed + 1;
        if (text.size() - start > bytes || start < floor)
            break;
        begin = start;
        search = feed == std::string_view::npos ? 0 : feed;
    }
    if (begin < text.size())
        return begin;
    size_t cut = std::max(floor, text.size() > bytes ? text.size() - bytes : 0);
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        ++cut;
    return cut;
}

bool IsIdentifier(std::string_view name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The names a statement brings from the script's own folder: the first part of each absolute
// module name, or for a relative import of this folder ("from . import a", "from .m import x")
// the module after the dot.
void ImportedNames(std::string_view statement, std::vector<std::string>& names)
{
    const std::string text = TrimAsciiWhitespace(statement);
    const auto words_after = [](std::string_view words, size_t at) { return TrimAsciiWhitespace(words.substr(at)); };
    const auto first_part = [](std::string_view dotted) {
        return std::string(dotted.substr(0, dotted.find('.')));
    };
    if (text.starts_with("import ") || text.starts_with("import\t")) {
        const std::string rest = words_after(text, 7);
        size_t from = 0;
        while (from <= rest.size()) {
            const size_t comma = std::min(rest.find(',', from), rest.size());
            std::string item = TrimAsciiWhitespace(std::string_view(rest).substr(from, comma - from));
            item = item.substr(0, item.find_first_of(" \t"));
            names.push_back(first_part(item));
            from = comma + 1;
        }
        return;
    }
    if (!text.starts_with("from ") && !text.starts_with("from\t"))
        return;
    const std::string rest = words_after(text, 5);
    const size_t space = rest.find_first_of(" \t");
    const std::string module = rest.substr(0, space);
    if (!module.starts_with('.')) {
        names.push_back(first_part(module));
        return;
    }
    if (module.size() > 1 && module[1] != '.') {
        names.push_back(first_part(std::string_view(module).substr(1)));
        return;
    }
    if (module != "." || space == std::string::npos)
        return;
    std::string items = words_after(rest, space);
    if (!items.starts_with("import"))
        return;
    for (char& c : items)
        if (c == '(' || c == ')')
            c = ' ';
    items = items.substr(6);
    size_t from = 0;
    while (from <= items.size()) {
        const size_t comma = std::min(items.find(',', from), items.size());
        std::string item = TrimAsciiWhitespace(std::string_view(items).substr(from, comma - from));
        names.push_back(item.substr(0, item.find_first_of(" \t")));
        from = comma + 1;
    }
}

}  // namespace

std::string ScriptPreviewText(std::string_view code)
{
    const size_t lines = CountTextLines(code);
    if (code.size() <= kWholeBytes && lines <= kWholeLines)
        return std::string(code);
    const size_t start = StartCut(code, kStartBytes, kStartLines);
    const size_t end = EndCut(code, kEndBytes, kEndLines, start);
    const size_t first_hidden = LineOf(code, start);
    const size_t last_hidden = LineOf(code, end > 0 ? end - 1 : 0);
    std::string out(code.substr(0, start));
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    out += "----- not shown: " + std::to_string(end - start) + " of " + std::to_string(code.size()) + " bytes, ";
    out += first_hidden == last_hidden ? "in line " + std::to_string(first_hidden)
                                       : "lines " + std::to_string(first_hidden) + " to " + std::to_string(last_hidden);
    out += " of " + std::to_string(lines) + " -----\n";
    out.append(code.substr(end));
    return out;
}

std::vector<std::string> ImportedModuleNames(std::string_view code)
{
    std::vector<std::string> names;
    size_t from = 0;
    while (from < code.size()) {
        const size_t feed = std::min(code.find('\n', from), code.size());
        std::string_view line = code.substr(from, feed - from);
        from = feed + 1;
        line = line.substr(0, line.find('#'));
        // Statements joined by semicolons each count.
        size_t part = 0;
        while (part <= line.size()) {
            const size_t semi = std::min(line.find(';', part), line.size());
            ImportedNames(line.substr(part, semi - part), names);
            part = semi + 1;
        }
    }
    std::vector<std::string> unique;
    for (std::string& name : names)
        if (IsIdentifier(name) && std::find(unique.begin(), unique.end(), name) == unique.end())
            unique.push_back(std::move(name));
    return unique;
}

std::vector<std::string> LocalModulesImported(std::string_view code, const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : ImportedModuleNames(code)) {
        struct stat st {};
        std::string shown;
        if (::stat(vt_path::Join(folder, name + ".py").c_str(), &st) == 0 && S_ISREG(st.st_mode))
            shown = name + ".py";
        else if (::stat(vt_path::Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            shown = name + "/";
        if (!shown.empty() && std::find(found.begin(), found.end(), shown) == found.end())
            found.push_back(shown);
    }
    return found;
}

std::string ShownCode(std::string_view lead, std::string_view code)
{
    const std::string shown = ScriptPreviewText(code);
    std::string out(lead);
    out += " (" + std::to_string(code.size()) + " bytes, " + std::to_string(CountTextLines(code)) + " lines). ";
    out += shown == code ? "All of it:\n" : "Its start and its end (all of it is in the file named above):\n";
    return out + shown + (shown.ends_with('\n') ? "\n" : "\n\n");
}

std::string LocalModulesLine(std::string_view code, const std::string& folder)
{
    const std::vector<std::string> modules = folder.empty() ? std::vector<std::string>{}
                                                            : LocalModulesImported(code, folder);
    if (modules.empty())
        return {};
    std::string line = "It also runs what it imports from its own folder (not shown here): ";
    for (size_t i = 0; i < modules.size(); ++i)
        line += (i ? ", " : "") + modules[i];
    return line + "\n\n";
}

std::string CreatedScriptContent(std::string_view args)
{
    const size_t feed = args.find('\n');
    std::string content(feed == std::string_view::npos ? std::string_view() : args.substr(feed + 1));
    if (!content.empty() && content.back() != '\n')
        content.push_back('\n');
    return content;
}

std::string ReadScriptForApproval(const std::string& path)
{
    return ReadCheckedFileStart(path, kScriptReadLimit + 1);
}

}  // namespace tool_approval
