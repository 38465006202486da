#include "conversations/export_metrics.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vt_export_metrics {

namespace {

std::string Format(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Kb(int64_t bytes)
{
    return bytes < 0 ? std::string("-") : Format("%.1f", static_cast<double>(bytes) / 1024.0);
}

std::string Pct(double part, double whole)
{
    return Format("%.0f%%", part * 100.0 / whole);
}

std::string Cell(const std::string& text)
{
    if (text.empty())
        return "-";
    std::string out = text;
    std::replace(out.begin(), out.end(), '|', '/');
    return out;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int64_t Known(int64_t value)
{
    return value < 0 ? 0 : value;
}

// The fields of a line split at every tab, carriage returns and line feeds inside them dropped.
void SplitTabs(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        const std::string_view piece = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        std::string& field = fields.emplace_back();
        field.reserve(piece.size());
        for (char c : piece) {
            if (c != '\r' && c != '\n')
                field += c;
        }
        if (tab == std::string_view::npos)
            return;
        start = tab + 1;
    }
}

Request FromTurn(const Row& row)
{
    Request r;
    r.time = S(row, "time");
    r.model = S(row, "model");
    r.prompt_tokens = L(row, "prompt_tokens");
    r.cached_tokens = L(row, "cached_tokens");
    r.completion_tokens = L(row, "completion_tokens");
    r.reasoning_tokens = L(row, "reasoning_tokens");
    r.first_token_ms = D(row, "first_token_ms");
    r.total_ms = D(row, "total_ms");
    r.cache_write_tokens = L(row, "cache_write_tokens");
    r.think_bytes = L(row, "think_bytes");
    r.reply_bytes = L(row, "reply_bytes");
    r.tool_calls = L(row, "tool_calls");
    r.cost_usd = D(row, "cost_usd");
    r.finish_reason = S(row, "finish_reason");
    r.stopped_by = S(row, "stopped_by");
    return r;
}

// The finish column and the finish-reason count of a request ("" when it has none).
std::string FinishOf(const Request& r)
{
    return r.stopped_by == "repetition" ? std::string("repetition stop") : r.finish_reason;
}

// Everything the report counts over all requests.
struct Totals {
    size_t all = 0;
    size_t withUsage = 0;
    int64_t prompt = 0;
    int64_t cached = 0;
    int64_t completion = 0;
    int64_t reasoning = 0;
    int64_t cacheWrite = 0;
    bool anyCacheWrite = false;
    double cost = 0;
    size_t withCost = 0;
    double totalMs = 0;
    std::vector<double> firstTokenMs;
    size_t cacheControlKnown = 0;
    size_t cacheControlSent = 0;
    std::map<std::string, size_t> models;
    std::map<std::string, std::vector<std::string>> prefixes;
    std::map<std::string, std::vector<double>> bytesPerToken;
    std::map<std::string, size_t> finishes;
    int64_t repetitionStops = 0;
    int64_t trimmed = 0;
    int64_t largestTrim = 0;
    int64_t noUsage = 0;
    bool anyReplySizes = false;
    bool anyPrefix = false;
    bool anySystemBytes = false;
};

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
        if (!r.prefix_hash.empty()) {
            t.anyPrefix = true;
            std::vector<std::string>& seen = t.prefixes[r.model];
            if (std::find(seen.begin(), seen.end(), r.prefix_hash) == seen.end())
                seen.push_back(r.prefix_hash);
        }
        if (!r.model.empty() && r.req_bytes >= 1 && r.prompt_tokens >= 1)
            t.bytesPerToken[r.model].push_back(static_cast<double>(r.req_bytes) / static_cast<double>(r.prompt_tokens));
        if (r.stopped_by == "repetition")
            ++t.repetitionStops;
        if (const std::string finish = FinishOf(r); !finish.empty())
            ++t.finishes[finish];
        const int64_t trim = Known(r.elided) + Known(r.args_elided);
        if (trim > 0) {
            ++t.trimmed;
            t.largestTrim = std::max(t.largestTrim, trim);
        }
        if (r.prompt_tokens < 0 && r.total_ms >= 0)
            ++t.noUsage;
        t.anyReplySizes = t.anyReplySizes || r.tool_calls >= 0 || r.think_bytes >= 0 || r.reply_bytes >= 0;
        t.anySystemBytes = t.anySystemBytes || r.system_bytes >= 0;
    }
    return t;
}

void Row_(std::string& out, const std::string& text)
{
    out += "| " + text + " |\n";
}

std::string StopsNote(int64_t stops)
{
    return stops > 0 ? " (" + Thousands(stops) + " stopped by Vantorell because the model kept repeating itself)"
                     : std::string();
}

