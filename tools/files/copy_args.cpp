/*
 * Turns the text of a copy call into two paths and a flag. The text is cut into trimmed, non-empty
 * lines and their number is checked before any path is unquoted or the third word is read.
 * Failures travel in the error field, and the paths may already be filled in by then, so a caller
 * has to look at the error first.
 */
#include "tools/files/copy_args.h"

#include <string_view>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace tool_copy {

std::string Unquote(const std::string& text)
{
    std::string_view out = TrimAsciiView(text);
    // The size test keeps a lone quote character from counting as both ends of a pair.
    if (out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front())
        out = TrimAsciiView(out.substr(1, out.size() - 2));
    return std::string(out);
}

Args ParseArgs(const std::string& text)
{
    // These views point into `text`, so they hold without copies until the function returns.
    std::vector<std::string_view> lines;
    std::string_view rest = TrimAsciiView(text);
    while (!rest.empty()) {
        const size_t feed = rest.find('\n');
        const std::string_view line = TrimAsciiView(rest.substr(0, feed));
        if (!line.empty())
            lines.push_back(line);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    }

    Args args;
    if (lines.size() < 2) {
        args.error = "copy needs the source path on line 1 and the destination path on line 2 "
                     "(optional line 3: overwrite). Native calls use {source, destination, overwrite}.";
        return args;
    }
    if (lines.size() > 3) {
        args.error = "copy takes exactly one source and one destination (plus an optional "
                     "\"overwrite\" line). Copy files one call at a time.";
        return args;
    }
    args.source = Unquote(std::string(lines[0]));
    args.destination = Unquote(std::string(lines[1]));
    if (lines.size() == 3) {
        const std::string word = vt_ascii::Lower(lines[2]);
        if (word == "overwrite" || word == "overwrite=true" || word == "true") {
            args.overwrite = true;
        } else if (word != "false" && word != "overwrite=false") {
            args.error = "copy line 3 may only be \"overwrite\"; got: " + std::string(lines[2]);
            return args;
        }
    }
    // A line holding just a pair of quotes passes the line count but unquotes to nothing, so
    // emptiness is tested again here.
    if (args.source.empty() || args.destination.empty())
        args.error = "copy needs both a source and a destination path.";
    return args;
}

}  // namespace tool_copy
