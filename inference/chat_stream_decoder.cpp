// Chunk decoding of chat-completions streams and the completion statistics of a reply.
#include "inference/chat_stream_decoder.h"

#include <cmath>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "app/base/json_read.h"
#include "inference/json_text_repair.h"

using rapidjson::Value;

namespace {

// A member is "present" when it exists and is not null.
const Value* Member(const Value& object, const char* key)
{
    // FindMember asserts on anything but an object, so other values answer here as if the member
    // were missing.
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || it->value.IsNull())
        return nullptr;
    return &it->value;
}

// Each member is read on its own: a value of the wrong type counts as absent.
bool ReadText(const Value* v, std::string& out)
{
    if (!v || !v->IsString())
        return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}

bool ReadDouble(const Value* v, double& out)
{
    if (!v || !v->IsNumber())
        return false;
    out = v->GetDouble();
    // `out` is already written when the answer is false, so callers read into a local and use it
    // only on true.
    return std::isfinite(out);
}

// Integers as they are, other numbers truncated toward zero.
bool ReadInt(const Value* v, int64_t& out)
{
    if (!v || !v->IsNumber())
        return false;
    if (v->IsInt64()) {
        out = v->GetInt64();
        return true;
    }
    if (v->IsUint64())
        return false;  // beyond the signed range
    const double d = v->GetDouble();
    // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast that follows stays in range;
    // casting a double outside it would be undefined. 12.9 becomes 12 and -3.7 becomes -3.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
        return false;
    out = static_cast<int64_t>(d);
    return true;
}

const Value* ObjectMember(const Value& object, const char* key)
{
    const Value* v = Member(object, key);
    return v && v->IsObject() ? v : nullptr;
}

// The fallback stands in for a member that is missing, null, not a number or out of range.
int64_t IntOr(const Value& o, const char* key, int64_t fallback)
{
    int64_t n = 0;
    return ReadInt(Member(o, key), n) ? n : fallback;
}

double DoubleOr(const Value& o, const char* key, double fallback)
{
    double d = 0;
    return ReadDouble(Member(o, key), d) ? d : fallback;
}

// A string's text, or any other value as compact JSON.
std::string TextForm(const Value& v)
{
    if (v.IsString())
        return std::string(v.GetString(), v.GetStringLength());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The size is spelled out by hand here and in the next text, so the two must change together with
// kMaxArgumentBytes and kMaxAllArgumentBytes.
const char kArgumentStop[] =
    "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is "
    "stuck in a loop. The tool call was not run.";
const char kAllArgumentsStop[] =
    "Stopped this reply: the model's tool calls passed 16 MB of arguments in all, which usually means it is "
    "stuck in a loop. No tool call was run.";

// Most chunks are small: parse them into stack memory, spilling to the heap only when needed.
constexpr size_t kParseBuffer = 16384;
// With this flag an ill-formed UTF-8 byte fails the parse, which is what brings Decode to its
// repair pass.
constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag;

using ChunkDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, rapidjson::MemoryPoolAllocator<>>;

}  // namespace

// A negative field means "not reached yet", so the two firsts are set once while the last moves on
// with each call. Starting from negative fields, reasoning at 300 ms and answer text at 900 and
// 1200 ms give a first token of 300, a first content of 900 and a last token of 1200.
void ReplyState::MarkToken(double elapsed_ms, bool answer)
{
    if (elapsed_ms < 0)
        return;
    if (stats.first_token_ms < 0)
        stats.first_token_ms = elapsed_ms;
    if (answer && stats.first_content_ms < 0)
        stats.first_content_ms = elapsed_ms;
    stats.last_token_ms = elapsed_ms;
}

// The decoder keeps a reference to `state`, which must outlive it. The owner reads and changes the
// same object between chunks.
ChatChunkDecoder::ChatChunkDecoder(ReplyState& state, std::function<bool(std::string_view)> emit,
                                   std::function<double()> elapsed_ms)
    : state_(state), emit_(std::move(emit)), elapsed_ms_(std::move(elapsed_ms))
{
}

void ChatChunkDecoder::Mark(bool answer) { state_.MarkToken(elapsed_ms_(), answer); }

bool ChatChunkDecoder::Emit(std::string_view text) { return emit_(text); }

