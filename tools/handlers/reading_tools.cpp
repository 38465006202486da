// The read, read_head, read_range, ls, hash and grep tools: argument grammars, validators and
// handlers. The reading itself belongs to the file tools' bodies; grep only starts the search.
#include "tools/handlers/reading_tools.h"

#include <array>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "projects/project_manager.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_icons.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/hash.h"
#include "tools/files/ls.h"
#include "tools/files/read.h"
#include "tools/files/read_head.h"

namespace {

using tool_handlers::MakeCommandEcho;
using tool_handlers::PreFill;
using tool_handlers::TakeBody;
using tool_handlers::ResolveProjectFileArgForSinglePathTool;
using tool_handlers::WholeTextPath;

using namespace tool_icons;

// Turns the argument text of six tools into a path plus options, checks it, and runs the tool.
// ReadingToolEntryPoints ties each tool name to a validator, a handler and a function that lists
// the paths a call names. These three parse the same text separately but through shared helpers,
// so a change to a grammar reaches all of them together. Five handlers finish their work before
// returning; the grep handler instead returns kAsync once the executor has accepted the search.
// Errors travel as text in the result or in an error argument.
constexpr uint64_t kGrepMaxContext = 50;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A run of ASCII digits as an unsigned 64-bit number; false when empty, not all digits, or too big.
bool ParseDigits(std::string_view text, uint64_t& value)
{
    // An empty run would otherwise skip the loop and pass as 0. The grep parser relies on this to
    // refuse "-C" with no number after it.
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication because unsigned overflow wraps silently. With
        // value 1844674407370955161, digit 5 still fits and gives UINT64_MAX, while digit 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// A read_head line count, clamped to 1..500.
bool HeadCount(std::string_view text, uint64_t& lines)
{
    uint64_t value = 0;
    // On failure lines keeps its old value, so a caller can try another reading of the text
    // without restoring it.
    if (!ParseDigits(TrimAsciiView(text), value))
        return false;
    // Out-of-range counts are adjusted, not refused: 0 becomes 1 and 2024 becomes 500. Only a
    // number too big for 64 bits fails, in ParseDigits.
    lines = value < 1 ? 1 : (value > 500 ? 500 : value);
    return true;
}

// ---- read ----

bool ValRead(const std::string& args, std::string& error)
{
    if (!TrimAsciiView(args).empty())
        return true;
    error = "read requires a non-empty file path in args";
    return false;
}

DispatchOutcome DoRead(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "read", "Read");
    ToolInvocationResult& r = o.result;
    r.icon = kPage;
    const std::string path = ResolveProjectFileArgForSinglePathTool(inv.args, ctx);
    r.command_echo = MakeCommandEcho(inv.name, path);
    ReadResult body = ReadFile(path, ctx);
    // Both fields must be copied before the next call, because body is moved into TakeBody.
    r.inline_limit_bytes = body.inline_threshold;
    r.output_is_whole_file = body.body_is_whole_file;
    TakeBody(std::move(body), r);
    return o;
}

// ---- read_head ----

bool ValReadHead(const std::string& args, std::string& error)
{
    std::string path;
    uint64_t lines = 0;
    // A null context keeps the parse away from the disk. "2024 report.txt" is then taken as a
    // count and "report.txt", which is enough here since only an empty path is refused, as with a
    // bare "--head".
    tool_handlers::ParseReadHeadArgs(args, path, lines, nullptr);
    if (!TrimAsciiView(path).empty())
        return true;
    error = "read_head requires a file path, optionally preceded by a line count";
    return false;
}

// The file read_head reads, and its line count.
std::string ReadHeadTarget(const std::string& args, const ToolContext& ctx, uint64_t& lines)
{
    std::string parsed;
    tool_handlers::ParseReadHeadArgs(args, parsed, lines, &ctx);
    return ResolveProjectFileArgForSinglePathTool(parsed, ctx);
}

// Goes through ReadHeadTarget like the handler, so the path listed is the one that will be read.
// The count is parsed only because the grammar needs it.
std::vector<std::string> ReadHeadPaths(const std::string& args, const ToolContext& ctx)
{
    uint64_t lines = 0;
    return {ReadHeadTarget(args, ctx, lines)};
}

DispatchOutcome DoReadHead(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "read_head", "Read Head");
    ToolInvocationResult& r = o.result;
    r.icon = kPage;
    uint64_t lines = 40;
    const std::string path = ReadHeadTarget(inv.args, ctx, lines);
    // Echoes the values in effect, not the typed text: a count of 9000 shows as 500, an omitted
    // one as 40, and the path is the resolved one.
    r.command_echo = "/read_head " + std::to_string(lines) + " " + path;
    TakeBody(ReadFileHead(path, ctx, lines), r);
    return o;
}

