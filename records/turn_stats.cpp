// The turn_stats.tsv row of one reply, its reader, and the one-line rendering for tooltips.
#include "records/turn_stats.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "records/tsv_table.h"

namespace {

// The order must match the cells array in TsvRow, since values are written by position. The reader
// looks columns up by name, so logs with another column order can still be read.
constexpr std::array<const char*, 25> kColumns = {
    "time",           "model",           "prompt_tokens",   "completion_tokens",  "cached_tokens",
    "reasoning_tokens", "first_byte_ms", "first_token_ms",  "total_ms",           "gen_tok_s",
    "prompt_tok_s",   "server_timings",  "server_prompt_n", "server_cache_n",     "server_predicted_n",
    "server_prompt_ms", "server_predicted_ms", "model_remote", "cache_write_tokens", "cost_usd",
    "finish_reason",  "think_bytes",     "reply_bytes",     "tool_calls",         "stopped_by"};

// Negative means unknown and is written as an empty cell, which IntColumn reads back as -1; 0
// stays a real value.
std::string IntCell(int64_t value) { return value < 0 ? std::string() : std::to_string(value); }

std::string FloatCell(double value, int decimals) { return value < 0 ? std::string() : vt_tsv::Fixed(value, decimals); }

// A tab inside a value would shift the cells after it, and a line break would split the row in
// two.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

// Below ten seconds two decimals are shown: 9500 gives "9.50 s" and 12345 gives "12.3 s".
std::string Seconds(double ms)
{
    return vt_tsv::Fixed(ms / 1000.0, ms < 10000.0 ? 2 : 1) + " s";
}

// A missing column, an empty cell and a malformed number all come back as -1, so callers need only
// one test for unknown.
int64_t IntColumn(const std::vector<std::string>& header, const std::vector<std::string>& row, std::string_view name)
{
    int64_t value = -1;
    std::string_view cell = vt_tsv::CellAt(row, vt_tsv::FindColumn(header, name));
    if (cell.empty() || !vt_tsv::ParseInt64(cell, value))
        return -1;
    return value;
}

double FloatColumn(const std::vector<std::string>& header, const std::vector<std::string>& row, std::string_view name)
{
    double value = -1.0;
    std::string_view cell = vt_tsv::CellAt(row, vt_tsv::FindColumn(header, name));
    if (cell.empty() || !vt_tsv::ParseDouble(cell, value))
        return -1.0;
    return value;
}

}  // namespace

const std::string& TurnStats::TsvHeader()
{
    static const std::string header = vt_tsv::JoinTabs(kColumns);
    return header;
}

// Takes the server's own figure first, then one computed from token times, then the one read from
// a log; -1 means unknown.
double TurnStats::GenerationSpeed() const
{
    if (server_timings && server_predicted_per_second > 0)
        return server_predicted_per_second;
    // Once the time of the last token is known this branch decides alone: a reply too short to
    // measure gives -1 and does not fall back to the logged speed.
    if (last_token_ms >= 0) {
        // Reasoning tokens are left out of the count, and the clock then starts at the first
        // content instead of the first token. With 120 completion tokens, 19 of them reasoning, n
        // is 101; content from 2000 to 7000 ms gives 100 intervals in 5 s, or 20 tok/s.
        const int64_t reasoning = reasoning_tokens > 0 ? reasoning_tokens : 0;
        const int64_t n = completion_tokens - reasoning;
        if (completion_tokens < 1 || n < 2)
            return -1.0;
        const double start = reasoning_tokens > 0 ? first_content_ms : first_token_ms;
        // Over less than 50 ms, small timing errors would dominate the result.
        if (start < 0 || last_token_ms - start < 50.0)
            return -1.0;
        return static_cast<double>(n - 1) * 1000.0 / (last_token_ms - start);
    }
    if (logged_gen_tok_s > 0)
        return logged_gen_tok_s;
    return -1.0;
}

std::string TurnStats::TsvRow(const std::string& time_text, const std::string& fallback_model) const
{
    // The time text goes in as given, so the caller must pass it without tabs or line breaks. The
    // speed cell holds whatever GenerationSpeed chose, and the server_timings cell later tells the
    // reader which field to restore it to.
    const std::array<std::string, 25> cells = {
        time_text,
        OneLine(model.empty() ? fallback_model : model),
        IntCell(prompt_tokens),
        IntCell(completion_tokens),
        IntCell(cached_tokens),
        IntCell(reasoning_tokens),
        FloatCell(first_byte_ms, 0),
        FloatCell(first_token_ms, 0),
        FloatCell(total_ms, 0),
        FloatCell(GenerationSpeed(), 2),
        server_timings && server_prompt_per_second > 0 ? vt_tsv::Fixed(server_prompt_per_second, 2) : std::string(),
        server_timings ? "1" : "0",
        IntCell(server_prompt_n),
        IntCell(server_cache_n),
        IntCell(server_predicted_n),
        FloatCell(server_prompt_ms, 1),
        FloatCell(server_predicted_ms, 1),
        model_remote == 0 || model_remote == 1 ? std::to_string(model_remote) : std::string(),
        IntCell(cache_write_tokens),
        FloatCell(cost_usd, 6),
        OneLine(finish_reason),
        IntCell(think_bytes),
        IntCell(reply_bytes),
        IntCell(tool_calls),
        stopped_by_repetition ? "repetition" : "",
    };
    return vt_tsv::JoinTabs(cells);
}