// Parses the payload, tries once more on repaired text if that fails, and hands the resulting
// object to DecodeChunk. The parsed values live in this call's buffers, so nothing may keep a
// pointer into the chunk after the return; text that is kept has to be copied out.
ChatChunkDecoder::Outcome ChatChunkDecoder::Decode(std::string_view json)
{
    char value_buffer[kParseBuffer];
    char stack_buffer[4096];
    rapidjson::MemoryPoolAllocator<> values(value_buffer, sizeof(value_buffer));
    rapidjson::MemoryPoolAllocator<> stack(stack_buffer, sizeof(stack_buffer));
    // Declared after both allocators so that it is destroyed before them: its values and its parse
    // stack lie in their memory.
    ChunkDocument chunk(&values, sizeof(stack_buffer), &stack);
    bool too_deep = false;
    bool parsed = false;
    std::string repaired;
    std::string_view text = json;
    // Populate runs this and takes over the built value only when it returns true, so a failed
    // parse leaves the document null. `text` is captured by reference, which lets the second run
    // read the repaired payload.
    auto generate = [&](ChunkDocument& document) {
        rapidjson::MemoryStream memory(text.data(), text.size());
        // The stream is bounded by its length because a string_view need not end in a NUL. The
        // UTF-8 wrapper also steps over a byte order mark at the front.
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> bytes(memory);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>> reader(&stack);
        vt_json::DepthCappedBuilder<ChunkDocument> builder(document, kMaxNesting);
        parsed = !reader.Parse<kParseFlags>(bytes, builder).IsError();
        // Kept apart from `parsed`, since a chunk that is too deep ends the request while one with
        // broken syntax is only skipped.
        too_deep = builder.too_deep();
        return parsed;
    };
    chunk.Populate(generate);
    if (!parsed && !too_deep) {
        // Stray bytes a server passed through unescaped: the chunk is read with them repaired.
        size_t repairs = 0;
        repaired = vt_json_repair::Repair(json, &repairs);
        // With no repair made there is nothing new to parse, and the chunk is skipped further
        // down.
        if (repairs > 0) {
            text = repaired;
            // Releases what the failed attempt allocated. The document is null at this point, so
            // none of its values refer to that memory.
            values.Clear();
            chunk.Populate(generate);
        }
    }
    // Tested before `parsed`, or a chunk beyond the depth cap would be skipped as plain broken
    // JSON. The repaired text can set it as well.
    if (too_deep) {
        error_ = "Stream error: the server sent a chunk nested more than " + std::to_string(kMaxNesting) +
                 " levels deep.";
        return Outcome::kError;
    }
    // A bare number or an array parses well but is no chunk, so it is passed over in the same way
    // as broken JSON.
    if (!parsed || !chunk.IsObject())
        return Outcome::kSkipped;
    return DecodeChunk(chunk);
}

