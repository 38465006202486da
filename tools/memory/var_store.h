// Tool-output variables: large tool results stored as files in the "Vars" folder of a chat's
// working folder and replaced in the conversation by a handle card.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversation/vars_folder.h"

namespace varstore {

// When a tool body is stored as a variable, and how its card looks.
struct DemotionConfig {
    uint64_t size_threshold_bytes = 12288;  // a body strictly longer than this is demoted
    uint64_t head_lines = 14;
    uint64_t tail_lines = 8;
    uint64_t preview_budget_bytes = 2560;  // head and tail preview together
    uint64_t shape_max_items = 24;
    uint64_t shape_budget_bytes = 2048;
};

struct DemoteOutcome {
    // True when the caller must store `card` in place of the body.
    bool demoted = false;
    // The variable file relative to the given folder ("Vars/" + name).
    std::string relative_path;
    // The file written; empty when none was.
    std::string full_path;
    std::string card;
};

// Stores a body longer than the threshold as a new file in the Vars folder of `folder` (the first
// free "<tool>_NNNN[_<hint>].txt", created exclusively, never rewritten) and answers its handle
// card; a body that is already a card, an empty folder or any file error leaves it inline (not
// demoted). `hint` is the call's command echo; a file extension in its last word becomes part of
// the file name. A "read" of a file that already lies inside `folder` writes nothing: the card
// points at that file (relative path, empty `full_path`) and says it is the same file; the card
// is built from `body` when `body_is_whole_file` says it holds that file's bytes, whole, and from
// the file read once more otherwise.
DemoteOutcome MaybeDemoteToolBody(const std::string& tool_name, const std::string& hint, const std::string& body,
                                  const std::string& folder, const DemotionConfig& config,
                                  bool body_is_whole_file = false);

// The card that stands for `content` stored at `display_path`: sentinel, size and line count, how
// to query the file, then head and tail previews within the configured budget.
std::string BuildHandleCard(const std::string& display_path, std::string_view content, const std::string& hint,
                            const DemotionConfig& config, bool same_file, bool utf16);

// A short outline of the content by the hint's file type; empty when the type has none.
std::string BuildShapeReport(std::string_view content, const std::string& hint, const DemotionConfig& config);

}  // namespace varstore
