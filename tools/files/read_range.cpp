// read_range: the file is streamed once. Only the wanted lines are kept; after the last one the
// remaining line feeds are only counted, so the cost follows what is shown, not the file.
#include "tools/files/read_range.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tools/files/read_common.h"

namespace {

constexpr uint64_t kMaxRanges = 20;
// Applies to each range, to each merged range and to the sum of a call's ranges.
constexpr uint64_t kMaxLines = 1000;
constexpr size_t kChunkBytes = 262144;

// Collects the lines of sorted, disjoint ranges from text fed in pieces, and counts the lines of
// the whole text. Stops keeping bytes once the output passes `keep_limit` (the call then fails
// on its size), so a huge line never grows memory beyond the budget.
class RangeCollector {
public:
    // Only a reference to `ranges` is kept, so the caller's vector must outlive the collector and
    // stay unchanged. It must be sorted by start without overlaps, because `index_` only moves
    // forward.
    RangeCollector(const std::vector<ReadLineRange>& ranges, uint64_t keep_limit)
        : ranges_(ranges), keep_limit_(keep_limit), texts_(ranges.size()), taken_(ranges.size(), 0)
    {
    }

    void Feed(std::string_view data)
    {
        if (data.empty())
            return;
        // Finish() needs these two to tell an empty file from one whose last line lacks a line
        // feed.
        last_byte_ = data.back();
        any_ = true;
        size_t pos = 0;
        while (pos < data.size()) {
            // Past the last range `line_` is no longer kept up to date. Only `feeds_` goes on,
            // which is enough for the total.
            if (index_ >= ranges_.size()) {
                feeds_ += CountFeeds(data.substr(pos));
                return;
            }
            const auto* feed = static_cast<const char*>(std::memchr(data.data() + pos, '\n', data.size() - pos));
            const size_t end = feed != nullptr ? static_cast<size_t>(feed - data.data()) : data.size();
            // Comparing with `first` is enough: EndLine() moves `index_` on as soon as `line_`
            // passes a range's `last`.
            const bool wanted = line_ >= ranges_[index_].first;
            if (wanted) {
                // Counted even when the bytes are not kept, so OutputBytes() gives the true size
                // for the error message.
                line_bytes_ += end - pos;
                // Tested before the append, so the kept text can pass the limit by one append and
                // then stops growing. If OutputBytes() ends at or below the limit, no byte was
                // skipped and Text() is whole.
                if (kept_ <= keep_limit_) {
                    texts_[index_].append(data.data() + pos, end - pos);
                    kept_ += end - pos;
                }
            }
            // The line goes on in the next piece: "ab" followed by "c\n" is one line with
            // `line_bytes_` 3, since the state outlives the call.
            if (feed == nullptr)
                return;
            ++feeds_;
            EndLine(wanted);
            pos = end + 1;
        }
    }

    // Call once after the last piece.
    void Finish()
    {
        // Closes a last line without a line feed. EndLine() gives it one, so "abc" comes out as
        // "abc\n" and counts 4 bytes. The `index_` test keeps the access to `ranges_` in bounds.
        if (any_ && last_byte_ != '\n' && index_ < ranges_.size())
            EndLine(line_ >= ranges_[index_].first);
        // "a\nb" has one feed plus an open line, so 2 lines. "a\nb\n" also has 2, and an empty
        // file has 0.
        total_ = feeds_ + (any_ && last_byte_ != '\n' ? 1 : 0);
    }

    uint64_t Total() const { return total_; }
    uint64_t OutputBytes() const { return output_bytes_; }
    const std::string& Text(size_t range) const { return texts_[range]; }
    uint64_t Taken(size_t range) const { return taken_[range]; }

private:
    static uint64_t CountFeeds(std::string_view data)
    {
        uint64_t count = 0;
        const char* at = data.data();
        const char* const end = at + data.size();
        // When the feed is the last byte, `at` equals `end`, and the search over zero bytes
        // returns null and ends the loop.
        while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr) {
            ++count;
            ++at;
        }
        return count;
    }

    void EndLine(bool wanted)
    {
        if (wanted) {
            // The extra byte is the line feed.
            output_bytes_ += line_bytes_ + 1;
            if (kept_ <= keep_limit_) {
                texts_[index_] += '\n';
                ++kept_;
            }
            // Counts lines whose bytes were not kept as well, and must use `index_` before the
            // loop below moves it.
            ++taken_[index_];
        }
        line_bytes_ = 0;
        ++line_;
        while (index_ < ranges_.size() && line_ > ranges_[index_].last)
            ++index_;
    }