void AppendSummary(std::string& out, const std::vector<Request>& requests, const Totals& t)
{
    out += "### Summary\n\n| | |\n|---|---|\n";
    std::string line = "Requests logged | " + Thousands(static_cast<int64_t>(t.all));
    if (t.withUsage != t.all)
        line += " (" + Thousands(static_cast<int64_t>(t.withUsage)) + " with token usage)";
    Row_(out, line);

    line = "Models | ";
    if (t.models.empty())
        line += "-";
    bool first = true;
    for (const auto& [model, count] : t.models) {
        line += (first ? "" : ", ") + Cell(model) + " (" + std::to_string(count) + ")";
        first = false;
    }
    Row_(out, line);

    if (t.withUsage > 0) {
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
    if (t.withCost > 0) {
        line = "Cost, provider-reported | $" + Format("%.4f", t.cost) + " total, $" +
               Format("%.4f", t.cost / static_cast<double>(t.withCost)) + " per request";
        if (t.withCost < t.all)
            line += " (" + Thousands(static_cast<int64_t>(t.withCost)) + " of " +
                    Thousands(static_cast<int64_t>(t.all)) + " requests reported a cost)";
        Row_(out, line);
    }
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
    if (!t.firstTokenMs.empty())
        Row_(out, "Time to first token | median " + Format("%.1f", Median(t.firstTokenMs) / 1000.0) + " s");
    if (t.totalMs > 0)
        Row_(out, "Time waiting on replies | " + Format("%.0f", t.totalMs / 1000.0) + " s total");
    for (const auto& [model, ratios] : t.bytesPerToken) {
        const double median = Median(ratios);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        line = "Bytes per token, " + Cell(model) + " | median " + Format("%.2f", median) + " (" + Format("%.2f", *low) +
               "-" + Format("%.2f", *high) + ", " + std::to_string(ratios.size()) + " requests)";
        if (median > 0 && median < 2.5)
            line += " **low: the provider reported far more prompt tokens than this much text usually produces**";
        Row_(out, line);
    }
    out += "\n";
}

void AppendMakeup(std::string& out, const std::vector<Request>& requests, const Totals& t)
{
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
            if (bytes <= 0)
                continue;
            sum += bytes;
            out += std::string("| ") + name + " | " + Kb(bytes) + " | " + Pct(static_cast<double>(bytes), whole) + " |\n";
        }
        if (sum < chosen->req_bytes) {
            const int64_t rest = chosen->req_bytes - sum;
            out += "| JSON structure and other | " + Kb(rest) + " | " + Pct(static_cast<double>(rest), whole) + " |\n";
        }
        out += "\n";
    } else if (t.withUsage == 0 && t.noUsage > 0) {
        out += "_No request makeup: Vantorell logs it only for replies that end with the server's token-usage "
               "report, and no reply in this chat had one" +
               StopsNote(t.repetitionStops) + "._\n\n";
    } else {
        out += "_Request makeup (system prompt, tools, messages, replayed reasoning) is logged from the 2026-10-05 "
               "build on; this chat's requests predate it._\n\n";
    }
}

std::string Seconds(double ms)
{
    return ms < 0 ? std::string("-") : Format("%.1f", ms / 1000.0);
}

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

    const std::string& firstTime = requests.front().time;
    bool oneDay = true;
    for (const Request& r : requests) {
        if (r.time.size() >= 10 && (firstTime.size() < 10 || r.time.compare(0, 10, firstTime, 0, 10) != 0))
            oneDay = false;
    }

    size_t number = 0;
    for (const Request& r : requests) {
        std::string line = "| " + std::to_string(++number) + " | " +
                           Cell(oneDay && r.time.size() > 11 ? r.time.substr(11) : r.time) + " |";
        auto cell = [&line](const std::string& value) { line += " " + value + " |"; };
        if (models)
            cell(Cell(r.model));
        cell(Thousands(r.prompt_tokens));
        cell(Thousands(r.cached_tokens));
        if (cacheWrite)
            cell(Thousands(r.cache_write_tokens));
        cell(Thousands(r.completion_tokens));
        cell(Thousands(r.reasoning_tokens));
        cell(Kb(r.req_bytes));
        cell(r.req_bytes >= 1 && r.prompt_tokens >= 1
                 ? Format("%.2f", static_cast<double>(r.req_bytes) / static_cast<double>(r.prompt_tokens))
                 : std::string("-"));
        if (r.elided >= 0 || r.args_elided >= 0) {
            std::string elided = Thousands(Known(r.elided));
            if (r.args_elided > 0)
                elided += " +" + Thousands(r.args_elided) + " args";
            cell(elided);
        } else {
            cell("-");
        }
        cell(Seconds(r.first_token_ms));
        cell(Seconds(r.total_ms));
        if (finish)
            cell(Cell(FinishOf(r)));
        if (replySizes) {
            cell(Thousands(r.tool_calls));
            cell(Kb(r.think_bytes));
            cell(Kb(r.reply_bytes));
        }
        if (cost)
            cell(r.cost_usd < 0 ? std::string("-") : Format("%.5f", r.cost_usd));
        if (prefix)
            cell(Cell(r.prefix_hash));
        if (makeup) {
            for (int64_t bytes : {r.system_bytes, r.tools_bytes, r.user_bytes, r.assistant_bytes, r.tool_result_bytes,
                                  r.reasoning_replay_bytes})
                cell(Kb(bytes));
        }
        out += line + "\n";
    }
}

}  // namespace

