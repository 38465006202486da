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
    // A line does not begin with a stub of the name ("Q4_K_" over a lone "M").
    while (pieces.size() > 1 && pieces.back().size() < kLeastLastPiece) {
        pieces[pieces.size() - 2] += pieces.back();
        pieces.pop_back();
    }
    return pieces;
}

}  // namespace vt_speaker