// ---- read_range ----

constexpr std::string_view kReadRangeUsage =
    "read_range requires \"START:END[,START:END...] <file path>\" (1-based inclusive ranges first, then the path; "
    "e.g. read_range 4990:5010,7990:8010 Vars/read_0001.txt)";

bool ValReadRange(const std::string& args, std::string& error)
{
    std::string path;
    std::vector<ReadLineRange> ranges;
    std::string parse_error;
    if (!tool_handlers::ParseReadRangesArgs(args, path, ranges, parse_error)) {
        // The parser's specific message comes first and the usage text after it, so the caller
        // sees both what was wrong and the right form.
        error = parse_error.empty() ? std::string(kReadRangeUsage) : parse_error + " " + std::string(kReadRangeUsage);
        return false;
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The parser accepts "20:10", since it checks each number alone; the order of the two ends
        // is checked here. Equal ends are fine and mean one line. The message counts ranges from
        // 1.
        if (ranges[i].last < ranges[i].first) {
            error = "read_range END must be >= START in range " + std::to_string(i + 1);
            return false;
        }
    }
    return true;
}

// A failed parse gives an empty list, because path may be unset or belong to a call that will not
// run.
std::vector<std::string> ReadRangePaths(const std::string& args, const ToolContext& ctx)
{
    std::string parsed;
    std::vector<ReadLineRange> ranges;
    std::string error;
    if (!tool_handlers::ParseReadRangesArgs(args, parsed, ranges, error))
        return {};
    return {ResolveProjectFileArgForSinglePathTool(parsed, ctx)};
}

DispatchOutcome DoReadRange(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "read_range", "Read Range");
    ToolInvocationResult& r = o.result;
    r.icon = kPage;
    std::string parsed;
    std::vector<ReadLineRange> ranges;
    std::string error;
    // The handler parses again because the validator hands over only a yes or no, not the ranges
    // it found.
    if (!tool_handlers::ParseReadRangesArgs(inv.args, parsed, ranges, error)) {
        r.command_echo = MakeCommandEcho("read_range", tool_handlers::BeforeLineBreak(TrimAsciiWhitespace(inv.args)));
        r.chips = {"failed"};
        r.error = error.empty() ? "read_range could not parse its arguments." : error;
        return o;
    }
    const std::string path = ResolveProjectFileArgForSinglePathTool(parsed, ctx);
    std::string echo = "/read_range ";
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0)
            echo += ",";
        // The echo is rebuilt from the parsed numbers, so "@5-7,9:12" is shown in one uniform form
        // as "5:7,9:12".
        echo += std::to_string(ranges[i].first) + ":" + std::to_string(ranges[i].last);
    }
    r.command_echo = echo + " " + path;
    ReadResult body = ReadFileRanges(path, ctx, ranges);
    // Read before body is moved away. Unlike DoRead, this handler does not set
    // output_is_whole_file.
    r.inline_limit_bytes = body.inline_threshold;
    TakeBody(std::move(body), r);
    return o;
}

// ---- ls ----

bool ValLs(const std::string& args, std::string& error)
{
    std::string_view t = TrimAsciiView(args);
    // Blank arguments are valid for ls, and LsTarget passes them on unchanged.
    if (t.empty())
        return true;
    // Line breaks are tested before the character loop, which would also refuse them as control
    // characters but with the message about wildcards.
    if (t.find_first_of("\r\n") != std::string_view::npos) {
        error = "ls accepts one directory path only; multiline commands are not valid. Use the shell tool for shell "
                "commands. No directory lookup was performed.";
        return false;
    }
    // Strips one matching pair of quotes, so a quoted path with spaces passes. A double quote left
    // over after this is refused by the loop, while an apostrophe inside a name is allowed.
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    for (char c : t) {
        // The cast matters where char is signed: bytes of UTF-8 names above 0x7F would be negative
        // there and count as control characters.
        if (c == '"' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' ||
            static_cast<unsigned char>(c) < 0x20) {
            error = "ls accepts one directory path only; wildcards, pipelines, redirection, and shell commands are "
                    "not valid. Use the shell tool for shell commands. No directory lookup was performed.";
            return false;
        }
    }
    return true;
}

