// Text helpers of the Markdown export of a conversation: the assistant headings, tool blocks as a
// quoted header line followed by collapsible sections, and the code spans and fences that keep
// any backticks of the exported text intact. All work on UTF-8 byte strings and keep no state.
#pragma once

#include <string>
#include <string_view>

#include "records/tool_block.h"

// Appends "## <speaker>" when the speaker of `modelId` (its display name, "Assistant" for an
// empty id) differs from `lastHeading`, which then becomes that name.
void ExportAppendAssistantHeading(std::string& out, std::string& lastHeading, const std::string& modelId);

// `text` without the workspace-change footer that shell tools append to their output.
std::string ExportStripToolFooter(const std::string& text);

// `text` as one inline-code span, delimited by more backticks than any run inside it.
std::string ExportInlineCode(std::string_view text);

// Appends a collapsible section holding `body` as a fenced block (at most 400 lines, with a note
// of what was left out), its line count in the summary.
void ExportAppendCollapsible(std::string& out, const std::string& summary, const std::string& body,
                             const std::string& language);

// Appends one saved tool block: the heading step for `assistantModel`, the header line with the
// command and the chips, then the command, output and error sections and the presented files.
void ExportAppendToolBlock(std::string& out, std::string& lastHeading, const std::string& assistantModel,
                           const ToolBlock& block);
