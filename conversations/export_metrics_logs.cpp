// The two statistics logs of a chat read for its metrics report: tab-separated rows under header
// lines, read by column without copying the text, and merged into one list of requests.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "app/base/text_lines.h"
#include "conversations/export_metrics.h"

namespace vt_export_metrics {

namespace {

// Runs `read` on a null-terminated copy of `text` (on the stack when short) for the C readers.
template <class Read>
auto WithCString(std::string_view text, Read read)
{
    char small[64];
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
        return read(small);
    }
    const std::string large(text);
    return read(large.c_str());
}

// A non-negative whole number; -1 when empty, malformed, negative or out of range.
int64_t CountValue(std::string_view text)
{
    if (text.empty())
        return -1;
    return WithCString(text, [](const char* begin) -> int64_t {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(begin, &end, 10);
        return end == begin || *end != '\0' || errno != 0 || value < 0 ? -1 : value;
    });
}

// A non-negative number; -1 when empty, malformed, not a number or negative.
double NumberValue(std::string_view text)
{
    if (text.empty())
        return -1;
    return WithCString(text, [](const char* begin) -> double {
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        return end == begin || *end != '\0' || std::isnan(value) || value < 0 ? -1 : value;
    });
}

// The log columns the report reads.
enum Column : uint8_t {
    kTime, kModel, kPromptTokens, kCachedTokens, kCompletionTokens, kReasoningTokens, kFirstTokenMs, kTotalMs,
    kCacheWriteTokens, kThinkBytes, kReplyBytes, kToolCalls, kCostUsd, kFinishReason, kStoppedBy, kReqBytes,
    kElided, kArgsElided, kSystemBytes, kToolsBytes, kUserBytes, kAssistantBytes, kToolResultBytes, kImageBytes,
    kReasoningReplayBytes, kPrefixHash, kCacheControl, kColumnCount
};

constexpr std::string_view kColumnNames[kColumnCount] = {
    "time", "model", "prompt_tokens", "cached_tokens", "completion_tokens", "reasoning_tokens", "first_token_ms",
    "total_ms", "cache_write_tokens", "think_bytes", "reply_bytes", "tool_calls", "cost_usd", "finish_reason",
    "stopped_by", "req_bytes", "elided", "args_elided", "system_bytes", "tools_bytes", "user_bytes",
    "assistant_bytes", "tool_result_bytes", "image_bytes", "reasoning_replay_bytes", "prefix_hash", "cache_control",
};

// The fields of a tab-separated line, cut at every tab.
void SplitTabs(std::string_view line, std::vector<std::string_view>& fields)
{
    fields.clear();
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Walks the lines of a log: `onHeader` and `onData` get each header line and each data line,
// without their line end and with carriage returns inside them dropped (such a rare line is
// copied into `cleaned`). False when a data line comes before any header.
template <class OnHeader, class OnData>
bool WalkTsv(std::string_view text, std::deque<std::string>& cleaned, OnHeader onHeader, OnData onData)
{
    bool haveHeader = false;
    bool ordered = true;
    vt_lines::ForEachLine(text, [&](std::string_view line) {
        if (line.empty())
            return true;
        const bool header = line.substr(0, 5) == "time\t";
        if (line.find('\r') != std::string_view::npos) {
            std::string& kept = cleaned.emplace_back(line);
            std::erase(kept, '\r');
            line = kept;
        }
        if (header) {
            onHeader(line);
            haveHeader = true;
            return true;
        }
        if (!haveHeader)
            return ordered = false;
        onData(line);
        return true;
    });
    return ordered;
}

// A log's rows, kept as views of its lines and split again when read: 10,000 rows of fields
// held at once would cost more in fresh memory than the splitting does. A column named more
// than once gives its last non-empty field. Rows whose fields under a name are all empty are
// left out.
class Table {
    using Layout = std::array<std::vector<uint32_t>, kColumnCount>;

public:
    // One row split into its fields, read by column.
    class Fields {
    public:
        std::string_view Get(Column column) const
        {
            const std::vector<uint32_t>& at = (*layout_)[column];
            for (auto it = at.rbegin(); it != at.rend(); ++it)
                if (*it < fields_.size() && !fields_[*it].empty())
                    return fields_[*it];
            return {};
        }
        std::string Text(Column column) const { return std::string(Get(column)); }
        int64_t Count(Column column) const { return CountValue(Get(column)); }
        double Number(Column column) const { return NumberValue(Get(column)); }

    private:
        friend class Table;
        const Layout* layout_ = nullptr;
        std::vector<std::string_view> fields_;
    };

    explicit Table(std::string_view text)
    {
        std::vector<std::string_view> columns, fields;
        size_t width = 0;
        const bool ok = WalkTsv(
            text, cleaned_,
            [&](std::string_view line) {
                SplitTabs(line, columns);
                Layout& layout = layouts_.emplace_back();
                for (size_t i = 0; i < columns.size(); ++i)
                    for (size_t c = 0; c < kColumnCount; ++c)
                        if (columns[i] == kColumnNames[c])
                            layout[c].push_back(static_cast<uint32_t>(i));
                width = columns.size();
            },
            [&](std::string_view line) {
                SplitTabs(line, fields);
                const size_t count = std::min(fields.size(), width);
                if (std::all_of(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(count),
                                [](std::string_view f) { return f.empty(); }))
                    return;
                rows_.push_back({line, static_cast<uint32_t>(layouts_.size() - 1)});
            });
        if (!ok)
            rows_.clear();
    }

    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    // Row `i` split into `into` (reused between rows).
    const Fields& Read(size_t i, Fields& into) const
    {
        into.layout_ = &layouts_[rows_[i].layout];
        SplitTabs(rows_[i].line, into.fields_);
        return into;
    }

private:
    struct RowRef {
        std::string_view line;
        uint32_t layout;
    };
    std::deque<std::string> cleaned_;
    std::deque<Layout> layouts_;  // stable addresses
    std::vector<RowRef> rows_;
};

Request FromTurn(const Table::Fields& turn)
{
    Request r;
    r.time = turn.Text(kTime);
    r.model = turn.Text(kModel);
    r.prompt_tokens = turn.Count(kPromptTokens);
    r.cached_tokens = turn.Count(kCachedTokens);
    r.completion_tokens = turn.Count(kCompletionTokens);
    r.reasoning_tokens = turn.Count(kReasoningTokens);
    r.first_token_ms = turn.Number(kFirstTokenMs);
    r.total_ms = turn.Number(kTotalMs);
    r.cache_write_tokens = turn.Count(kCacheWriteTokens);
    r.think_bytes = turn.Count(kThinkBytes);
    r.reply_bytes = turn.Count(kReplyBytes);
    r.tool_calls = turn.Count(kToolCalls);
    r.cost_usd = turn.Number(kCostUsd);
    r.finish_reason = turn.Text(kFinishReason);
    r.stopped_by = turn.Text(kStoppedBy);
    return r;
}

void FillFromCalibration(Request& request, const Table::Fields& row)
{
    if (request.time.empty())
        request.time = row.Text(kTime);
    if (request.model.empty())
        request.model = row.Text(kModel);
    if (request.prompt_tokens < 0)
        request.prompt_tokens = row.Count(kPromptTokens);
    request.req_bytes = row.Count(kReqBytes);
    request.elided = row.Count(kElided);
    request.args_elided = row.Count(kArgsElided);
    request.system_bytes = row.Count(kSystemBytes);
    request.tools_bytes = row.Count(kToolsBytes);
    request.user_bytes = row.Count(kUserBytes);
    request.assistant_bytes = row.Count(kAssistantBytes);
    request.tool_result_bytes = row.Count(kToolResultBytes);
    request.image_bytes = row.Count(kImageBytes);
    request.reasoning_replay_bytes = row.Count(kReasoningReplayBytes);
    request.prefix_hash = row.Text(kPrefixHash);
    const std::string_view cacheControl = row.Get(kCacheControl);
    if (cacheControl == "1")
        request.cache_control = 1;
    else if (cacheControl == "0")
        request.cache_control = 0;
}

}  // namespace

MergedLogs MergeLogs(std::string_view turnStats, std::string_view calibrationLog)
{
    const Table turns(turnStats), calibration(calibrationLog);
    MergedLogs merged;
    merged.anyTurns = !turns.empty();
    size_t& calibrationOnly = merged.calibrationOnly;
    std::vector<Request>& requests = merged.requests;
    requests.reserve(turns.size() + calibration.size());
    std::vector<bool> matched(calibration.size(), false);
    std::vector<int64_t> calibrationPrompt;
    calibrationPrompt.reserve(calibration.size());
    Table::Fields fields;
    for (size_t j = 0; j < calibration.size(); ++j)
        calibrationPrompt.push_back(calibration.Read(j, fields).Count(kPromptTokens));
    size_t cursor = 0;
    for (size_t i = 0; i < turns.size(); ++i) {
        Request r = FromTurn(turns.Read(i, fields));
        if (r.prompt_tokens >= 1) {
            for (size_t j = cursor; j < calibration.size() && j < cursor + 4; ++j) {
                if (matched[j] || calibrationPrompt[j] != r.prompt_tokens)
                    continue;
                FillFromCalibration(r, calibration.Read(j, fields));
                matched[j] = true;
                cursor = j + 1;
                break;
            }
        }
        requests.push_back(std::move(r));
    }
    for (size_t j = 0; j < calibration.size(); ++j) {
        if (matched[j])
            continue;
        Request r;
        FillFromCalibration(r, calibration.Read(j, fields));
        requests.push_back(std::move(r));
        ++calibrationOnly;
    }
    if (calibrationOnly == 0 || turns.empty())
        return merged;
    // Sorted through an index and put in that order in place, so each request moves about once.
    std::vector<uint32_t> order(requests.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return requests[a].time < requests[b].time; });
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start)
            continue;
        Request held = std::move(requests[start]);
        size_t at = start;
        while (order[at] != start) {
            const size_t from = order[at];
            requests[at] = std::move(requests[from]);
            order[at] = static_cast<uint32_t>(at);
            at = from;
        }
        requests[at] = std::move(held);
        order[at] = static_cast<uint32_t>(at);
    }
    return merged;
}


std::vector<Row> ParseTsv(const std::string& text)
{
    std::vector<Row> rows;
    std::deque<std::string> cleaned;
    std::vector<std::string_view> columns, fields;
    const bool ok = WalkTsv(
        text, cleaned, [&](std::string_view line) { SplitTabs(line, columns); },
        [&](std::string_view line) {
            SplitTabs(line, fields);
            Row row;
            for (size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
                if (!fields[i].empty())
                    row.insert_or_assign(std::string(columns[i]), std::string(fields[i]));
            }
            if (!row.empty())
                rows.push_back(std::move(row));
        });
    return ok ? rows : std::vector<Row>();
}

std::string S(const Row& row, std::string_view column)
{
    const auto it = row.find(column);
    return it == row.end() ? std::string() : it->second;
}

int64_t L(const Row& row, std::string_view column)
{
    const auto it = row.find(column);
    return it == row.end() ? -1 : CountValue(it->second);
}

double D(const Row& row, std::string_view column)
{
    const auto it = row.find(column);
    return it == row.end() ? -1 : NumberValue(it->second);
}

}  // namespace vt_export_metrics