// One set of interchangeable names for a place the user can list. The array has a fixed size, so
// rows with fewer than six names end in empty views, which RowHas must skip.
struct LsKeyRow {
    std::array<std::string_view, 6> keys;
    // Empty for the Skills folder; "sources" and "workflows" for the store's own paths.
    std::string_view target;
};

// Kept apart from the project rows because it is looked up even when no project is open.
constexpr LsKeyRow kLsSkillsRow{{"skill", "skills", "global skill", "global skills", "vantorell skills"}, ""};
// Keys must be lower case and use forward slashes, since LsTarget converts the typed text to that
// form before an exact comparison. A key with a capital or a backslash would not match.
constexpr LsKeyRow kLsProjectRows[] = {
    {{"source", "sources", "project source", "project sources", "project/source", "project/sources"}, "sources"},
    {{"workflow", "workflows", "project workflow", "project workflows", "project/workflow", "project/workflows"},
     "workflows"},
    {{"input", "inputs", "project input", "project inputs", "project/input", "project/inputs"}, "Inputs"},
    {{"output", "outputs", "project output", "project outputs", "project/output", "project/outputs"}, "Outputs"},
    {{"notes", "project notes", "project/notes"}, "Notes"},
    {{"template", "templates", "project template", "project templates", "project/template", "project/templates"},
     "Templates"},
    {{"project.md", "project/project.md"}, "PROJECT.md"},
    {{"project.json", "project/project.json"}, "project.json"},
};

bool RowHas(const LsKeyRow& row, std::string_view key)
{
    for (std::string_view k : row.keys)
        if (!k.empty() && k == key)
            return true;
    return false;
}

// Tries the readings from most to least literal: an existing path, the Skills names, the project
// names, a known project-relative path, then the general resolver. Moving a step changes which
// folder wins when a name fits several.
std::string LsTarget(const std::string& args, const ToolContext& ctx)
{
    const std::string t = TrimAsciiWhitespace(args);
    // A real path beats an alias, so a folder called "notes" in the working directory is listed
    // instead of the project's Notes.
    if (t.empty() || tool_handlers::ExistingPathAsGivenOrCwdRelative(t, ctx))
        return args;
    // Only the lookup key is lowered and its slashes turned, so "Project\Sources" matches
    // "project/sources". The original t is kept for the path calls below, where case can matter.
    std::string key = vt_ascii::Lower(t);
    for (char& c : key)
        if (c == '\\')
            c = '/';
    if (RowHas(kLsSkillsRow, key))
        return ProjectManager::GetSkillsDir();
    // Without a project root the project names have nothing to point to and fall through to the
    // general resolver.
    if (!ctx.project_root.empty()) {
        for (const LsKeyRow& row : kLsProjectRows) {
            if (!RowHas(row, key))
                continue;
            // These two targets are markers, not folder names: ProjectManager supplies their
            // location. The other targets are joined to the root, so "inputs" under root "/p"
            // becomes "/p/Inputs".
            if (row.target == "sources")
                return ProjectManager::ProjectSourcesPath(ctx.project_root);
            if (row.target == "workflows")
                return ProjectManager::ProjectWorkflowsPath(ctx.project_root);
            return ctx.project_root + "/" + std::string(row.target);
        }
        if (tool_path_safety::IsKnownProjectRelativePath(t))
            return tool_path_safety::ResolveProjectAwareToolPath(t, ctx.cwd, ctx.project_root);
    }
    return ResolveProjectFileArgForSinglePathTool(args, ctx);
}

DispatchOutcome DoLs(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "ls", "List");
    ToolInvocationResult& r = o.result;
    r.icon = kFolder;
    const std::string target = LsTarget(inv.args, ctx);
    r.command_echo = MakeCommandEcho(inv.name, target);
    TakeBody(ListDirectory(target, ctx), r);
    return o;
}

// ---- hash ----

bool ValHash(const std::string& args, std::string& error)
{
    // Only the path is required. The optional second line is not checked here.
    if (!tool_hash::ParseArgs(args).path.empty())
        return true;
    error = "hash requires a file path (line 1); optional line 2 is an expected SHA-256 or a second file path to "
            "compare";
    return false;
}

