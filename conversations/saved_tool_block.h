// Reading a saved tool block back: the text a finished tool call is stored as (see
// ChatHistory::FormatToolBlockAsUserMessage) turned into the ToolBlock the transcript shows.
// Replay and the Markdown export offer every user message to the parser first.
#pragma once

#include <string>
#include <string_view>

#include "records/tool_block.h"

// True when `text` is a saved tool block; then `block` is cleared and filled (icon, title,
// command echo, output and its language, error, chips, presented files). False leaves `block`
// as it was. Bad input never throws.
bool ParseSavedToolBlock(std::string_view text, ToolBlock& block);

// True when `line` opens a fenced block (three or more backticks at its very start); then
// `fence` gets the backticks (the exact closing line) and `info` the trimmed info string.
bool IsFenceOpenLine(std::string_view line, std::string& fence, std::string& info);