    const std::vector<ReadLineRange>& ranges_;
    const uint64_t keep_limit_;
    std::vector<std::string> texts_;
    std::vector<uint64_t> taken_;
    size_t index_ = 0;
    uint64_t line_ = 1;
    uint64_t line_bytes_ = 0;
    uint64_t output_bytes_ = 0;
    uint64_t kept_ = 0;
    uint64_t feeds_ = 0;
    uint64_t total_ = 0;
    char last_byte_ = '\n';
    bool any_ = false;
};

// The checks every range passes before the file is touched; empty when the range is sound.
std::string CheckRange(const ReadLineRange& range, size_t number)
{
    const std::string n = std::to_string(number);
    if (range.first == 0 || range.last == 0)
        return "Range " + n + " must use positive 1-based line numbers.";
    // Must precede the subtraction below, which would wrap around for unsigned values.
    if (range.last < range.first)
        return "Range " + n + " has END before START.";
    // The difference is one less than the line count: 1:1000 gives 999 and passes, 1:1001 gives
    // 1000 and is refused. As `first` is at least 1, the + 1 in the message can't overflow.
    if (range.last - range.first >= kMaxLines)
        return "Range " + n + " requests " + std::to_string(range.last - range.first + 1) + " lines (" +
               std::to_string(range.first) + ":" + std::to_string(range.last) + "); maximum is " +
               std::to_string(kMaxLines) +
               ". Split the request into smaller inclusive ranges; sequential pages must not repeat the previous "
               "end line.";
    return {};
}

// Resolves and opens the file like every reading tool, then streams it through the collector.
// False when `result` already holds the answer (a failure, or the hex preview of binary data).
// UTF-16 text is read whole and converted first.
bool OpenAndCollect(const std::string& arg, const ToolContext& ctx, ToolClock::time_point start,
                    RangeCollector& collector, ReadResult& result, std::string& path, uint64_t& size)
{
    read_detail::OpenedFile file;
    if (!read_detail::OpenForReading(arg, ctx, start, "File too large to read: ", result, path, file))
        return false;
    size = file.Size();
    std::string buffer(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), kChunkBytes)), '\0');
    size_t got = file.ReadAt(0, buffer.data(), buffer.size());
    // Trims the buffer to what was read. Otherwise the NUL fill left after a short read could make
    // text look binary.
    buffer.resize(got);
    // The byte-order mark stands only at the start, so later chunks could not be converted on
    // their own. This also has to come before the binary check, because of the NUL bytes in
    // UTF-16.
    if (buffer.size() >= 2 && (buffer.compare(0, 2, "\xFF\xFE") == 0 || buffer.compare(0, 2, "\xFE\xFF") == 0)) {
        std::string text = file.ReadPrefix(static_cast<size_t>(size));
        TranscodeUtf16BomToUtf8(text);
        if (read_detail::LooksBinary(text)) {
            read_detail::ShowAsHex(result, size, text, start);
            return false;
        }
        collector.Feed(text);
        collector.Finish();
        return true;
    }
    // Checked before anything is fed. The first chunk covers the 4096 bytes that LooksBinary()
    // looks at.
    if (read_detail::LooksBinary(buffer)) {
        read_detail::ShowAsHex(result, size, buffer, start);
        return false;
    }
    uint64_t offset = got;
    collector.Feed(buffer);
    // Back to full chunk size, but only after the trimmed buffer was fed, or the padding would
    // count as text.
    buffer.resize(kChunkBytes);
    // A read that returns nothing ends the loop, so a file that shrinks meanwhile can't keep it
    // spinning. Bytes added after the open are not read. A file of 600000 bytes comes in pieces of
    // 262144, 262144 and 75712.
    while (got > 0 && offset < size) {
        got = file.ReadAt(offset, buffer.data(), static_cast<size_t>(std::min<uint64_t>(kChunkBytes, size - offset)));
        // The buffer can be reused for the next chunk because the collector copies the bytes it
        // keeps.
        collector.Feed(std::string_view(buffer.data(), got));
        offset += got;
    }
    collector.Finish();
    return true;
}

}  // namespace

