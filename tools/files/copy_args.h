// The copy tool's argument grammar: source on line 1, destination on line 2, an optional
// overwrite word on line 3. The copy body, the argument check, the approval card and the command
// echo all read copy calls through this one parser.
#pragma once

#include <string>

namespace tool_copy {

struct Args {
    std::string source;
    std::string destination;
    bool overwrite = false;
    // Empty when the arguments are good.
    std::string error;
};

// Blank lines and blanks (space, tab, CR) around each line are ignored; each path may carry one
// pair of matching quotes. Line 3 may be "overwrite", "overwrite=true" or "true" (sets the flag)
// or "false" / "overwrite=false", in any ASCII case.
Args ParseArgs(const std::string& text);

// Trimmed, one pair of matching double or single quotes removed, trimmed again.
std::string Unquote(const std::string& text);

}  // namespace tool_copy
