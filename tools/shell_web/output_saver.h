// Saves a command's oversized output stream into the conversation's ToolOutputs folder and puts
// a short head-and-tail preview naming the file in its place, with a card for the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/shell_web/cmd_result.h"

inline constexpr uint64_t kInlineStreamBytes = 16384;
inline constexpr uint64_t kInlineStreamLines = 120;
// Bytes of saved-output lines shown in a preview.
inline constexpr size_t kPreviewBytes = 32768;

// True when the stream stays inline: at most 16384 bytes and at most 120 lines.
bool StreamFitsInline(std::string_view stream);

// Saves `stream` and replaces it by its preview when it is over the inline limits; leaves it
// whole (and adds no card) when no file can be written.
void ExternalizeOneStreamLocal(CmdResult& result, std::string& stream, const std::string& cwd,
                               const std::string& stem, const std::string& stream_name, bool truncated);

// At most 48 characters of a-z, 0-9, '-', '.', '_'; the fallback when nothing is left.
std::string SafeOutputStemLocal(std::string_view text, const std::string& fallback);
// Lines split at line feeds, one carriage return before each removed, no empty last line.
std::vector<std::string> SplitLinesLocal(std::string_view text);
