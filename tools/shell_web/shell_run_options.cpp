#include "tools/shell_web/shell_run_options.h"

namespace shell_run_files {

std::string Joined(const std::vector<Word>& words, size_t from, bool raw, size_t to)
{
    std::string text;
    for (size_t i = from; i < std::min(to, words.size()); ++i)
        text += (i > from ? " " : "") + (raw ? words[i].raw : words[i].text);
    return text;
}

namespace {

// The long option `given` names among `known`: itself or the one it abbreviates (GNU getopt
// takes any unambiguous start of a long name); empty when none takes a value.
std::string_view LongWithValue(std::string_view given, std::initializer_list<std::string_view> known)
{
    std::string_view found;
    for (std::string_view name : known) {
        if (name == given)
            return name;
        if (given.size() > 3 && name.starts_with(given))
            found = found.empty() ? name : std::string_view("--");  // ambiguous: the program refuses it
    }
    return found == "--" ? std::string_view() : found;
}

// The part of `w` after its first `skip` bytes, fixed when the word is; shown as the word.
Word Rest(const Word& w, size_t skip)
{
    return {w.text.substr(skip), w.raw, w.fixed};
}

}  // namespace

Options ScanOptions(const std::vector<Word>& w, size_t from, std::string_view with_value,
                    std::initializer_list<std::string_view> long_with_value, bool permute)
{
    Options options;
    size_t i = from;
    while (i < w.size()) {
        const std::string& t = w[i].text;
        if (t == "--") {
            ++i;
            if (permute)
                for (; i < w.size(); ++i)
                    options.operands.push_back(i);
            break;
        }
        if (t.size() < 2 || t[0] != '-') {
            if (!permute)
                break;
            options.operands.push_back(i++);
            continue;
        }
        if (t[1] == '-') {
            const size_t equals = t.find('=');
            const std::string_view name = LongWithValue(std::string_view(t).substr(0, equals), long_with_value);
            if (name.empty()) {
                ++i;
            } else if (equals != std::string::npos) {
                options.values.push_back({std::string(name), Rest(w[i], equals + 1)});
                ++i;
            } else {
                if (i + 1 < w.size())
                    options.values.push_back({std::string(name), w[i + 1]});
                i += 2;
            }
            continue;
        }
        size_t k = 1;
        while (k < t.size() && with_value.find(t[k]) == std::string_view::npos)
            ++k;
        if (k >= t.size()) {
            ++i;
        } else if (k + 1 < t.size()) {
            options.values.push_back({std::string("-") + t[k], Rest(w[i], k + 1)});
            ++i;
        } else {
            if (i + 1 < w.size())
                options.values.push_back({std::string("-") + t[k], w[i + 1]});
            i += 2;
        }
    }
    options.end = std::min(i, w.size());
    return options;
}

}  // namespace shell_run_files
