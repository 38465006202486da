/*
 * Builds the Markdown metrics report of a conversation export. BuildMetricsMarkdown has the two
 * logs merged into one request list, passes that list once through Count, and hands list and
 * Totals to the summary, makeup and table writers, which append to the same string in that order.
 * Totals decides which summary rows, table columns and footnotes appear, so it must be complete
 * before any writer runs. A negative number or an empty text stands for an unknown value
 * throughout: sums count it as zero and cells show it as "-". The table writer needs at least one
 * request, which the early return for an empty list ensures.
 */
#include "conversations/export_metrics.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vt_export_metrics {

namespace {

// `format` must take exactly one double. The result is cut at 63 characters, because snprintf
// stays within the buffer.
std::string Format(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// `value` with `decimals` digits after the point, as "%.Nf" writes it.
void AppendFixed(std::string& out, double value, int decimals)
{
    // The largest finite double has 309 digits before the point, so the buffer also has room for
    // the sign, the point and the few decimals asked for here.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // If the conversion fails, the end pointer is replaced by the start of the buffer, so nothing
    // is appended instead of undefined bytes.
    out.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

void AppendWhole(std::string& out, uint64_t value)
{
    // The largest 64-bit value has 20 digits, so this conversion can't run out of room and its
    // error code needs no check.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Negative values are the "unknown" marker, so they become a bare "-" and their digits are not
// written.
void AppendThousands(std::string& out, int64_t value)
{
    if (value < 0) {
        out += '-';
        return;
    }
    char digits[24];
    const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    for (size_t i = 0; i < n; ++i) {
        // A comma goes before a digit when the number of digits left, this one included, is a
        // multiple of three. For 1234567 (n = 7) that is at i = 1 with 6 left and at i = 4 with 3
        // left, giving 1,234,567. The check on i prevents a leading comma, as in 123.
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
}

// One KB is 1024 bytes here, written with one decimal: 1536 gives "1.5". A negative size is
// unknown and gives "-".
void AppendKb(std::string& out, int64_t bytes)
{
    if (bytes < 0)
        out += '-';
    else
        AppendFixed(out, static_cast<double>(bytes) / 1024.0, 1);
}

std::string Kb(int64_t bytes)
{
    std::string out;
    AppendKb(out, bytes);
    return out;
}

// `whole` must not be zero; callers check that first. 1 of 4 gives "25%", without decimals.
std::string Pct(double part, double whole)
{
    return Format("%.0f%%", part * 100.0 / whole);
}

// A table cell's text: "-" when empty, "|" written as "/".
void AppendCell(std::string& out, std::string_view text)
{
    if (text.empty()) {
        out += '-';
        return;
    }
    // A bar inside the text would end the table cell early and shift the columns after it, so it
    // is replaced.
    for (char c : text)
        out += c == '|' ? '/' : c;
}

std::string Cell(std::string_view text)
{
    std::string out;
    AppendCell(out, text);
    return out;
}

// Takes its own copy because it sorts, leaving the caller's order as it was. `values` must not be
// empty, or the index below would be out of range. An even count averages the two middle values:
// {4, 1, 3, 2} gives 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Lets unknown values (-1) be added to a sum without lowering it.
int64_t Known(int64_t value)
{
    return value < 0 ? 0 : value;
}

// The finish column and the finish-reason count of a request ("" when it has none).
std::string_view FinishOf(const Request& r)
{
    // A repetition stop takes precedence over whatever finish reason was logged. The view may
    // point into `r`, so it must not outlive the request.
    return r.stopped_by == "repetition" ? std::string_view("repetition stop") : std::string_view(r.finish_reason);
}

// Everything the report counts over all requests.
struct Totals {
    size_t all = 0;
    // Requests with a known prompt token count, including a count of 0.
    size_t withUsage = 0;
    int64_t prompt = 0;
    int64_t cached = 0;
    int64_t completion = 0;
    int64_t reasoning = 0;
    int64_t cacheWrite = 0;
    // Kept apart from the sum so that a logged value of 0 still shows the row and column, while a
    // value that was not logged hides them.
    bool anyCacheWrite = false;
    double cost = 0;
    // The divisor for the average cost: only requests that reported a cost, where 0 counts as
    // reported.
    size_t withCost = 0;
    double totalMs = 0;
    std::vector<double> firstTokenMs;
    // The requests whose flag was logged as 0 or 1; the next count holds those logged as 1, so it
    // can't exceed this one.
    size_t cacheControlKnown = 0;
    size_t cacheControlSent = 0;
    std::map<std::string, size_t> models;
    // The distinct prefix hashes of each model, in the order first seen.
    std::map<std::string, std::vector<std::string>> prefixes;
    // One bytes-to-tokens ratio per usable request. A model gets an entry only together with its
    // first ratio, so no list in here is empty.
    std::map<std::string, std::vector<double>> bytesPerToken;
    std::map<std::string, size_t> finishes;
    int64_t repetitionStops = 0;
    // The number of requests with anything trimmed, not the number of trimmed items.
    int64_t trimmed = 0;
    int64_t largestTrim = 0;
    int64_t noUsage = 0;
    bool anyReplySizes = false;
    bool anyPrefix = false;
    bool anySystemBytes = false;
};

// Gathers everything in a single pass. Each field is tested on its own, so a request with some
// values missing still contributes the others.
Totals Count(const std::vector<Request>& requests)
{
    Totals t;
    t.all = requests.size();
    for (const Request& r : requests) {
        t.withUsage += r.prompt_tokens >= 0 ? 1 : 0;
        t.prompt += Known(r.prompt_tokens);
        t.cached += Known(r.cached_tokens);
        t.completion += Known(r.completion_tokens);
        t.reasoning += Known(r.reasoning_tokens);
        t.cacheWrite += Known(r.cache_write_tokens);
        t.anyCacheWrite = t.anyCacheWrite || r.cache_write_tokens >= 0;
        if (r.cost_usd >= 0) {
            t.cost += r.cost_usd;
            ++t.withCost;
        }
        if (r.total_ms > 0)
            t.totalMs += r.total_ms;
        if (r.first_token_ms >= 0)
            t.firstTokenMs.push_back(r.first_token_ms);
        t.cacheControlKnown += r.cache_control >= 0 ? 1 : 0;
        t.cacheControlSent += r.cache_control == 1 ? 1 : 0;
        if (!r.model.empty())
            ++t.models[r.model];
        // Unlike the model count above, this also accepts a request without a model name; its
        // hashes are collected under the empty name, which the summary can show as "-".
        if (!r.prefix_hash.empty()) {
            t.anyPrefix = true;
            std::vector<std::string>& seen = t.prefixes[r.model];
            if (std::find(seen.begin(), seen.end(), r.prefix_hash) == seen.end())
                seen.push_back(r.prefix_hash);
        }
        // Both values must be at least 1, which keeps unknown values out and avoids dividing by
        // zero. 3000 bytes for 1000 tokens adds 3.0.
        if (!r.model.empty() && r.req_bytes >= 1 && r.prompt_tokens >= 1)
            t.bytesPerToken[r.model].push_back(static_cast<double>(r.req_bytes) / static_cast<double>(r.prompt_tokens));
        if (r.stopped_by == "repetition")
            ++t.repetitionStops;
        if (const std::string_view finish = FinishOf(r); !finish.empty())
            ++t.finishes[std::string(finish)];
        // Both kinds of trimming count together, with an unknown one as 0: elided 3 and
        // args_elided -1 make 3.
        const int64_t trim = Known(r.elided) + Known(r.args_elided);
        if (trim > 0) {
            ++t.trimmed;
            t.largestTrim = std::max(t.largestTrim, trim);
        }
        // The total time is read only from the turn log, so this counts replies that have a row
        // there but no prompt count from either log. Requests known only from the calibration log
        // stay out.
        if (r.prompt_tokens < 0 && r.total_ms >= 0)
            ++t.noUsage;
        t.anyReplySizes = t.anyReplySizes || r.tool_calls >= 0 || r.think_bytes >= 0 || r.reply_bytes >= 0;
        t.anySystemBytes = t.anySystemBytes || r.system_bytes >= 0;
    }
    return t;
}

// `text` carries both cells with the bar between them: "Models | -" becomes "| Models | - |".
void Row_(std::string& out, const std::string& text)
{
    out += "| " + text + " |\n";
}

// Starts with a space and is empty without stops, so callers can attach it directly to the end of
// a sentence.
std::string StopsNote(int64_t stops)
{
    return stops > 0 ? " (" + Thousands(stops) + " stopped by Vantorell because the model kept repeating itself)"
                     : std::string();
}

// The rows for requests, models, prompt tokens, output tokens and elision are written in every
// case. The others appear only when the data behind them was logged.
void AppendSummary(std::string& out, const std::vector<Request>& requests, const Totals& t)
{
    // Markdown tables need a header line, so a blank one is written for this two-column list.
    out += "### Summary\n\n| | |\n|---|---|\n";
    std::string line = "Requests logged | " + Thousands(static_cast<int64_t>(t.all));
    if (t.withUsage != t.all)
        line += " (" + Thousands(static_cast<int64_t>(t.withUsage)) + " with token usage)";
    Row_(out, line);

    line = "Models | ";
    if (t.models.empty())
        line += "-";
    bool first = true;
    // The map yields the models sorted by name, not in the order they were used.
    for (const auto& [model, count] : t.models) {
        line += (first ? "" : ", ") + Cell(model) + " (" + std::to_string(count) + ")";
        first = false;
    }
    Row_(out, line);

    if (t.withUsage > 0) {
        // Can't stay null: a nonzero `withUsage` means that at least one request passes the same
        // test in the loop. On a tie the earlier request is kept.
        const Request* largest = nullptr;
        for (const Request& r : requests) {
            if (r.prompt_tokens >= 0 && (largest == nullptr || r.prompt_tokens > largest->prompt_tokens))
                largest = &r;
        }
        line = "Largest prompt | " + Thousands(largest->prompt_tokens) + " tokens";
        if (largest->req_bytes > 0)
            line += ", " + Kb(largest->req_bytes) + " KB sent";
        Row_(out, line + " (" + Cell(largest->time) + ")");
    }

    line = "Prompt tokens, all requests | " + Thousands(t.prompt);
    if (t.cached >= 1)
        line += " (" + Thousands(t.cached) + " cached, " + (t.prompt == 0 ? "-" : Pct(t.cached, t.prompt)) + ")";
    Row_(out, line);

    if (t.cached >= 1 || t.anyCacheWrite || t.cacheControlSent > 0) {
        // Goes negative when the logs give more cached than prompt tokens, for example if the
        // prompt count is unknown; both the number and the share then show "-". With 10,000 prompt
        // and 7,500 cached tokens the row reads 2,500 and 25%.
        const int64_t uncached = t.prompt - t.cached;
        Row_(out, "Uncached prompt tokens | " + Thousands(uncached) + " (" +
                      (t.prompt == 0 || uncached < 0 ? "-" : Pct(uncached, t.prompt)) +
                      " of prompt tokens, billed at the full input rate)");
    }
    if (t.anyCacheWrite) {
        line = "Cache writes | " + Thousands(t.cacheWrite) + " tokens";
        if (t.cacheWrite > 0)
            line += " (Anthropic bills writes at 1.25x input)";
        Row_(out, line);
    }
    if (t.cacheControlKnown > 0 && t.cacheControlSent > 0)
        Row_(out, "Anthropic cache_control | sent on " + Thousands(static_cast<int64_t>(t.cacheControlSent)) + " of " +
                      Thousands(static_cast<int64_t>(t.cacheControlKnown)) + " requests");
    // The average covers just the requests that reported a cost: $0.06 over 3 of them is $0.0200
    // each, even if the chat has 10 requests. The note below then says "3 of 10".
    if (t.withCost > 0) {
        line = "Cost, provider-reported | $" + Format("%.4f", t.cost) + " total, $" +
               Format("%.4f", t.cost / static_cast<double>(t.withCost)) + " per request";
        if (t.withCost < t.all)
            line += " (" + Thousands(static_cast<int64_t>(t.withCost)) + " of " +
                    Thousands(static_cast<int64_t>(t.all)) + " requests reported a cost)";
        Row_(out, line);
    }
    // One row per model with a logged prefix, named only when the chat used several models. The
    // versions are distinct hashes, so the sequence A, B, A counts as 2.
    for (const auto& [model, hashes] : t.prefixes) {
        line = "Cacheable prefix (system + tools)";
        if (t.models.size() > 1)
            line += ", " + Cell(model);
        line += " | " + std::to_string(hashes.size()) + (hashes.size() == 1 ? " version" : " versions");
        if (hashes.size() > 1)
            line += " **changed mid-chat: every change is a full cache miss**";
        Row_(out, line);
    }
    if (!t.finishes.empty()) {
        line = "Finish reasons | ";
        first = true;
        for (const auto& [reason, count] : t.finishes) {
            line += (first ? "" : ", ") + Cell(reason) + " " + std::to_string(count);
            first = false;
        }
        Row_(out, line);
    }
    if (t.repetitionStops > 0)
        Row_(out, "Stopped by Vantorell | " + Thousands(t.repetitionStops) +
                      " (the model kept repeating the same text; the reply was cut off before the server reported "
                      "token usage)");
    line = "Output tokens, all requests | " + Thousands(t.completion);
    if (t.reasoning >= 1)
        line += " (" + Thousands(t.reasoning) + " reasoning)";
    Row_(out, line);
    line = "Requests with elision | " + Thousands(t.trimmed);
    if (t.trimmed > 0)
        line += " (up to " + Thousands(t.largestTrim) + " items trimmed in one request)";
    Row_(out, line);
    // Only requests with a known first-token time take part, and the check keeps the empty list
    // away from Median.
    if (!t.firstTokenMs.empty())
        Row_(out, "Time to first token | median " + Format("%.1f", Median(t.firstTokenMs) / 1000.0) + " s");
    if (t.totalMs > 0)
        Row_(out, "Time waiting on replies | " + Format("%.0f", t.totalMs / 1000.0) + " s total");
    for (const auto& [model, ratios] : t.bytesPerToken) {
        const double median = Median(ratios);
        // Dereferencing the results is valid because each list in this map has at least one ratio.
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        line = "Bytes per token, " + Cell(model) + " | median " + Format("%.2f", median) + " (" + Format("%.2f", *low) +
               "-" + Format("%.2f", *high) + ", " + std::to_string(ratios.size()) + " requests)";
        // The note depends on the median, so a single odd request among many doesn't trigger it.
        // Typical ratios of 2.0, such as 5000 bytes for 2500 tokens, do.
        if (median > 0 && median < 2.5)
            line += " **low: the provider reported far more prompt tokens than this much text usually produces**";
        Row_(out, line);
    }
    out += "\n";
}

// Writes either the makeup table of one request or one of two notes saying why there is none.
void AppendMakeup(std::string& out, const std::vector<Request>& requests, const Totals& t)
{
    // The largest request by bytes sent, among those whose system prompt size was logged. This can
    // be a different request from the summary's largest prompt, which is chosen by tokens. The
    // size must be positive because the shares are divided by it.
    const Request* chosen = nullptr;
    for (const Request& r : requests) {
        if (r.system_bytes >= 0 && r.req_bytes > 0 && (chosen == nullptr || r.req_bytes > chosen->req_bytes))
            chosen = &r;
    }
    if (chosen != nullptr) {
        const double whole = static_cast<double>(chosen->req_bytes);
        out += "### Largest request makeup (" + Cell(chosen->time) + ", " + Kb(chosen->req_bytes) +
               " KB)\n\n| Part | KB | Share |\n|---|---:|---:|\n";
        const std::pair<const char*, int64_t> parts[] = {
            {"System prompt", chosen->system_bytes},     {"Tool definitions", chosen->tools_bytes},
            {"Your messages", chosen->user_bytes},       {"Model replies", chosen->assistant_bytes},
            {"Tool results", chosen->tool_result_bytes}, {"Images", chosen->image_bytes},
            {"Reasoning replay", chosen->reasoning_replay_bytes},
        };
        int64_t sum = 0;
        for (const auto& [name, bytes] : parts) {
            // Drops unknown (-1) and zero parts, so the sum below holds just the bytes of the rows
            // shown.
            if (bytes <= 0)
                continue;
            sum += bytes;
            out += std::string("| ") + name + " | " + Kb(bytes) + " | " + Pct(static_cast<double>(bytes), whole) + " |\n";
        }
        // Whatever the listed parts don't cover gets its own row: 10,240 bytes sent with 9,216 in
        // the parts leaves 1,024, shown as 1.0 KB and 10%. There is no such row when the parts
        // reach or exceed the size sent.
        if (sum < chosen->req_bytes) {
            const int64_t rest = chosen->req_bytes - sum;
            out += "| JSON structure and other | " + Kb(rest) + " | " + Pct(static_cast<double>(rest), whole) + " |\n";
        }
        out += "\n";
    } else if (t.withUsage == 0 && t.noUsage > 0) {
        // This case needs `withUsage` to be 0 and the closing footnote on missing token counts
        // needs it above 0, so the stops note can't appear in both places.
        out += "_No request makeup: Vantorell logs it only for replies that end with the server's token-usage "
               "report, and no reply in this chat had one" +
               StopsNote(t.repetitionStops) + "._\n\n";
    } else {
        out += "_Request makeup (system prompt, tools, messages, replayed reasoning) is logged from the 2026-10-05 "
               "build on; this chat's requests predate it._\n\n";
    }
}

// Milliseconds in, seconds with one decimal out: 2340 gives "2.3", an unknown time "-".
void AppendSeconds(std::string& out, double ms)
{
    if (ms < 0)
        out += '-';
    else
        AppendFixed(out, ms / 1000.0, 1);
}

// `requests` must not be empty, since the first one is read for its time. The flags below control
// both the header and the cells of each row; a column added or moved in one place has to change in
// the other too, or values end up under the wrong heading.
void AppendTable(std::string& out, const std::vector<Request>& requests, const Totals& t)
{
    const bool models = t.models.size() > 1;
    const bool cacheWrite = t.anyCacheWrite;
    const bool finish = !t.finishes.empty();
    const bool replySizes = t.anyReplySizes;
    const bool cost = t.withCost > 0;
    const bool prefix = t.anyPrefix;
    const bool makeup = t.anySystemBytes;

    std::string header = "### Requests\n\n| # | Time |";
    std::string align = "\n|---:|---|";
    // Adds heading and alignment together, so both lines keep the same number of columns. `h` and
    // `a` must therefore describe equally many.
    auto group = [&](bool shown, const char* h, const char* a) {
        if (shown) {
            header += h;
            align += a;
        }
    };
    group(models, " Model |", "---|");
    group(true, " Prompt | Cached |", "---:|---:|");
    group(cacheWrite, " Cache write |", "---:|");
    group(true, " Out | Reasoning | Sent KB | B/tok | Elided | First token s | Total s |",
          "---:|---:|---:|---:|---:|---:|---:|");
    group(finish, " Finish |", "---|");
    group(replySizes, " Calls | Think KB | Reply KB |", "---:|---:|---:|");
    group(cost, " Cost $ |", "---:|");
    group(prefix, " Prefix |", "---|");
    group(makeup, " System KB | Tools KB | User KB | Replies KB | Results KB | Replay KB |",
          "---:|---:|---:|---:|---:|---:|");
    out += header + align + "\n";

    // The first ten characters of each time are compared as its day. Shorter or empty times are
    // ignored, but if the first time itself is too short, a single full one is enough to keep the
    // days in the table.
    const std::string& firstTime = requests.front().time;
    bool oneDay = true;
    for (const Request& r : requests) {
        if (r.time.size() >= 10 && (firstTime.size() < 10 || r.time.compare(0, 10, firstTime, 0, 10) != 0))
            oneDay = false;
    }

    // Written straight into the report: 10,000 rows would otherwise make 200,000 small strings.
    out.reserve(out.size() + requests.size() * 192);
    // Puts the leading space and closing bar around whatever `write` appends, so each call must
    // produce exactly one cell.
    auto cell = [&out](auto&& write) {
        out += ' ';
        write();
        out += " |";
    };
    // Numbers the rows from 1 in the order of the merged list.
    size_t number = 0;
    for (const Request& r : requests) {
        out += "| ";
        AppendWhole(out, ++number);
        out += " |";
        // When all full times share one day, the first 11 characters (day and separator) are cut
        // off. The length check leaves at least one character, and both choices are views of
        // `r.time`, so no text is copied.
        cell([&] { AppendCell(out, oneDay && r.time.size() > 11 ? std::string_view(r.time).substr(11) : r.time); });
        if (models)
            cell([&] { AppendCell(out, r.model); });
        cell([&] { AppendThousands(out, r.prompt_tokens); });
        cell([&] { AppendThousands(out, r.cached_tokens); });
        if (cacheWrite)
            cell([&] { AppendThousands(out, r.cache_write_tokens); });
        cell([&] { AppendThousands(out, r.completion_tokens); });
        cell([&] { AppendThousands(out, r.reasoning_tokens); });
        cell([&] { AppendKb(out, r.req_bytes); });
        cell([&] {
            if (r.req_bytes >= 1 && r.prompt_tokens >= 1)
                AppendFixed(out, static_cast<double>(r.req_bytes) / static_cast<double>(r.prompt_tokens), 2);
            else
                out += '-';
        });
        cell([&] {
            // "-" appears only if both counts are unknown. Otherwise an unknown first count shows
            // as 0: elided -1 with args_elided 2 gives "0 +2 args".
            if (r.elided < 0 && r.args_elided < 0) {
                out += '-';
                return;
            }
            AppendThousands(out, Known(r.elided));
            if (r.args_elided > 0) {
                out += " +";
                AppendThousands(out, r.args_elided);
                out += " args";
            }
        });
        cell([&] { AppendSeconds(out, r.first_token_ms); });
        cell([&] { AppendSeconds(out, r.total_ms); });
        if (finish)
            cell([&] { AppendCell(out, FinishOf(r)); });
        if (replySizes) {
            cell([&] { AppendThousands(out, r.tool_calls); });
            cell([&] { AppendKb(out, r.think_bytes); });
            cell([&] { AppendKb(out, r.reply_bytes); });
        }
        if (cost)
            cell([&] {
                // A reported cost of zero is written as 0.00000, which keeps it distinct from an
                // unknown one.
                if (r.cost_usd < 0)
                    out += '-';
                else
                    AppendFixed(out, r.cost_usd, 5);
            });
        if (prefix)
            cell([&] { AppendCell(out, r.prefix_hash); });
        if (makeup) {
            // Must follow the order of the headings in the makeup group above. Image bytes have no
            // column here; they appear only in the makeup of the largest request.
            for (int64_t bytes : {r.system_bytes, r.tools_bytes, r.user_bytes, r.assistant_bytes, r.tool_result_bytes,
                                  r.reasoning_replay_bytes})
                cell([&] { AppendKb(out, bytes); });
        }
        out += '\n';
    }
}

}  // namespace

std::string Thousands(int64_t value)
{
    std::string out;
    AppendThousands(out, value);
    return out;
}

std::string BuildMetricsMarkdown(const std::string& turnStats, const std::string& calibration)
{
    // Owns the requests; the reference below and the writers only read them, so it has to live
    // until the report is finished.
    const MergedLogs merged = MergeLogs(turnStats, calibration);
    const std::vector<Request>& requests = merged.requests;
    std::string out = "## Metrics\n\n";
    // Besides giving the reader a reason, this return protects the table writer, which reads the
    // first request without checking.
    if (requests.empty()) {
        out += "_No per-request metrics were logged for this conversation (turn_stats.tsv and ctx_calibration.tsv are "
               "missing or empty)._\n";
        return out;
    }
    out += "_From this chat's turn_stats.tsv and ctx_calibration.tsv. Token counts are as the provider reported them; "
           "request sizes are the bytes Vantorell sent._\n\n";
    const Totals t = Count(requests);
    AppendSummary(out, requests, t);
    AppendMakeup(out, requests, t);
    AppendTable(out, requests, t);
    // Without turn rows, every request comes from the calibration log alone, so the footnote is
    // written only when there were replies to match against.
    if (merged.calibrationOnly > 0 && merged.anyTurns)
        out += "\n_" + std::to_string(merged.calibrationOnly) +
               " request(s) appear only in ctx_calibration.tsv (no matching reply row); timing columns are blank for "
               "them._\n";
    // Covers chats where some requests have token counts and others don't. If none has, the makeup
    // section gives the explanation when it has no table to show.
    if (t.noUsage > 0 && t.withUsage > 0)
        out += "\n_" + Thousands(t.noUsage) +
               " request(s) have no token counts or request makeup: the server sent no usage report" +
               StopsNote(t.repetitionStops) + "._\n";
    return out;
}

}  // namespace vt_export_metrics