// The file to digest, rewritten as a project or Skill reference.
std::string HashTarget(const tool_hash::Args& parsed, const ToolContext& ctx)
{
    return parsed.path.empty() ? std::string() : ResolveProjectFileArgForSinglePathTool(parsed.path, ctx);
}

// The file and the second text, which names a second file unless it is a digest.
std::vector<std::string> HashPaths(const std::string& args, const ToolContext& ctx)
{
    // The result has two entries even when no second line was given; the second is then empty. It
    // is returned as typed, while the first is resolved.
    const tool_hash::Args parsed = tool_hash::ParseArgs(args);
    return {HashTarget(parsed, ctx), parsed.second};
}

DispatchOutcome DoHash(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "hash", "Hash");
    ToolInvocationResult& r = o.result;
    r.icon = kKey;
    const tool_hash::Args parsed = tool_hash::ParseArgs(inv.args);
    const std::string path = HashTarget(parsed, ctx);
    r.command_echo = "/hash " + path;
    std::string body_args = path;
    if (!parsed.second.empty()) {
        r.command_echo += "  vs " + parsed.second;
        body_args += "\n" + parsed.second;
    }
    TakeBody(HashFile(body_args, ctx), r);
    return o;
}

// ---- grep ----

bool ValGrep(const std::string& args, std::string& error)
{
    // Uses the same parser and context limit as DoGrep, so arguments accepted here also parse
    // there.
    const tool_grep_args::ParsedGrepArgs parsed = tool_grep_args::Parse(args, kGrepMaxContext);
    if (parsed.error.empty())
        return true;
    error = parsed.error;
    return false;
}

// The file or folder searched; the working directory when the call names none.
std::string GrepTargetText(const tool_grep_args::ParsedGrepArgs& parsed, const ToolContext& ctx)
{
    return parsed.path.empty() ? ctx.cwd : ResolveProjectFileArgForSinglePathTool(parsed.path, ctx);
}

std::vector<std::string> GrepPaths(const std::string& args, const ToolContext& ctx)
{
    // A call that does not parse searches nothing, so it lists no path. One without a path lists
    // the working directory.
    const tool_grep_args::ParsedGrepArgs parsed = tool_grep_args::Parse(args, kGrepMaxContext);
    if (!parsed.error.empty())
        return {};
    return {GrepTargetText(parsed, ctx)};
}

// The echo before the arguments are parsed: the native context marker read back as "-C N".
std::string ProvisionalGrepEcho(const ToolInvocation& inv)
{
    std::string text = inv.args;
    constexpr std::string_view kMarker = "@context=";
    // Works on the raw text without the parser, so even a malformed call gets an echo.
    // "@context=2", a line break and "foo" become "-C 2 foo"; a count of 0 or none is dropped.
    if (text.starts_with(kMarker)) {
        const size_t feed = text.find('\n');
        const std::string count =
            feed == std::string::npos ? text.substr(kMarker.size()) : text.substr(kMarker.size(), feed - kMarker.size());
        text = feed == std::string::npos ? std::string() : text.substr(feed + 1);
        if (!count.empty() && count != "0")
            text = "-C " + count + "\n" + text;
    }
    // Makes the echo a single line, as the pattern and the path may stand on separate lines.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return MakeCommandEcho(inv.name, TrimAsciiWhitespace(text));
}

