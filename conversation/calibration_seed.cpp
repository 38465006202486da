// Reading side of the calibration log: header-named columns (the shared tab-separated cells),
// tolerant row parsing, the newest rows of one model, and the bounded read window.
#include "conversation/calibration_seed.h"

#include <algorithm>
#include <fstream>

#include "records/tsv_table.h"

namespace vt_elision {
namespace {

// Turns the end of a calibration log into observations for the estimator. The window reader
// returns text in the form the row selection expects, a header line and then rows, so its result
// can go straight into seeding. Selection skips rows it cannot use instead of failing, and seeding
// feeds the rest in log order. No state is kept between calls.
constexpr std::streamoff kWindowBytes = 65536;

// The cells of a line, each without trailing spaces.
std::vector<std::string> Cells(std::string_view line)
{
    std::vector<std::string> cells = vt_tsv::SplitCells(line);
    for (std::string& cell : cells) {
        while (!cell.empty() && cell.back() == ' ')
            cell.pop_back();
    }
    return cells;
}

// Calls `visit` with each line of `text`, without its LF.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    // A final LF adds no empty line, but an empty line in the middle is visited: "a\n\nb\n" gives
    // "a", "" and "b".
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        visit(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

}  // namespace

std::vector<CalibrationRow> SelectCalibrationRows(std::string_view tsv_text, int max_rows)
{
    std::vector<std::string> header;
    bool first = true;
    int model_col = -1;
    int bytes_col = -1;
    int tokens_col = -1;
    int elided_col = -1;
    size_t needed = 0;
    std::vector<CalibrationRow> usable;
    ForEachLine(tsv_text, [&](std::string_view line) {
        if (first) {
            first = false;
            header = Cells(line);
            model_col = vt_tsv::FindLastColumn(header, "model");
            bytes_col = vt_tsv::FindLastColumn(header, "req_bytes");
            tokens_col = vt_tsv::FindLastColumn(header, "prompt_tokens");
            elided_col = vt_tsv::FindLastColumn(header, "elided");
            // The highest column used decides how long a row must be: columns 0, 2, 3 and 5 need 6
            // cells. A missing column counts as -1 and does not raise this.
            needed = static_cast<size_t>(std::max({model_col, bytes_col, tokens_col, elided_col})) + 1;
            return;
        }
        // Without these three columns no row is usable and the result is empty; "elided" may be
        // missing.
        if (model_col < 0 || bytes_col < 0 || tokens_col < 0)
            return;
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() < needed)
            return;
        CalibrationRow row;
        row.model = std::string(vt_tsv::CellAt(cells, model_col));
        int64_t bytes = 0;
        // Zero bytes are accepted, but tokens must be positive. The sign of `bytes` is tested
        // before the cast below, which would turn a negative count into a huge one.
        if (row.model.empty() || !vt_tsv::ParseInt64(vt_tsv::CellAt(cells, bytes_col), bytes) || bytes < 0 ||
            !vt_tsv::ParseInt64(vt_tsv::CellAt(cells, tokens_col), row.prompt_tokens) || row.prompt_tokens <= 0)
            return;
        row.req_bytes = static_cast<uint64_t>(bytes);
        const std::string_view elided = vt_tsv::CellAt(cells, elided_col);
        row.elided = !elided.empty() && elided != "0";
        usable.push_back(std::move(row));
    });
    if (usable.empty())
        return {};

    // A copy, since the loop below moves rows out of `usable`, the last one included. Rows of this
    // model are kept even when other models' rows lie between them.
    const std::string model = usable.back().model;
    std::vector<CalibrationRow> kept;
    for (CalibrationRow& row : usable) {
        if (row.model == model)
            kept.push_back(std::move(row));
    }
    // A negative limit counts as 0 and keeps nothing. With 10 rows and a limit of 4, the first 6
    // are erased.
    size_t limit = static_cast<size_t>(std::max(max_rows, 0));
    if (kept.size() > limit)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
    return kept;
}

int32_t SeedFromCalibrationTsv(AdaptiveBytesPerToken& estimator, const std::string& tsv_text, int max_rows)
{
    try {
        std::vector<CalibrationRow> rows = SelectCalibrationRows(tsv_text, max_rows);
        for (const CalibrationRow& row : rows)
            estimator.Observe(row.model, row.req_bytes, row.prompt_tokens, row.elided);
        return static_cast<int32_t>(rows.size());
    } catch (...) {
        return 0;
    }
}

std::optional<std::string> ReadCalibrationLogWindow(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string header;
    std::getline(in, header);
    // Reaching the end here means that the header has no LF, so no rows follow; the start of the
    // rows is then set to the file's size and the tail is empty.
    std::streamoff after_header = in.eof() ? -1 : static_cast<std::streamoff>(in.tellg());
    // An empty file leaves the stream failed, and the seeks would not work until that is cleared.
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (after_header < 0)
        after_header = size;
    // A 200,000-byte file is read from 134,464; one of 1,000 bytes from just after its header, so
    // the header is never read twice.
    std::streamoff start = std::max(size - kWindowBytes, after_header);

    std::string tail(static_cast<size_t>(size - start), '\0');
    in.seekg(start);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // A read may return less than asked; the unread rest would otherwise stay as NUL bytes.
    tail.resize(static_cast<size_t>(in.gcount()));
    if (start > after_header) {
        // The window begins inside a row; that partial row is not a row.
        size_t newline = tail.find('\n');
        tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
    }
    return header + "\n" + tail;
}

}  // namespace vt_elision
