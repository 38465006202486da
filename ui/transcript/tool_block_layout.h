// What a tool block shows, worked out before anything is written: the one-line summary of the
// command, the details body, whether the block fails and whether it opens expanded.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

#include "conversation/records/tool_block.h"

namespace tool_block_layout {

constexpr size_t kSummaryMax = 200;
constexpr size_t kSummaryCut = 196;

struct Summary {
    wxString text;     // white space collapsed, cut to 196 characters and "…" when longer than 200
    bool cut = false;
};

// Every text below shows the characters that change how text reads without showing themselves
// (vt_utf8::EscapeInvisible) as escapes: what the user reads is what the call was given.

// The summary line's text for a command echo (UTF-8).
Summary Summarize(const std::string& commandEcho);

// The details body: the output, or for a cut summary the full command first. An approval card
// always carries the full command of a cut summary, unless its output already holds it whole.
std::string BodyText(const ToolBlock& block, bool summaryCut);

// True when the error is not empty or a chip reports failure.
bool IsFailure(const ToolBlock& block);

// True unless the chips report a clean exit ("exit 0"), stopping at the first failure chip.
bool IsStderrFailure(const std::vector<std::string>& chips);
// The user refused the call (its "denied" chip).
bool IsDenied(const ToolBlock& block);

// Whether a block with details starts expanded: when asked to, when it failed, or when it asks
// for approval (the user must see what is being approved).
bool StartsExpanded(const ToolBlock& block, bool startExpanded);

// The error as shown, invisible characters as their escapes.
std::string ErrorText(const ToolBlock& block);

// The heading line (without its line break); empty when the block has neither icon nor title.
std::string Heading(const ToolBlock& block);

// `text` without trailing spaces, tabs, line feeds, vertical tabs, form feeds and carriage returns.
std::string TrimTrailingSpace(const std::string& text);

}  // namespace tool_block_layout