DispatchOutcome DoGrep(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    DispatchOutcome o;
    // Starts as kInvalid so that each early return below reports a failure without setting the
    // kind again. Only a successful Start changes it.
    o.kind = DispatchOutcome::kInvalid;
    ToolInvocationResult& r = o.result;
    r.tool_kind = "grep";
    r.raw_call = inv.raw;
    r.title = "Grep";
    r.command_echo = ProvisionalGrepEcho(inv);
    if (!deps.grep) {
        r.error = "Grep executor not available in this context.";
        return o;
    }
    const tool_grep_args::ParsedGrepArgs parsed = tool_grep_args::Parse(inv.args, kGrepMaxContext);
    if (!parsed.error.empty()) {
        r.error = parsed.error;
        return o;
    }
    const std::string target = GrepTargetText(parsed, ctx);
    std::string echo = "/grep ";
    // From here the echo is built from parsed values and replaces the provisional one. The path is
    // added only when the call named one, although the search then runs in the working directory.
    if (parsed.context_lines != 0)
        echo += "-C " + std::to_string(parsed.context_lines) + " ";
    echo += parsed.pattern;
    if (!parsed.path.empty())
        echo += " " + target;
    r.command_echo = echo;
    // The target is what the echo shows; the resolved form is what is tested on disk and searched.
    const std::string resolved = tool_path_safety::ResolveReadOnlyToolPath(target, ctx.cwd, ctx.project_root);
    if (resolved.empty()) {
        r.error = "Could not resolve path: " + target;
        return o;
    }
    // Tested before the start so that a missing path gets its own message instead of the one about
    // a running grep.
    if (!IsFile(resolved) && !IsDirectory(resolved)) {
        r.error = "Path not found: " + resolved;
        return o;
    }
    // The narrowing cast cannot lose anything, because Parse refuses a context above
    // kGrepMaxContext.
    if (!deps.grep->Start(parsed.pattern, resolved, echo, ctx, static_cast<int>(parsed.context_lines))) {
        r.error = "Could not start grep (already running?).";
        return o;
    }
    o.kind = DispatchOutcome::kAsync;
    return o;
}

}  // namespace

