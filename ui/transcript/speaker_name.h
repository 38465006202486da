// The name written over a reply, cut where a line may break inside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt_speaker {

// The last piece is never shorter than this: shorter ones join the piece before.
inline constexpr size_t kLeastLastPiece = 4;

// The pieces of `name` with each separator ('-', '_', '.', '/') ending one; a separator at the
// very end stays in the last piece, and so do the pieces after the last break that leaves at
// least kLeastLastPiece characters. Joined, the pieces give `name` back.
std::vector<std::string> SplitAfterSeparators(std::string_view name);

}  // namespace vt_speaker
