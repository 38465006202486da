// The options of a command's words as its program reads them, for finding the files the command
// runs: which words are the values of options and which are operands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tools/shell_web/shell_run_lexer.h"

namespace shell_run_files {

inline bool In(std::string_view word, std::initializer_list<std::string_view> list)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The words from `from` (up to `to`), joined by spaces: as written, or as the program sees them.
std::string Joined(const std::vector<Word>& words, size_t from, bool raw, size_t to = SIZE_MAX);

// An option that takes a value, and the value. `name` is "-f" for a short option (also when it
// stood in a cluster, "-nf"), the long name for a long one ("--file", also for "--file=x" and for
// an abbreviation of it, "--fil x").
struct OptionValue {
    std::string name;
    Word value;
};

struct Options {
    std::vector<OptionValue> values;
    std::vector<size_t> operands;  // indexes of the words that are no option
    size_t end = 0;                // where the scan stopped
};

// The options among `w` from `from` on. Short options in `with_value` take the rest of their
// cluster or the next word; long options in `long_with_value` take the word after "=" or the next
// word; "--" ends the options. `permute`: options may follow operands (GNU getopt); else the
// first operand ends them, and `end` is its index.
Options ScanOptions(const std::vector<Word>& w, size_t from, std::string_view with_value,
                    std::initializer_list<std::string_view> long_with_value = {}, bool permute = false);

// Index of the first operand at or after `i`.
inline size_t FirstOperand(const std::vector<Word>& w, size_t i, std::string_view with_value,
                           std::initializer_list<std::string_view> long_with_value = {})
{
    return ScanOptions(w, i, with_value, long_with_value).end;
}

}  // namespace shell_run_files