namespace tool_handlers {

// Tries a count on its own line, then "--head", then a leading count followed by a blank; whatever
// fits none of these is a path as a whole. Blank text leaves path empty and lines at 40, so
// callers must test the path.
void ParseReadHeadArgs(const std::string& text, std::string& path, uint64_t& lines, const ToolContext* context)
{
    path.clear();
    lines = 40;
    const std::string t = TrimAsciiWhitespace(text);
    if (t.empty())
        return;
    uint64_t n = 0;
    // The first line is taken as a count only if it is a number; otherwise the text goes on to the
    // other forms.
    if (const size_t feed = t.find('\n'); feed != std::string::npos && HeadCount(t.substr(0, feed), n)) {
        lines = n;
        path = TrimAsciiWhitespace(t.substr(feed + 1));
        return;
    }
    // "--head 20 a.txt" gives 20 lines of a.txt. In "--head a.txt", or when the first word is no
    // number, everything after the flag is the path and the count stays 40.
    if (vt_ascii::StartsWithNoCase(t, "--head")) {
        const std::string rest = TrimAsciiWhitespace(t.substr(6));
        const size_t blank = rest.find_first_of(" \t");
        if (blank != std::string::npos && HeadCount(rest.substr(0, blank), n)) {
            lines = n;
            path = TrimAsciiWhitespace(rest.substr(blank + 1));
        } else {
            path = rest;
        }
        return;
    }
    const size_t blank = t.find_first_of(" \t");
    // A lone word is a path even when it is all digits, so "40" names a file called 40.
    if (blank == std::string::npos || !HeadCount(t.substr(0, blank), n)) {
        path = t;
        return;
    }
    const std::string after = TrimAsciiWhitespace(t.substr(blank + 1));
    // Both tests are needed. If "2024 report.txt" exists and "report.txt" does not, the whole text
    // is the path. If both exist, the count reading wins and 2024 is clamped to 500 lines.
    if (context && ExistingPathAsGivenOrCwdRelative(t, *context) && !ExistingPathAsGivenOrCwdRelative(after, *context)) {
        path = t;
        return;
    }
    lines = n;
    path = after;
}

// Stores ranges only after every entry has passed, so a failure never leaves a partial list; path
// may already be set by then. Each number must be at least 1, but END below START is left for
// ValReadRange to refuse.
bool ParseReadRangesArgs(const std::string& text, std::string& path, std::vector<ReadLineRange>& ranges,
                         std::string& error)
{
    path.clear();
    ranges.clear();
    error.clear();
    const std::string t = TrimAsciiWhitespace(text);
    if (t.empty()) {
        error = "read_range received no arguments.";
        return false;
    }
    std::string ranges_text;
    // With a line break the ranges may contain blanks, as in "1:5, 9:12". On one line the first
    // blank ends the ranges, so everything after it, blanks included, is the path.
    if (const size_t feed = t.find('\n'); feed != std::string::npos) {
        ranges_text = TrimAsciiWhitespace(t.substr(0, feed));
        path = TrimAsciiWhitespace(t.substr(feed + 1));
    } else {
        const size_t blank = t.find_first_of(" \t");
        if (blank == std::string::npos) {
            error = "read_range needs a line range AND a path, but got only \"" + t + "\".";
            return false;
        }
        ranges_text = TrimAsciiWhitespace(t.substr(0, blank));
        path = TrimAsciiWhitespace(t.substr(blank + 1));
    }
    if (path.empty()) {
        error = "read_range is missing the file path after the range(s).";
        return false;
    }
    std::vector<ReadLineRange> parsed;
    size_t begin = 0;
    while (true) {
        const size_t comma = ranges_text.find(',', begin);
        std::string piece = TrimAsciiWhitespace(
            std::string_view(ranges_text).substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        // One leading "@" is tolerated on each entry, so "@5:9" reads as "5:9".
        if (!piece.empty() && piece.front() == '@')
            piece.erase(0, 1);
        if (piece.empty()) {
            error = "read_range has an empty range entry; remove the stray comma in \"" + ranges_text + "\".";
            return false;
        }
        // Splits at the first "-" or ":". "5:" and "-9" lack a side and stop here; "5:7:9" gets
        // through, but its second part "7:9" then fails as a number.
        const size_t sep = piece.find_first_of("-:");
        if (sep == std::string::npos || sep == 0 || sep + 1 == piece.size()) {
            error = "read_range range \"" + piece + "\" is not a START:END pair.";
            return false;
        }
        ReadLineRange range;
        if (!ParseDigits(std::string_view(piece).substr(0, sep), range.first) ||
            !ParseDigits(std::string_view(piece).substr(sep + 1), range.last) || range.first < 1 || range.last < 1) {
            error = "read_range range \"" + piece +
                    "\" must be two positive whole line numbers (1-based; 0 is not a line).";
            return false;
        }
        parsed.push_back(range);
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    ranges = std::move(parsed);
    return true;
}

// The last member maps a call's text to its paths. WholeTextPath serves read and ls, whose whole
// argument is one path; the other tools need functions that first separate counts, ranges or
// patterns. Pairing ls with LsTarget makes it list the same folder as DoLs.
std::vector<ToolEntryPoints> ReadingToolEntryPoints()
{
    return {{"read", ValRead, DoRead, WholeTextPath(ResolveProjectFileArgForSinglePathTool)},
            {"read_head", ValReadHead, DoReadHead, ReadHeadPaths},
            {"read_range", ValReadRange, DoReadRange, ReadRangePaths},
            {"ls", ValLs, DoLs, WholeTextPath(LsTarget)},
            {"hash", ValHash, DoHash, HashPaths},
            {"grep", ValGrep, DoGrep, GrepPaths}};
}

}  // namespace tool_handlers

namespace tool_grep_args {

namespace {

// Includes line breaks, unlike the " \t" sets used to split a single line into pattern and path.
bool IsGrepBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// A true result means only that the text began with a quote. The caller must still test error,
// because malformed quoting also returns true and leaves pattern and rest unset. On false nothing
// is written, so the text can be read as unquoted.
bool ParseQuotedPattern(const std::string& text, std::string& pattern, std::string& rest, std::string& error)
{
    if (text.empty() || (text[0] != '"' && text[0] != '\''))
        return false;
    const char quote = text[0];
    size_t close = std::string::npos;
    for (size_t i = 1; i < text.size(); ++i) {
        // A quote after a backslash does not close the pattern, and the backslash stays in it:
        // "a\"b" yields a\"b.
        if (text[i] == quote && text[i - 1] != '\\') {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) {
        error = "Unterminated quoted grep pattern.";
        return true;
    }
    if (close + 1 < text.size() && !IsGrepBlank(text[close + 1])) {
        error = "Quoted grep pattern must be followed by whitespace.";
        return true;
    }
    // For "foo" in quotes close is 4, so three characters are taken from index 1. Empty quotes
    // give an empty pattern, which Parse refuses later.
    pattern = text.substr(1, close - 1);
    rest = TrimAsciiWhitespace(text.substr(close + 1));
    return true;
}

// Works in two stages: an optional context prefix sets context_lines and leaves the body, then the
// body is split into pattern and path. A non-empty error means the other fields must not be used.
ParsedGrepArgs Parse(const std::string& text, uint64_t max_context)
{
    ParsedGrepArgs r;
    const std::string t = TrimAsciiWhitespace(text);
    if (t.empty()) {
        r.error = "grep requires a non-empty pattern";
        return r;
    }
    const auto check_count = [&](std::string_view count) {
        uint64_t value = 0;
        if (!ParseDigits(count, value)) {
            r.error = "grep -C context must be an integer from 0 to " + std::to_string(max_context);
            return false;
        }
        if (value > max_context) {
            r.error = "grep -C context exceeds maximum " + std::to_string(max_context);
            return false;
        }
        r.context_lines = value;
        return true;
    };
    bool quotes = true;
    bool flag_line_alone = false;
    std::string body;
    constexpr std::string_view kMarker = "@context=";
    if (t.starts_with(kMarker)) {
        // After this marker quote characters belong to the pattern, so a search for text that
        // starts with a quote needs no escaping.
        quotes = false;
        const size_t feed = t.find_first_of("\r\n", kMarker.size());
        if (feed == std::string::npos) {
            r.error = "native grep context marker requires a pattern on the next line";
            return r;
        }
        if (!check_count(TrimAsciiView(std::string_view(t).substr(kMarker.size(), feed - kMarker.size()))))
            return r;
        size_t at = feed;
        while (at < t.size() && (t[at] == '\n' || t[at] == '\r'))
            ++at;
        body = TrimAsciiWhitespace(t.substr(at));
    } else if (t.starts_with("-C") && (t.size() == 2 || IsDigit(t[2]) || IsGrepBlank(t[2]) || t[2] == '-' ||
                                       t[2] == '+')) {
        // Reached only when "-C" is followed by the end, a digit, whitespace or a sign; "-Cfoo" is
        // an ordinary pattern. A sign is let in so that "-C -1" fails with a count error instead
        // of being searched for.
        size_t at = 2;
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < t.size() && IsDigit(t[end]))
            ++end;
        if (!check_count(std::string_view(t).substr(at, end - at)))
            return r;
        if (end < t.size()) {
            // Stops "-C 3x" from being read as a count of 3 and the pattern "x".
            if (!IsGrepBlank(t[end])) {
                r.error = "grep -C context must be followed by whitespace";
                return r;
            }
            // Remembers that the flag had a line to itself, which changes how a one-line body is
            // split below.
            flag_line_alone = t[end] == '\n' || t[end] == '\r';
        }
        body = TrimAsciiWhitespace(t.substr(end));
    } else {
        body = t;
    }

    std::string quoted;
    std::string rest;
    if (const size_t feed = body.find_first_of("\r\n"); feed != std::string::npos) {
        const std::string line = TrimAsciiWhitespace(body.substr(0, feed));
        size_t at = feed;
        while (at < body.size() && (body[at] == '\n' || body[at] == '\r'))
            ++at;
        // In a body of several lines the first line is the pattern and the rest is the path, so an
        // unquoted pattern may contain blanks.
        r.path = TrimAsciiWhitespace(body.substr(at));
        if (quotes && ParseQuotedPattern(line, quoted, rest, r.error)) {
            // The path already has its own line, so text after the closing quote has no meaning
            // and is refused.
            if (r.error.empty() && !rest.empty())
                r.error = "Quoted grep pattern must occupy its complete line.";
            r.pattern = quoted;
        } else {
            r.pattern = line;
        }
    } else if (!quotes) {
        // In the marker form a single line is all pattern, blanks included, and the path stays
        // empty.
        r.pattern = body;
    } else if (ParseQuotedPattern(body, quoted, rest, r.error)) {
        r.pattern = quoted;
        r.path = rest;
    } else if (flag_line_alone) {
        // With "-C 2" on its own line, "int main" below it is one pattern. Written as "-C 2 int
        // main" it would be the pattern "int" and the path "main".
        r.pattern = TrimAsciiWhitespace(body);
    } else if (const size_t blank = body.find_first_of(" \t"); blank == std::string::npos) {
        r.pattern = TrimAsciiWhitespace(body);
    } else {
        r.pattern = TrimAsciiWhitespace(body.substr(0, blank));
        r.path = TrimAsciiWhitespace(body.substr(blank + 1));
    }
    // Keeps an earlier, more exact error, since a failed quoted pattern is empty as well.
    if (r.error.empty() && r.pattern.empty())
        r.error = "Empty grep pattern.";
    return r;
}

}  // namespace tool_grep_args
