// The wire list: the stored messages as they will be sent in one request. Shared by the request
// builder and the context-budget elision; lives only during one build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "conversation/chat_history.h"
#include "conversation/chat_request.h"

struct WireMsg {
    std::string role;
    std::string content;
    // The stored message this one was made from (none for the system prompt and added notes),
    // and the stored text `content` was copied from, when it was copied unchanged.
    ChatHistory::MessagePtr source;
    const std::string* source_content = nullptr;
    // A "user" message holding a saved tool block ("[tool: ...").
    bool is_tool_block = false;
    std::string tool_call_id;
    Poco::JSON::Array::Ptr tool_calls;
    Poco::JSON::Array::Ptr responses_output;
    Poco::JSON::Array::Ptr attachments;
    bool send_attachment_images = false;
    Poco::JSON::Array::Ptr tool_images;
    bool send_tool_images = false;
    // The calls as the body writer last wrote them: the array and its bytes in the body, so that
    // the request's breakdown counts them without writing them again.
    mutable const Poco::JSON::Array* written_calls = nullptr;
    mutable size_t written_calls_bytes = 0;
};

namespace request_wire {

// At most this many images go out with one request.
inline constexpr int kMaxImagesPerRequest = 8;

// What the body writer needs besides the wire list.
struct BodyInputs {
    const std::string* model = nullptr;
    bool stream = true;
    bool native_tools = false;
    bool agent_mode = false;
    bool image_output = false;
    // Prompt-cache markers for models that honour them.
    bool cache_markers = false;
    ChatHistory::ThinkOverride thinking = ChatHistory::kThinkUnset;
    int32_t dialect = 0;
    bool responses_api = false;
    std::string chat_folder;
    std::string working_folder;  // the conversation's tool working folder, when set
    std::string prompt_cache_key;
    // The tools array as checked JSON text, written into the body as it stands.
    const std::string* tools_json = nullptr;
    // The turn's pending images, room for which the body keeps (PutPendingImages puts them in).
    std::vector<PendingImage> pending_images;
    // How a Responses body is written, when the turn asks for one.
    ResponsesForm responses_form;
};

// Where the content value of the body's last "user" element lies: [begin, end), a string or an
// array of parts. Not `found` when the body has no such element.
struct UserContentSpan {
    bool found = false;
    bool array = false;
    size_t begin = 0;
    size_t end = 0;
};

// What the context budget measures of a body: its bytes and the image data URIs among them
// (the offset and bytes of each, and their totals).
struct BodySize {
    uint64_t bytes = 0;
    std::vector<std::pair<size_t, uint64_t>> images;
    uint64_t image_bytes = 0;
    uint64_t image_count = 0;
    // What the request's breakdown lists as images (ListedImages); counted by a body only measured.
    uint64_t listed_images = 0;
    uint64_t listed_image_bytes = 0;
};

// The measure of a body held whole.
BodySize SizeOfBody(std::string_view body);

// The images the request's breakdown lists in `text`: every "data:image/" up to the next quote
// (the end of the text without one), however the text holds it. Their number and bytes.
std::pair<uint64_t, uint64_t> ListedImages(std::string_view text);

// The body as compact JSON; `had_image_parts` tells whether attachment images were sent. With
// `starts`, the body offset of each wire message's element goes there; with `last_user`, the span
// of the last user content. With `measured_only` the body is only measured: its bytes are counted
// and scanned as they are written and let go, and the text returned is empty (a body of a long
// chat that is shortened and written again then never stands whole in memory).
std::string WriteRequestBody(const std::vector<WireMsg>& wire, const BodyInputs& in, bool& had_image_parts,
                             std::vector<size_t>* starts = nullptr, UserContentSpan* last_user = nullptr,
                             BodySize* measured_only = nullptr);

// Puts `images` into `body` at the last user content `span`: every image before a string content
// (which becomes the text part after them), only the unsaved ones before the parts of an array.
// The parts take the Responses form when `responses`. Answers how many unsaved images went
// before an array's parts.
int32_t PutPendingImages(std::string& body, const UserContentSpan& span, const std::vector<PendingImage>& images,
                         bool responses = false);

// What writing the Responses "input" array needs and finds besides the body text.
struct ResponsesInput {
    bool plan = false;
    // The leading system prompt, which a ChatGPT plan takes as the request's instructions.
    const std::string* instructions = nullptr;
    // Something the Responses connection may refuse was met: the input is not written.
    bool refused = false;
};

// The "messages" array of the chat-completions body, or with `responses` the "input" array of
// the Responses body. Answers whether attachment images were written as image parts. With
// `measured`, whole elements written so far are now and then added to it and taken out of `out`;
// offsets then count from the start of the body measured.
bool AppendMessages(std::string& out, const std::vector<WireMsg>& wire, const BodyInputs& in,
                    std::vector<size_t>* starts, UserContentSpan& last_user, ResponsesInput* responses,
                    BodySize* measured = nullptr);

// The input items of an assistant message that called tools (`msg.tool_calls`): its saved
// Responses output when the chat kept it, else the calls rebuilt, each comma-separated. False,
// with `out` left part-written, when the message and its saved items disagree.
bool AppendToolTurnItems(std::string& out, const WireMsg& msg, bool plan);

// The Responses body of the final wire list, written in its own shape; with `last_user` the span of
// the last user content. Empty when the turn holds something the Responses connection may refuse:
// the chat-completions body then goes, for the connection's converter to judge.
std::string WriteResponsesBody(const std::vector<WireMsg>& wire, const BodyInputs& in, UserContentSpan& last_user);

// The bytes the messages of `wire` and the pending images take in a body, about, with room to spare.
size_t MessagesRoom(const std::vector<WireMsg>& wire, const BodyInputs& in);

// The "reasoning_effort" the body carries for the turn's thinking setting; empty when it carries none.
std::string ReasoningEffort(const BodyInputs& in);

// A model id ending in ".gguf" (any case): the local server, with its own sampling keys.
bool LooksLikeLocalGgufModel(const std::string& model);
Poco::JSON::Object::Ptr ObjectElement(const Poco::Dynamic::Var& value);
// An attachment entry of kind "image" with a stored path.
bool IsImageAttachment(const Poco::JSON::Object::Ptr& item);

}  // namespace request_wire

