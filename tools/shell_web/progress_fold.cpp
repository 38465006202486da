#include "tools/shell_web/progress_fold.h"

#include <string_view>

namespace vt_progressfold {

void CollapseCarriageReturns(std::string& text)
{
    if (text.find('\r') == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    std::string_view rest(text);
    while (true) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        bool crlf = false;
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            crlf = lf != std::string_view::npos;
        }
        const size_t cr = line.rfind('\r');
        if (cr != std::string_view::npos)
            line.remove_prefix(cr + 1);
        out.append(line);
        if (crlf)
            out += '\r';
        if (lf == std::string_view::npos)
            break;
        out += '\n';
        rest.remove_prefix(lf + 1);
    }
    text = std::move(out);
}

void UnwrapNativeCommandErrors(std::string&) {}

void FoldProgressOnlyStderr(std::string&, std::string&) {}

}  // namespace vt_progressfold