// The order matters: an error ends the request before anything else is read, the counts come next,
// and the delta is decoded before the finish reason. A last chunk that carries both text and a
// finish reason therefore still emits its text before kComplete stops the reading.
ChatChunkDecoder::Outcome ChatChunkDecoder::DecodeChunk(const Value& chunk)
{
    if (const Value* error = Member(chunk, "error")) {
        std::string message;
        if (error->IsObject()) {
            const Value* m = Member(*error, "message");
            // A message that is present but not a string would be lost, so the whole error object
            // is shown as JSON instead. A missing message leaves the text empty and gets the
            // general sentence below.
            if (m && !ReadText(m, message))
                message = TextForm(*error);
        }
        if (message.empty())
            message = "Server returned an error mid-stream";
        error_ = "Stream error: " + message;
        return Outcome::kError;
    }

    if (const Value* timings = ObjectMember(chunk, "timings")) {
        TurnStats& s = state_.stats;
        // Each timings object replaces the one before it as a whole: a field it lacks goes back to
        // -1, which stands for unknown.
        s.server_timings = true;
        s.server_prompt_n = IntOr(*timings, "prompt_n", -1);
        s.server_cache_n = IntOr(*timings, "cache_n", -1);
        s.server_predicted_n = IntOr(*timings, "predicted_n", -1);
        s.server_prompt_ms = DoubleOr(*timings, "prompt_ms", -1);
        s.server_predicted_ms = DoubleOr(*timings, "predicted_ms", -1);
        s.server_prompt_per_second = DoubleOr(*timings, "prompt_per_second", -1);
        s.server_predicted_per_second = DoubleOr(*timings, "predicted_per_second", -1);
    }

    if (const Value* usage = ObjectMember(chunk, "usage")) {
        TurnStats& s = state_.stats;
        // ReadInt leaves its target untouched on failure, so a usage object without a count keeps
        // the one from an earlier chunk.
        ReadInt(Member(*usage, "prompt_tokens"), state_.prompt_tokens);
        ReadInt(Member(*usage, "completion_tokens"), state_.completion_tokens);
        int64_t n = 0;
        if (const Value* details = ObjectMember(*usage, "prompt_tokens_details")) {
            // A negative count is not taken over, and the earlier value stands. The other optional
            // figures of the usage object follow the same rule.
            if (ReadInt(Member(*details, "cached_tokens"), n) && n >= 0)
                s.cached_tokens = n;
            if (ReadInt(Member(*details, "cache_write_tokens"), n) && n >= 0)
                s.cache_write_tokens = n;
        }
        double cost = 0;
        if (ReadDouble(Member(*usage, "cost"), cost) && cost >= 0)
            s.cost_usd = cost;
        if (const Value* details = ObjectMember(*usage, "completion_tokens_details")) {
            if (ReadInt(Member(*details, "reasoning_tokens"), n) && n >= 0)
                s.reasoning_tokens = n;
        }
        // The reply is complete once both the finish reason and the prompt count are known, in
        // either order. If the finish reason came first, `done` is set and a later usage chunk
        // with 57 prompt tokens completes here; if usage came first, the finish reason completes
        // at the end of this method.
        if (state_.prompt_tokens >= 0 && state_.done)
            return Outcome::kComplete;
    }

    const Value* choices = Member(chunk, "choices");
    if (!choices)
        return Outcome::kContinue;
    if (!choices->IsArray())
        return Outcome::kSkipped;  // malformed chunk
    // A chunk that only reports usage may have an empty list of choices, so this is no error. Of
    // several choices the first alone is read.
    if (choices->Empty() || !(*choices)[0].IsObject())
        return Outcome::kContinue;
    const Value& choice = (*choices)[0];

    if (const Value* delta = ObjectMember(choice, "delta")) {
        const Outcome outcome = DecodeDelta(*delta);
        if (outcome != Outcome::kContinue)
            return outcome;
    }

    std::string finish;
    // Streams commonly send null here until the last chunk; Member treats that as absent.
    if (ReadText(Member(choice, "finish_reason"), finish) && !finish.empty()) {
        state_.stats.finish_reason = finish;
        state_.done = true;
        // Without a prompt count the reading goes on, so that a usage chunk sent after the finish
        // reason is still taken in.
        if (state_.prompt_tokens >= 0)
            return Outcome::kComplete;
    }
    return Outcome::kContinue;
}