ReadResult ReadFileRange(const std::string& arg, const ToolContext& ctx, uint64_t first, uint64_t last)
{
    const auto start = ToolClock::now();
    ReadResult result;
    const std::string problem = CheckRange({first, last}, 1);
    if (!problem.empty()) {
        read_detail::Fail(result, problem, start);
        return result;
    }
    const uint64_t budget = ContextByteBudget(ctx.context_tokens, kSmallReadBudgetCap);
    // Declared before the collector, which refers to it.
    const std::vector<ReadLineRange> ranges = {{first, last}};
    RangeCollector collector(ranges, budget);
    std::string path;
    uint64_t size = 0;
    if (!OpenAndCollect(arg, ctx, start, collector, result, path, size))
        return result;
    const std::string size_chip = VtHumanBytes(size, kToolByteStyle);
    const uint64_t taken = collector.Taken(0);
    const uint64_t total = collector.Total();
    // No line taken means the file ends before `first`. An empty file lands here too, with 0 lines
    // in the message.
    if (taken == 0) {
        result.chips.push_back(size_chip);
        read_detail::Fail(result,
                          "Range starts beyond end of file: requested line " + std::to_string(first) + ", file has " +
                              std::to_string(total) + " line(s).",
                          start);
        return result;
    }
    // Past the budget the collected text may be cut short, so the call fails instead of returning
    // part of it.
    if (collector.OutputBytes() > budget) {
        read_detail::Fail(result,
                          "Range output is " + VtHumanBytes(collector.OutputBytes(), kToolByteStyle) + ", above the safe " +
                              VtHumanBytes(budget, kToolByteStyle) +
                              " limit for the active context; narrow the range or split the call.",
                          start);
        return result;
    }
    result.body = collector.Text(0);
    // The range may reach past the end: 90:120 in a file of 100 lines takes 11 lines, so the last
    // one shown is 100. `taken` is at least 1 here.
    const uint64_t shown_last = first + taken - 1;
    result.chips.push_back("file " + size_chip);
    result.chips.push_back("slice " + VtHumanBytes(result.body.size(), kToolByteStyle));
    result.chips.push_back("lines " + std::to_string(first) + "-" + std::to_string(shown_last) + " of " +
                           std::to_string(total));
    result.chips.push_back(shown_last < total ? "next line " + std::to_string(shown_last + 1) : "reached EOF");
    result.chips.push_back(VtElapsedChip(start));
    result.body_language = InferBodyLang(path);
    result.inline_threshold = budget;
    return result;
}

