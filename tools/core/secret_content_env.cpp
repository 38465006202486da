// Environment files known by their lines, in ASCII or UTF-8 and in UTF-16 or UTF-32 of either byte
// order: what the lines are shaped like, what their names say and what their values hold.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "tools/core/secret_content_sqlite.h"
#include "tools/core/secret_content_text.h"

namespace secret_content_detail {
namespace {

// The wide form a text starts in, by its byte-order mark, else by its first characters: ASCII in
// wide units, the rest of each unit zero.
bool WideStart(std::string_view head, size_t& start, CharWidth& form)
{
    using namespace std::string_view_literals;
    const std::pair<std::string_view, CharWidth> marks[] = {
        {"\xff\xfe\0\0"sv, {4, false}}, {"\0\0\xfe\xff"sv, {4, true}}, {"\xff\xfe"sv, {2, false}}, {"\xfe\xff"sv, {2, true}}};
    for (const auto& [mark, wide] : marks)
        if (head.starts_with(mark)) {
            start = mark.size();
            form = wide;
            return true;
        }
    for (const CharWidth wide : {CharWidth{4, false}, CharWidth{4, true}, CharWidth{2, false}, CharWidth{2, true}}) {
        const size_t units = std::min<size_t>(head.size() / wide.unit, 32);
        const size_t own = wide.big_endian ? wide.unit - 1 : 0;
        bool all = units >= 4;
        for (size_t n = 0; n < units && all; ++n)
            for (size_t k = 0; k < wide.unit && all; ++k) {
                const auto byte = static_cast<unsigned char>(head[n * wide.unit + k]);
                all = k == own ? byte != 0 && byte < 0x80 : byte == 0;
            }
        if (all) {
            start = 0;
            form = wide;
            return true;
        }
    }
    return false;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool IsName(std::string_view name)
{
    return !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
           std::all_of(name.begin(), name.end(), [](char c) { return IsAlnum(c) || c == '_'; });
}

bool NameSaysSecret(std::string_view name)
{
    static constexpr std::string_view kWords[] = {"key", "token", "secret", "password", "passwd", "credential"};
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](std::string_view word) { return FindNoCase(name, word) != std::string_view::npos; });
}

// A service's secret key by the prefix it is issued with, and the fewest characters after it.
struct KeyPrefix {
    std::string_view prefix;
    size_t rest;
};
constexpr KeyPrefix kKeyPrefixes[] = {
    {"sk_live_", 16}, {"rk_live_", 16}, {"sk_test_", 16}, {"whsec_", 24},  {"ghp_", 30},   {"gho_", 30},
    {"ghu_", 30},     {"ghs_", 30},     {"ghr_", 30},     {"github_pat_", 40}, {"xoxb-", 10}, {"xoxp-", 10},
    {"xoxa-", 10},    {"xoxr-", 10},    {"xoxs-", 10},    {"AKIA", 16},   {"ASIA", 16},   {"glpat-", 20},
    {"npm_", 30},     {"AIza", 30},     {"sk-", 20},      {"hf_", 30},    {"SG.", 20},
};

// A password in a URL's user part ("postgres://app:PW@db/prod", "redis://:PW@cache"), or a word
// issued as a secret key ("sk_live_...", "ghp_...", "xoxb-...", "AKIA...").
bool ValueIsSecret(std::string_view value)
{
    for (size_t at = value.find("://"); at != std::string_view::npos; at = value.find("://", at + 3)) {
        const size_t from = at + 3;
        const size_t stop = value.find_first_of("/?#@ \t\"'", from);
        const size_t colon = value.find(':', from);
        if (stop != std::string_view::npos && value[stop] == '@' && colon < stop && colon + 1 < stop)
            return true;
    }
    const auto word_char = [](char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; };
    for (size_t i = 0; i < value.size();) {
        if (!word_char(value[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < value.size() && word_char(value[end]))
            ++end;
        const std::string_view word = value.substr(i, end - i);
        for (const KeyPrefix& key : kKeyPrefixes)
            if (word.starts_with(key.prefix) && word.size() - key.prefix.size() >= key.rest)
                return true;
        i = end;
    }
    return false;
}

EnvLines EnvLinesOf(std::string_view text, bool cut)
{
    EnvLines look;
    size_t assignments = 0;
    size_t others = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (cut)
                break;  // a line the head's end cuts is not judged
            end = text.size();
        }
        std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.starts_with("export "))
            line = Trimmed(line.substr(7));
        const size_t equals = line.find('=');
        const std::string_view name = equals == std::string_view::npos ? "" : Trimmed(line.substr(0, equals));
        if (!IsName(name)) {
            ++others;
            continue;
        }
        ++assignments;
        std::string_view value = Trimmed(line.substr(equals + 1));
        // A quoted value may run over several lines (a key written into the file).
        if (!value.empty() && (value[0] == '"' || value[0] == '\'') &&
            value.find(value[0], 1) == std::string_view::npos) {
            const size_t from = static_cast<size_t>(value.data() - text.data());
            const size_t close = text.find(value[0], from + 1);
            const size_t next = close == std::string_view::npos ? std::string_view::npos : text.find('\n', close);
            value = text.substr(from, close == std::string_view::npos ? std::string_view::npos : close - from);
            start = next == std::string_view::npos ? text.size() : next + 1;
        }
        look.secret_name = look.secret_name || (NameSaysSecret(name) && !value.empty());
        look.secret_value = look.secret_value || ValueIsSecret(value);
    }
    look.shaped = assignments > 0 && others * 10 <= assignments;
    return look;
}

}  // namespace

EnvLines LookAtEnvLines(std::string_view head, bool cut)
{
    size_t start = 0;
    CharWidth form{};
    if (WideStart(head, start, form))
        return EnvLinesOf(Narrowed(head, start, form.unit, form.big_endian), cut);
    if (head.starts_with("\xef\xbb\xbf"))
        head.remove_prefix(3);
    if (head.find('\0') != std::string_view::npos)
        return {};
    return EnvLinesOf(head, cut);
}

}  // namespace secret_content_detail