// Turns separate reasoning and content fields into one text. Reasoning "a", reasoning "b" and
// content "c" are emitted as "<think>a", "b" and "</think>\nc"; in_think remembers across chunks
// that a block is open.
ChatChunkDecoder::Outcome ChatChunkDecoder::DecodeDelta(const Value& delta)
{
    std::string reasoning;
    // The second name is tried only when the first holds no string, so a server that sends the
    // same reasoning under both names does not have it doubled.
    if (!ReadText(Member(delta, "reasoning_content"), reasoning))
        ReadText(Member(delta, "reasoning"), reasoning);
    if (!reasoning.empty()) {
        Mark(false);
        if (!state_.in_think) {
            // Set before the piece is emitted, because the worker passes this flag to its
            // repetition guard along with the text.
            state_.in_think = true;
            reasoning.insert(0, "<think>");
        }
        if (!Emit(reasoning))
            return Outcome::kUndelivered;
    }

    std::string content;
    if (ReadText(Member(delta, "content"), content) && !content.empty()) {
        Mark(true);
        if (state_.in_think) {
            state_.in_think = false;
            content.insert(0, "</think>\n");
        }
        if (!Emit(content))
            return Outcome::kUndelivered;
    }

    if (const Value* images = Member(delta, "images")) {
        // Images and tool calls emit no text, yet they count as answer for the timing.
        Mark(true);
        if (images->IsArray()) {
            size_t seen = 0;
            for (const Value& item : images->GetArray()) {
                // A line may list a great many; a stop is noticed while they are gone through.
                if (++seen % kCancelCheckEvery == 0 && cancelled_ && cancelled_())
                    return Outcome::kUndelivered;
                std::string url;
                if (item.IsObject()) {
                    // The address is looked for in a nested image_url object first, then directly
                    // on the item.
                    if (const Value* image_url = ObjectMember(item, "image_url"))
                        ReadText(Member(*image_url, "url"), url);
                    if (url.empty())
                        ReadText(Member(item, "url"), url);
                } else {
                    url = TextForm(item);
                }
                OfferImage(std::move(url));
            }
        }
    }

    if (const Value* tool_calls = Member(delta, "tool_calls")) {
        Mark(true);
        if (tool_calls->IsArray()) {
            if (const char* stop = DecodeToolCalls(*tool_calls)) {
                error_ = stop;
                return Outcome::kError;
            }
        }
    }
    return Outcome::kContinue;
}

// Joins pieces into calls by their index. For id, type and name the latest non-empty text wins,
// while arguments are appended: pieces `{"a"` and `:1}` for index 0 make `{"a":1}`. A passed cap
// does not end the loop; the remaining pieces are still read and the stop text is returned
// afterwards.
const char* ChatChunkDecoder::DecodeToolCalls(const Value& calls)
{
    const char* stop = nullptr;
    for (const Value& piece : calls.GetArray()) {
        if (!piece.IsObject())
            continue;
        int64_t index = -1;
        if (!ReadInt(Member(piece, "index"), index))
            index = -1;
        // The range check also bounds the resize below: the highest index taken is 127, so a
        // server cannot make the list grow beyond 128 entries.
        if (index < 0 || index >= static_cast<int64_t>(kMaxToolCalls))
            continue;
        // An index that skips ahead leaves empty entries in between, which ToolCallsJson passes
        // over.
        if (calls_.size() <= static_cast<size_t>(index))
            calls_.resize(static_cast<size_t>(index) + 1);
        ToolCallAcc& acc = calls_[static_cast<size_t>(index)];
        std::string text;
        if (ReadText(Member(piece, "id"), text) && !text.empty())
            acc.id = text;
        if (ReadText(Member(piece, "type"), text) && !text.empty())
            acc.type = text;
        const Value* function = ObjectMember(piece, "function");
        if (!function)
            continue;
        if (ReadText(Member(*function, "name"), text) && !text.empty())
            acc.name = text;
        std::string arguments;
        if (!ReadText(Member(*function, "arguments"), arguments))
            continue;
        // Tested before appending, so a piece that would cross the cap is dropped whole and the
        // stored arguments stay within it.
        if (acc.arguments.text.size() + arguments.size() > kMaxArgumentBytes) {
            stop = kArgumentStop;
            continue;
        }
        if (argument_bytes_ + arguments.size() > kMaxAllArgumentBytes) {
            stop = kAllArgumentsStop;
            continue;
        }
        argument_bytes_ += arguments.size();
        // The guard receives the reply's repetition flag; once that is set, the worker stops
        // reading after the current line.
        if (!arguments.empty())
            vt_stream_guards::AppendArguments(acc.arguments, arguments, state_.stats.stopped_by_repetition);
    }
    return stop;
}

void ChatChunkDecoder::OfferImage(std::string url)
{
    // The single size is tested before the sum, which keeps the addition small. An image over a
    // cap is dropped quietly and the reply goes on.
    if (url.empty() || url.size() > kMaxImageBytes || image_bytes_ + url.size() > kMaxAllImageBytes ||
        images_.size() >= kMaxImages)
        return;
    const size_t hash = std::hash<std::string>{}(url);
    const auto [first, last] = image_index_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        // Equal hashes do not prove equal images, so the texts are compared. The index holds
        // positions rather than a second copy of what may be many megabytes.
        if (images_[it->second] == url)
            return;
    }
    // The current size is the place the image is about to get. This line and the next must come
    // before the move, which gives up the text of `url`.
    image_index_.emplace(hash, images_.size());
    image_bytes_ += url.size();
    images_.push_back(std::move(url));
}