std::vector<std::string> TurnStats::SplitTabs(std::string_view line) { return vt_tsv::SplitCells(line); }

bool TurnStats::FromTsvRow(const std::vector<std::string>& header, std::string_view line, TurnStats& out)
{
    // Resetting first keeps values of an earlier row from surviving in a reused record; a row of
    // two cells or fewer leaves just the defaults.
    out = TurnStats();
    const std::vector<std::string> row = SplitTabs(line);
    if (row.size() <= 2)
        return false;
    auto cell = [&](std::string_view name) { return vt_tsv::CellAt(row, vt_tsv::FindColumn(header, name)); };
    auto ints = [&](std::string_view name) { return IntColumn(header, row, name); };
    auto floats = [&](std::string_view name) { return FloatColumn(header, row, name); };

    out.prompt_tokens = ints("prompt_tokens");
    out.completion_tokens = ints("completion_tokens");
    out.cached_tokens = ints("cached_tokens");
    out.reasoning_tokens = ints("reasoning_tokens");
    out.cache_write_tokens = ints("cache_write_tokens");
    out.think_bytes = ints("think_bytes");
    out.reply_bytes = ints("reply_bytes");
    const int64_t calls = ints("tool_calls");
    // The range is checked before narrowing, so a logged 3000000000 becomes -1 instead of wrapping
    // to some other count.
    out.tool_calls = calls >= 0 && calls <= INT32_MAX ? static_cast<int32_t>(calls) : -1;
    out.cost_usd = floats("cost_usd");
    out.first_byte_ms = floats("first_byte_ms");
    out.first_token_ms = floats("first_token_ms");
    out.total_ms = floats("total_ms");
    if (std::string_view model = cell("model"); !model.empty())
        out.model = std::string(model);
    if (std::string_view reason = cell("finish_reason"); !reason.empty())
        out.finish_reason = std::string(reason);
    const std::string_view remote = cell("model_remote");
    // An empty or missing cell gives -1, which TsvRow writes as an empty cell again.
    out.model_remote = remote == "0" ? 0 : remote == "1" ? 1 : -1;
    out.stopped_by_repetition = cell("stopped_by") == "repetition";
    // The same gen_tok_s column fills different fields: with server timings it is the server's
    // speed, otherwise it goes to logged_gen_tok_s, the last source GenerationSpeed tries.
    if (cell("server_timings") == "1") {
        out.server_timings = true;
        out.server_prompt_n = ints("server_prompt_n");
        out.server_cache_n = ints("server_cache_n");
        out.server_predicted_n = ints("server_predicted_n");
        out.server_prompt_ms = floats("server_prompt_ms");
        out.server_predicted_ms = floats("server_predicted_ms");
        out.server_predicted_per_second = floats("gen_tok_s");
        out.server_prompt_per_second = floats("prompt_tok_s");
    } else {
        out.logged_gen_tok_s = floats("gen_tok_s");
    }
    // A line counts as a record only if it carries server timings, a total time or a prompt count.
    return out.server_timings || out.total_ms >= 0 || out.prompt_tokens >= 0;
}

namespace {

// Parses the lines of `text` from `start` on under `header`, appending accepted records.
void ParseRows(std::string_view text, size_t start, std::vector<std::string> header, std::vector<TurnStats>& records)
{
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line == "\r")
            continue;
        // A header in the middle of the log replaces the current one for the rows after it, so a
        // log whose columns changed is still read correctly.
        if (vt_tsv::IsHeaderLine(line)) {
            header = TurnStats::SplitTabs(line);
            continue;
        }
        TurnStats record;
        if (TurnStats::FromTsvRow(header, line, record))
            records.push_back(std::move(record));
    }
}

// Start of the line that begins `count` LFs before the end of `text`, but never before `floor`.
size_t StartOfLastLines(std::string_view text, size_t floor, size_t count)
{
    // LFs are counted, not lines, so a final LF uses up one. For "a\nb\nc\n" with count 2 the walk
    // stops at the LF after "b" and returns 4, the start of "c".
    size_t pos = text.size();
    while (pos > floor && count > 0) {
        const size_t lf = text.rfind('\n', pos - 1);
        if (lf == std::string_view::npos || lf < floor)
            return floor;
        pos = lf;
        --count;
    }
    return pos > floor ? pos + 1 : floor;
}

}  // namespace

