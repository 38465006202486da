// Reading side of the calibration log: header-named columns, tolerant row parsing, the newest
// rows of one model, and the bounded read window.
#include "conversation/calibration_seed.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace vt_elision {
namespace {

constexpr std::streamoff kWindowBytes = 65536;

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find('\t', start);
        std::string_view field = line.substr(start, end == std::string_view::npos ? end : end - start);
        while (!field.empty() && (field.back() == '\r' || field.back() == ' '))
            field.remove_suffix(1);
        fields.push_back(field);
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// strtoull/strtoll semantics (leading white space and a sign allowed), but the whole field must
// be the number and it must fit.
template <typename T, typename Parse>
bool ParseWhole(std::string_view field, T& out, Parse parse)
{
    std::string text(field);
    char* end = nullptr;
    errno = 0;
    T value = parse(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    out = value;
    return true;
}

}  // namespace

std::vector<CalibrationRow> SelectCalibrationRows(std::string_view tsv_text, int max_rows)
{
    std::vector<std::string_view> lines = SplitLines(tsv_text);
    if (lines.size() < 2)
        return {};
    int model_col = -1;
    int bytes_col = -1;
    int tokens_col = -1;
    int elided_col = -1;
    std::vector<std::string_view> header = SplitFields(lines[0]);
    for (int i = 0; i < static_cast<int>(header.size()); ++i) {
        if (header[i] == "model")
            model_col = i;
        else if (header[i] == "req_bytes")
            bytes_col = i;
        else if (header[i] == "prompt_tokens")
            tokens_col = i;
        else if (header[i] == "elided")
            elided_col = i;
    }
    if (model_col < 0 || bytes_col < 0 || tokens_col < 0)
        return {};
    size_t needed = static_cast<size_t>(std::max({model_col, bytes_col, tokens_col, elided_col})) + 1;

    std::vector<CalibrationRow> usable;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string_view> fields = SplitFields(lines[i]);
        if (fields.size() < needed)
            continue;
        CalibrationRow row;
        row.model = std::string(fields[model_col]);
        if (row.model.empty() || !ParseWhole(fields[bytes_col], row.req_bytes, std::strtoull) ||
            !ParseWhole(fields[tokens_col], row.prompt_tokens, std::strtoll) || row.prompt_tokens <= 0)
            continue;
        row.elided = elided_col >= 0 && !fields[elided_col].empty() && fields[elided_col] != "0";
        usable.push_back(std::move(row));
    }
    if (usable.empty())
        return {};

    const std::string model = usable.back().model;
    std::vector<CalibrationRow> kept;
    for (CalibrationRow& row : usable) {
        if (row.model == model)
            kept.push_back(std::move(row));
    }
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
    std::streamoff after_header = in.eof() ? -1 : static_cast<std::streamoff>(in.tellg());
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (after_header < 0)
        after_header = size;
    std::streamoff start = std::max(size - kWindowBytes, after_header);

    std::string tail(static_cast<size_t>(size - start), '\0');
    in.seekg(start);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<size_t>(in.gcount()));
    if (start > after_header) {
        // The window begins inside a row; that partial row is not a row.
        size_t newline = tail.find('\n');
        tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
    }
    return header + "\n" + tail;
}

}  // namespace vt_elision
