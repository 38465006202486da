// The text tool-call protocol: models without native tool calling write one block such as
// "<tool_call><name>read</name><args>notes.txt</args></tool_call>" into their reply. The parser
// turns a finished reply into the reply without the block and at most one call (the first block
// outside reasoning), or the record of a block that gave no call. Pure functions; no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conversation/records/tool_records.h"

// A block that gave no call: its shortened text and why.
struct MalformedBlock {
    std::string preview;
    std::string reason;
};

struct ParsedAssistantResponse {
    // The reply without the block; the whole reply when no block was found.
    std::string text;
    // Only name, args, raw, valid and error are set.
    ToolInvocation invocation;
    bool has_call = false;
    // At most one entry.
    std::vector<MalformedBlock> malformed;
    // No block was found, so the text is the reply.
    bool text_is_reply = false;
    // Otherwise the text is the reply without its bytes [cut_begin, cut_end).
    size_t cut_begin = 0;
    size_t cut_end = 0;
};

// With `copy_text` false `text` is left empty: a caller holding the reply (megabytes, perhaps)
// takes the text from it by `text_is_reply` or the cut range.
ParsedAssistantResponse ParseAssistantResponse(const std::string& reply, bool copy_text = true);
// The same, told where the reply's first '<' stands (npos: it has none); every marker starts with
// one, so the bytes before it are not read again.
ParsedAssistantResponse ParseAssistantResponse(const std::string& reply, bool copy_text, size_t first_tag);

// True when "<tool_call>" or "<|tool_call>call" occurs anywhere in the text.
bool ContainsToolCallOpenMarker(std::string_view text);

// The text shortened for a diagnostic (at most 1200 bytes whole, else head and tail around a note).
std::string MakeToolCallDiagnosticPreview(std::string_view text);

// The steps of the parser that the streaming detector applies to the text it accumulates.
namespace tool_call_text {

inline constexpr size_t kBlockLimit = 65536;
inline constexpr std::string_view kCanonicalForm = "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";

// The earliest opener at or after `start` ("<|tool_call>call:" beats "<|tool_call>call" at the
// same place); false when none follows or `start` lies beyond the end.
bool FindFirstOpenMarkerRaw(std::string_view text, size_t start, size_t& position, size_t& length);

// The earliest closer at or after `start`: "</tool_call>", or for the 17-byte opener also
// "<tool_call|>".
bool FindCloseMarker(std::string_view text, size_t start, size_t opener_length, size_t& position,
                     std::string_view& closer);

// Whether the segment [start, end) looks like the beginning of a real call.
bool SegmentStartedRealCall(std::string_view text, size_t start, size_t end, size_t opener_length);

// Parses the text between an opener and its closer into `invocation`; true when a tool name was
// recognised (the call may still be invalid).
bool ParseInnerByVariant(size_t opener_length, std::string_view inner, std::string_view raw_block,
                         ToolInvocation& invocation);

std::string MakeRawPreview(std::string_view text);

// "tool call block exceeded 65536 byte limit" and its unterminated counterpart.
std::string OverLimitReason();
std::string UnterminatedOverLimitReason();

}  // namespace tool_call_text