std::vector<Row> ParseTsv(const std::string& text)
{
    std::vector<Row> rows;
    std::vector<std::string> columns;
    std::vector<std::string> fields;
    bool haveHeader = false;
    const std::string_view all(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.substr(0, 5) == "time\t") {
            SplitTabs(line, columns);
            haveHeader = true;
            continue;
        }
        if (!haveHeader)
            return {};
        SplitTabs(line, fields);
        Row row;
        for (size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
            if (!fields[i].empty())
                row.insert_or_assign(columns[i], std::move(fields[i]));
        }
        if (!row.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

std::string S(const Row& row, std::string_view column)
{
    const auto it = row.find(column);
    return it == row.end() ? std::string() : it->second;
}

int64_t L(const Row& row, std::string_view column)
{
    const auto it = row.find(column);
    if (it == row.end())
        return -1;
    const char* begin = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || *end != '\0' || errno != 0 || value < 0)
        return -1;
    return value;
}

double D(const Row& row, std::string_view column)
{
    const auto it = row.find(column);
    if (it == row.end())
        return -1;
    const char* begin = it->second.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || std::isnan(value) || value < 0)
        return -1;
    return value;
}

std::string Thousands(int64_t value)
{
    if (value < 0)
        return "-";
    const std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

void FillFromCalibration(Request& request, const Row& row)
{
    if (request.time.empty())
        request.time = S(row, "time");
    if (request.model.empty())
        request.model = S(row, "model");
    if (request.prompt_tokens < 0)
        request.prompt_tokens = L(row, "prompt_tokens");
    request.req_bytes = L(row, "req_bytes");
    request.elided = L(row, "elided");
    request.args_elided = L(row, "args_elided");
    request.system_bytes = L(row, "system_bytes");
    request.tools_bytes = L(row, "tools_bytes");
    request.user_bytes = L(row, "user_bytes");
    request.assistant_bytes = L(row, "assistant_bytes");
    request.tool_result_bytes = L(row, "tool_result_bytes");
    request.image_bytes = L(row, "image_bytes");
    request.reasoning_replay_bytes = L(row, "reasoning_replay_bytes");
    request.prefix_hash = S(row, "prefix_hash");
    const std::string cacheControl = S(row, "cache_control");
    if (cacheControl == "1")
        request.cache_control = 1;
    else if (cacheControl == "0")
        request.cache_control = 0;
}

std::vector<Request> MergeLogs(const std::vector<Row>& turns, const std::vector<Row>& calibration,
                               size_t* calibrationOnly)
{
    std::vector<Request> requests;
    requests.reserve(turns.size() + calibration.size());
    std::vector<bool> matched(calibration.size(), false);
    std::vector<int64_t> calibrationPrompt;
    calibrationPrompt.reserve(calibration.size());
    for (const Row& row : calibration)
        calibrationPrompt.push_back(L(row, "prompt_tokens"));
    size_t cursor = 0;
    for (const Row& turn : turns) {
        Request r = FromTurn(turn);
        if (r.prompt_tokens >= 1) {
            for (size_t j = cursor; j < calibration.size() && j < cursor + 4; ++j) {
                if (matched[j] || calibrationPrompt[j] != r.prompt_tokens)
                    continue;
                FillFromCalibration(r, calibration[j]);
                matched[j] = true;
                cursor = j + 1;
                break;
            }
        }
        requests.push_back(std::move(r));
    }
    size_t only = 0;
    for (size_t j = 0; j < calibration.size(); ++j) {
        if (matched[j])
            continue;
        Request r;
        FillFromCalibration(r, calibration[j]);
        requests.push_back(std::move(r));
        ++only;
    }
    if (calibrationOnly != nullptr)
        *calibrationOnly = only;
    if (only > 0 && !turns.empty())
        std::stable_sort(requests.begin(), requests.end(),
                         [](const Request& a, const Request& b) { return a.time < b.time; });
    return requests;
}

std::string BuildMetricsMarkdown(const std::string& turnStats, const std::string& calibration)
{
    const std::vector<Row> turns = ParseTsv(turnStats);
    size_t calibrationOnly = 0;
    const std::vector<Request> requests = MergeLogs(turns, ParseTsv(calibration), &calibrationOnly);
    std::string out = "## Metrics\n\n";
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
    if (calibrationOnly > 0 && !turns.empty())
        out += "\n_" + std::to_string(calibrationOnly) +
               " request(s) appear only in ctx_calibration.tsv (no matching reply row); timing columns are blank for "
               "them._\n";
    if (t.noUsage > 0 && t.withUsage > 0)
        out += "\n_" + Thousands(t.noUsage) +
               " request(s) have no token counts or request makeup: the server sent no usage report" +
               StopsNote(t.repetitionStops) + "._\n";
    return out;
}

}  // namespace vt_export_metrics