std::vector<TurnStats> TurnStats::ParseTsv(std::string_view text, size_t max_rows)
{
    // The first non-empty line must be a header.
    size_t start = 0;
    std::string_view first;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        first = text.substr(start, end - start);
        start = end + 1;
        if (!first.empty() && first != "\r")
            break;
        // Clearing the view lets a text of nothing but blank CRLF lines reach the empty test
        // below.
        first = {};
    }
    if (first.empty())
        return {};
    std::vector<std::string> header = SplitTabs(first);
    // SplitTabs returns at least one cell, so front() is valid here.
    if (header.front() != "time")
        return {};
    // After a header without a closing LF, start is one past the end of the text; the limit brings
    // it back.
    const size_t body = std::min(start, text.size());

    std::vector<TurnStats> records;
    if (max_rows == 0) {
        ParseRows(text, body, header, records);
        return records;
    }
    // Only the end of a long log is parsed: enough lines for the newest `max_rows` records,
    // under the header in effect where they start; more when some lines were not records.
    for (size_t lines = max_rows + 16;; lines *= 2) {
        // For 100 rows the first pass takes 116 LFs, the next 232 and so on. The 16 extra leave
        // room for headers, blank lines and refused rows, and the doubling ends at the latest when
        // the tail reaches the body.
        const size_t tail = StartOfLastLines(text, body, lines);
        std::vector<std::string> in_effect = header;
        if (tail > body) {
            // Only headers before the tail matter here, because ParseRows handles those inside it.
            // When none is found, the first header of the log stays in effect.
            const size_t at = vt_tsv::LastHeaderLineBefore(text, tail, body);
            if (at != std::string_view::npos) {
                const size_t end = text.find('\n', at);
                in_effect = SplitTabs(text.substr(at, end == std::string_view::npos ? end : end - at));
            }
        }
        // Each pass parses its longer tail from the beginning, so records kept from the previous
        // pass would appear twice.
        records.clear();
        ParseRows(text, tail, std::move(in_effect), records);
        if (records.size() >= max_rows || tail == body)
            break;
    }
    // Records stand in file order, so the surplus is cut from the front and the newest remain.
    if (records.size() > max_rows)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(max_rows));
    return records;
}

std::string TurnStats::FormatCount(int64_t count)
{
    char buffer[32];
    if (count < 0)
        return "?";
    if (count <= 999)
        return std::to_string(count);
    // The limit follows the rounding: 999949 still prints as "999.9k", while 999950 would become
    // "1000.0k" and is written as "1.00M" instead.
    if (count <= 999949)
        std::snprintf(buffer, sizeof buffer, "%sk", vt_tsv::Fixed(static_cast<double>(count) / 1000.0, 1).c_str());
    else
        std::snprintf(buffer, sizeof buffer, "%sM", vt_tsv::Fixed(static_cast<double>(count) / 1000000.0, 2).c_str());
    return buffer;
}

std::string TurnStats::OneLineSummary() const
{
    static constexpr const char* kSep = " \u00b7 ";
    std::string out;
    // The separator goes in only between parts, so a reply with unknown speed or times shows no
    // stray dot.
    auto add = [&out](const std::string& part) {
        if (!out.empty())
            out += kSep;
        out += part;
    };
    if (const double speed = GenerationSpeed(); speed > 0)
        add(vt_tsv::Fixed(speed, 1) + " tok/s");
    if (server_timings && server_prompt_per_second > 0)
        add("prompt " + vt_tsv::Fixed(server_prompt_per_second, 0) + " tok/s");
    if (first_token_ms >= 0)
        add("first token " + Seconds(first_token_ms));
    if (total_ms >= 0)
        add(Seconds(total_ms) + " total");
    // One known count is enough; the other then shows as "?", as in "350 out / ? in".
    if (completion_tokens >= 0 || prompt_tokens >= 0) {
        std::string part = FormatCount(completion_tokens) + " out / " + FormatCount(prompt_tokens) + " in";
        // The reply's own cached count takes precedence, and the server's is used only when that
        // is zero or unknown, so the two are not both printed.
        if (cached_tokens > 0)
            part += " (" + FormatCount(cached_tokens) + " cached)";
        else if (server_timings && server_cache_n > 0)
            part += " (" + FormatCount(server_cache_n) + " cached)";
        if (cache_write_tokens > 0)
            part += kSep + FormatCount(cache_write_tokens) + " cache write";
        if (reasoning_tokens > 0)
            part += kSep + FormatCount(reasoning_tokens) + " reasoning";
        add(part);
    }
    return out;
}