ReadResult ReadFileRanges(const std::string& arg, const ToolContext& ctx, const std::vector<ReadLineRange>& ranges)
{
    const auto start = ToolClock::now();
    ReadResult result;
    if (ranges.empty()) {
        read_detail::Fail(result, "read_range requires at least one line range.", start);
        return result;
    }
    // A single range gets the plain form, without a range header in the body.
    if (ranges.size() == 1)
        return ReadFileRange(arg, ctx, ranges[0].first, ranges[0].last);
    if (ranges.size() > kMaxRanges) {
        read_detail::Fail(result,
                          "Too many read ranges: requested " + std::to_string(ranges.size()) + ", maximum is " +
                              std::to_string(kMaxRanges) + ".",
                          start);
        return result;
    }
    // Done before sorting, so the number in the message is the position in the caller's own list.
    for (size_t i = 0; i < ranges.size(); ++i) {
        const std::string problem = CheckRange(ranges[i], i + 1);
        if (!problem.empty()) {
            read_detail::Fail(result, problem, start);
            return result;
        }
    }
    std::vector<ReadLineRange> sorted = ranges;
    // Holds true when the starts already ascend, equal starts included. The branch below therefore
    // sorts when it is false.
    const bool unsorted = std::is_sorted(sorted.begin(), sorted.end(),
                                         [](const ReadLineRange& a, const ReadLineRange& b) { return a.first < b.first; });
    if (!unsorted) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ReadLineRange& a, const ReadLineRange& b) { return a.first < b.first; });
        // Set before the file is opened, so a later failure carries this chip too, as it does
        // "ranges merged".
        result.chips.push_back("ranges sorted");
    }
    std::vector<ReadLineRange> merged;
    bool joined = false;
    for (const ReadLineRange& range : sorted) {
        // Joins ranges that share a line and so makes them disjoint, as the collector requires.
        // 1:10 and 5:20 become 1:20. 1:5 and 6:10 only touch and stay apart. The maximum matters
        // for a range inside another: 1:20 and 5:8 must stay 1:20.
        if (!merged.empty() && range.first <= merged.back().last) {
            merged.back().last = std::max(merged.back().last, range.last);
            joined = true;
        } else {
            merged.push_back(range);
        }
    }
    if (joined)
        result.chips.push_back("ranges merged");
    uint64_t span = 0;
    for (const ReadLineRange& range : merged) {
        const uint64_t lines = range.last - range.first + 1;
        // Ranges that pass alone can merge into one that is too long: 1:600 and 500:1200 become
        // 1:1200, which is 1200 lines.
        if (lines > kMaxLines) {
            read_detail::Fail(result,
                              "Overlapping ranges merge to " + std::to_string(range.first) + ":" +
                                  std::to_string(range.last) + " (" + std::to_string(lines) + " lines); maximum is " +
                                  std::to_string(kMaxLines) + ". Request fewer lines.",
                              start);
            return result;
        }
        span += lines;
        // Shared lines count once, since the ranges are merged by now. 1:600 and 700:1200 add up
        // to 600 + 501 = 1101 and are refused.
        if (span > kMaxLines) {
            read_detail::Fail(result,
                              "Combined read-range span exceeds " + std::to_string(kMaxLines) +
                                  " lines; narrow the ranges or split the call.",
                              start);
            return result;
        }
    }

    const uint64_t budget = ContextByteBudget(ctx.context_tokens, kSmallReadBudgetCap);
    RangeCollector collector(merged, budget);
    std::string path;
    uint64_t file_size = 0;
    if (!OpenAndCollect(arg, ctx, start, collector, result, path, file_size))
        return result;
    const uint64_t total = collector.Total();
    if (total == 0) {
        read_detail::Fail(result, "Cannot read ranges from an empty file: " + path, start);
        return result;
    }
    for (size_t k = 0; k < merged.size(); ++k) {
        // One range starting past the end fails the whole call. A range that only ends past it is
        // accepted, and its header is cut to the last line. The number is the position after
        // sorting and merging, like the numbers in the headers.
        if (merged[k].first > total) {
            read_detail::Fail(result,
                              "Range " + std::to_string(k + 1) + " starts beyond end of file: requested line " +
                                  std::to_string(merged[k].first) + ", file has " + std::to_string(total) +
                                  " line(s).",
                              start);
            return result;
        }
    }
    std::vector<std::string> headers;
    // Adds one line feed between neighbouring ranges; the headers are added in the loop. The sum
    // is the exact length of the body built below.
    uint64_t size = collector.OutputBytes() + (merged.size() - 1);
    uint64_t shown = 0;
    for (size_t k = 0; k < merged.size(); ++k) {
        headers.push_back("[range " + std::to_string(k + 1) + ": lines " + std::to_string(merged[k].first) + "-" +
                          std::to_string(std::min(merged[k].last, total)) + " of " + std::to_string(total) + "]\n");
        size += headers.back().size();
        shown += collector.Taken(k);
    }
    // Passing this test also means that OutputBytes() is within the budget, so the collected texts
    // are whole.
    if (size > budget) {
        read_detail::Fail(result,
                          "Combined range output is " + VtHumanBytes(size, kToolByteStyle) + ", above the safe " +
                              VtHumanBytes(budget, kToolByteStyle) +
                              " limit for the active context; narrow the ranges or split the call.",
                          start);
        return result;
    }
    std::string body;
    body.reserve(static_cast<size_t>(size));
    for (size_t k = 0; k < merged.size(); ++k) {
        // Each text already ends with a line feed, so this one leaves an empty line before the
        // next header.
        if (k > 0)
            body += '\n';
        body += headers[k];
        body += collector.Text(k);
    }
    result.chips.push_back("file " + VtHumanBytes(file_size, kToolByteStyle));
    result.chips.push_back("slice " + VtHumanBytes(body.size(), kToolByteStyle));
    result.chips.push_back(VtCount(merged.size(), "range", "ranges"));
    result.chips.push_back(VtCount(shown, "line", "lines") + " of " + std::to_string(total));
    result.chips.push_back("request complete");
    result.chips.push_back(VtElapsedChip(start));
    result.body = std::move(body);
    result.body_language = InferBodyLang(path);
    // The body is never longer than this value, because larger output was refused above.
    result.inline_threshold = budget;
    return result;
}
