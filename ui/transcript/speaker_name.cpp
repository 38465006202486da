#include "ui/transcript/speaker_name.h"

namespace vt_speaker {

std::vector<std::string> SplitAfterSeparators(std::string_view name)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (std::string_view("-_./").find(name[i]) != std::string_view::npos) {
            pieces.emplace_back(name.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < name.size())
        pieces.emplace_back(name.substr(start));
    return pieces;
}

}  // namespace vt_speaker