// A tool result or native call the elision walk handled: its wire position, the bytes its
// shortening saved and whether it got shorter.
struct ShortenedItem {
    size_t index = 0;
    uint64_t saved = 0;
    bool counted = false;
};

// One build's view of the messages it leaves out unbuilt (`prefix`, between the system message
// and `wire[first]`; an empty prefix for a build of everything), and what the walks learn.
struct PrefixWalk {
    const LeftOutPrefix* prefix = nullptr;
    // The build would not have left all of `prefix` out: it must be made again without it.
    bool broken = false;
    std::vector<ShortenedItem> results;
    std::vector<ShortenedItem> calls;
    // The image data (offset, bytes) in the body the elision measured and in the one the turn
    // dropping measured.
    std::vector<std::pair<size_t, uint64_t>> first_images;
    std::vector<std::pair<size_t, uint64_t>> final_images;
    // Every tool result and native call the elision may shorten before this wire position was
    // shortened.
    size_t handled_to = 0;
    // The size the elision reckons the body has after its shortening, as the budget measures it.
    uint64_t shortened_size = 0;
};

// One build of the messages: the wire list from the first stored message after `walk.prefix` on,
// and what remembering the messages it left out needs of it.
struct MessagesBuild {
    std::vector<WireMsg> wire;
    // The final body, or with `measured_only` nothing and the final body's measure in `size`.
    std::string body;
    bool measured_only = false;
    request_wire::BodySize size;
    bool had_image_parts = false;
    request_wire::UserContentSpan last_user;
    PrefixWalk walk;
    // The stored message of each wire position before and after the tool-call repair (whether it
    // starts a turn, before), where the elements began in the body the elision measured and in
    // the one the turn dropping measured, and the first position the repair changed (npos for none).
    std::vector<const ChatMessage*> first_sources;
    std::vector<bool> first_turn_starts;
    std::vector<const ChatMessage*> final_sources;
    std::vector<size_t> first_starts;
    std::vector<size_t> final_starts;
    size_t first_repair = std::string::npos;
};

namespace request_wire {

// A message that starts a turn: the user's own words, not a tool result.
bool StartsTurn(const WireMsg& msg);

// `prefix` covers the first messages of `history`, which has more after them.
bool StartsHistory(const LeftOutPrefix& prefix, const ChatHistory& history);

// The left-out prefix the history's requests remember (`memory`) still stands for its first
// messages, for requests of this shape.
bool LeftOutPrefixHolds(const ChatHistory& history, const RequestMemory& memory, bool native_tools,
                        bool responses_api);

// After `build` left messages out: extends the history's left-out prefix (or starts one) with
// the messages up to the first one kept, when all of them were measured and shortened.
void RememberLeftOutPrefix(const ChatHistory& history, RequestMemory& memory, const MessagesBuild& build,
                           bool native_tools, bool responses_api);

}  // namespace request_wire

// Shortens old tool traffic in `wire` when the estimate of `body` exceeds the context budget,
// keeping earlier shortenings (the sticky counts in `memory`, the history's). True when `wire`
// changed.
bool ApplyContextElision(const ChatHistory& history, RequestMemory& memory, std::vector<WireMsg>& wire,
                         const request_wire::BodySize& body, const std::string& model, int32_t context_tokens,
                         bool native_tools, PrefixWalk& walk);

// When `body` (its elements beginning at `starts`) still exceeds the context budget after
// elision, leaves out the oldest whole turns of `wire` (never the newest user turn), notes that at
// the start of what is kept, and keeps as many left out in later requests. True when `wire`
// changed.
bool DropOldestTurnsToFit(const ChatHistory& history, RequestMemory& memory, std::vector<WireMsg>& wire,
                          const request_wire::BodySize& body, const std::vector<size_t>& starts,
                          const std::string& model, int32_t context_tokens, PrefixWalk& walk);

// The bytes of a body the context budget allows (70 % of the window at the calibrated bytes per token).
uint64_t ContextBudgetBytes(const ChatHistory& history, const std::string& model, int32_t context_tokens);

// The token estimate of the text the conversation sends in the final body measured as `body` (all
// but the system message of `wire`, the `tools_bytes` of the tools array and the images) when that
// text cannot fit the whole context window; 0 when it can.
uint64_t TokensBeyondContext(const ChatHistory& history, const std::vector<WireMsg>& wire, const request_wire::BodySize& body,
                             const std::string& model, int32_t context_tokens, uint64_t tools_bytes);

// How many request bodies were written in this process (a build writes one, or two when the
// elision walk or the tool-call repair changed the wire list).
uint64_t RequestBodyWriteCount();

// The replacement text of an elided tool result: its header and command lines, a sentence on
// where the full result is (`spool_ref`, may be empty), the error summary and status line.
std::string BuildElidedToolResultText(const std::string& content, const std::string& spool_ref);