std::string ChatChunkDecoder::ToolCallsJson() const
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&writer](const std::string& s) { writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
    size_t written = 0;
    writer.StartArray();
    for (size_t i = 0; i < calls_.size(); ++i) {
        const ToolCallAcc& acc = calls_[i];
        // Skips entries left by gaps in the indexes; a type alone does not make a call.
        if (acc.id.empty() && acc.name.empty() && acc.arguments.text.empty())
            continue;
        writer.StartObject();
        writer.Key("id");
        // The made-up id uses the entry's own index, not its place in the output: a call at index
        // 2 becomes "call_2" even if 0 and 1 are empty.
        text(acc.id.empty() ? "call_" + std::to_string(i) : acc.id);
        writer.Key("type");
        text(acc.type.empty() ? std::string("function") : acc.type);
        writer.Key("function");
        writer.StartObject();
        writer.Key("name");
        text(acc.name);
        writer.Key("arguments");
        // Written as a JSON string, so the arguments' own quotes are escaped and incomplete
        // arguments cannot break the array.
        text(acc.arguments.text);
        writer.EndObject();
        writer.EndObject();
        ++written;
    }
    writer.EndArray();
    // An empty text rather than "[]": FillReplyCounts takes an empty text as the sign to look for
    // text-protocol calls.
    if (written == 0)
        return {};
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Openings of text-protocol calls that begin a line (only spaces or tabs before them).
int32_t CountTextCalls(std::string_view visible)
{
    int32_t count = 0;
    // Neither tag occurs inside the other, so one opening is not counted twice.
    for (std::string_view tag : {std::string_view("<tool_call>"), std::string_view("<|tool_call>")}) {
        for (size_t pos = visible.find(tag); pos != std::string_view::npos; pos = visible.find(tag, pos + 1)) {
            size_t i = pos;
            while (i > 0 && (visible[i - 1] == ' ' || visible[i - 1] == '\t'))
                --i;
            // Two spaces before a tag at the start of a line still count, but "use <tool_call>" in
            // a sentence does not.
            if (i == 0 || visible[i - 1] == '\n')
                ++count;
        }
    }
    return count;
}

}  // namespace

// Splits the text into reasoning and visible parts. "<think>ab</think>\nhi" gives 2 reasoning
// bytes and the visible text "\nhi", of which 2 bytes count because leading white space is left
// out. The tags themselves count for neither part.
void FillReplyCounts(TurnStats& stats, std::string_view text, const std::string& tool_calls_json)
{
    static constexpr std::string_view kOpen = "<think>";
    static constexpr std::string_view kClose = "</think>";
    std::string visible;
    visible.reserve(text.size());
    int64_t think = 0;
    size_t pos = 0;
    while (true) {
        const size_t open = text.find(kOpen, pos);
        if (open == std::string_view::npos) {
            visible.append(text.substr(pos));
            break;
        }
        visible.append(text.substr(pos, open - pos));
        const size_t start = open + kOpen.size();
        const size_t close = text.find(kClose, start);
        if (close == std::string_view::npos) {
            // A block that was not closed runs to the end of the text, so the rest is reasoning
            // and adds nothing visible.
            think += static_cast<int64_t>(text.size() - start);
            break;
        }
        think += static_cast<int64_t>(close - start);
        pos = close + kClose.size();
    }
    const size_t lead = visible.find_first_not_of(" \t\r\n");
    stats.think_bytes = think;
    stats.reply_bytes = lead == std::string::npos ? 0 : static_cast<int64_t>(visible.size() - lead);

    stats.tool_calls = 0;
    if (!tool_calls_json.empty()) {
        rapidjson::Document calls;
        if (vt_json::ParseCapped(calls, tool_calls_json).ok && calls.IsArray())
            stats.tool_calls = static_cast<int32_t>(calls.Size());
    } else {
        // Only the visible text is searched, so a call that the model merely considers in its
        // reasoning is not counted.
        stats.tool_calls = CountTextCalls(visible);
    }
}
