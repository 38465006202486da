// Chunk decoding of chat-completions streams and the completion statistics of a reply.
#include "inference/chat_stream_decoder.h"

#include <cmath>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// A member is read on its own: a value of the wrong type counts as absent.
bool ReadText(const Var& v, std::string& out)
{
    if (v.isEmpty() || !v.isString())
        return false;
    out = v.extract<std::string>();
    return true;
}

bool ReadDouble(const Var& v, double& out)
{
    if (v.isEmpty() || v.isBoolean() || !v.isNumeric())
        return false;
    try {
        out = v.convert<double>();
        return std::isfinite(out);
    } catch (...) {
        return false;
    }
}

// Integers as they are, other numbers truncated toward zero.
bool ReadInt(const Var& v, int64_t& out)
{
    if (v.isEmpty() || v.isBoolean() || !v.isNumeric())
        return false;
    try {
        if (v.isInteger()) {
            out = v.convert<Poco::Int64>();
            return true;
        }
        const double d = v.convert<double>();
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return false;
        out = static_cast<int64_t>(d);
        return true;
    } catch (...) {
        return false;
    }
}

Object::Ptr AsObject(const Var& v)
{
    return v.type() == typeid(Object::Ptr) ? v.extract<Object::Ptr>() : nullptr;
}

Array::Ptr AsArray(const Var& v)
{
    return v.type() == typeid(Array::Ptr) ? v.extract<Array::Ptr>() : nullptr;
}

int64_t IntOr(const Object& o, const char* key, int64_t fallback)
{
    int64_t n = 0;
    return ReadInt(o.get(key), n) ? n : fallback;
}

double DoubleOr(const Object& o, const char* key, double fallback)
{
    double d = 0;
    return ReadDouble(o.get(key), d) ? d : fallback;
}

std::string TextForm(const Var& v)
{
    try {
        if (v.isString())
            return v.extract<std::string>();
        std::ostringstream out;
        if (auto o = AsObject(v))
            Poco::JSON::Stringifier::condense(o, out);
        else if (auto a = AsArray(v))
            Poco::JSON::Stringifier::condense(a, out);
        else
            return v.convert<std::string>();
        return out.str();
    } catch (...) {
        return {};
    }
}

const char kArgumentStop[] =
    "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is "
    "stuck in a loop. The tool call was not run.";

}  // namespace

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

ChatChunkDecoder::ChatChunkDecoder(ReplyState& state, std::function<bool(std::string_view)> emit,
                                   std::function<double()> elapsed_ms)
    : state_(state), emit_(std::move(emit)), elapsed_ms_(std::move(elapsed_ms))
{
}

void ChatChunkDecoder::Mark(bool answer) { state_.MarkToken(elapsed_ms_(), answer); }

bool ChatChunkDecoder::Emit(std::string_view text) { return emit_(text); }

ChatChunkDecoder::Outcome ChatChunkDecoder::Decode(const Object& chunk)
{
    const Var error = chunk.get("error");
    if (!error.isEmpty()) {
        std::string message;
        if (const Object::Ptr obj = AsObject(error)) {
            const Var m = obj->get("message");
            if (!m.isEmpty() && !ReadText(m, message))
                message = TextForm(error);
        }
        if (message.empty())
            message = "Server returned an error mid-stream";
        error_ = "Stream error: " + message;
        return Outcome::kError;
    }

    if (const Object::Ptr timings = AsObject(chunk.get("timings"))) {
        TurnStats& s = state_.stats;
        s.server_timings = true;
        s.server_prompt_n = IntOr(*timings, "prompt_n", -1);
        s.server_cache_n = IntOr(*timings, "cache_n", -1);
        s.server_predicted_n = IntOr(*timings, "predicted_n", -1);
        s.server_prompt_ms = DoubleOr(*timings, "prompt_ms", -1);
        s.server_predicted_ms = DoubleOr(*timings, "predicted_ms", -1);
        s.server_prompt_per_second = DoubleOr(*timings, "prompt_per_second", -1);
        s.server_predicted_per_second = DoubleOr(*timings, "predicted_per_second", -1);
    }

    if (const Object::Ptr usage = AsObject(chunk.get("usage"))) {
        TurnStats& s = state_.stats;
        ReadInt(usage->get("prompt_tokens"), state_.prompt_tokens);
        ReadInt(usage->get("completion_tokens"), state_.completion_tokens);
        int64_t n = 0;
        if (const Object::Ptr details = AsObject(usage->get("prompt_tokens_details"))) {
            if (ReadInt(details->get("cached_tokens"), n) && n >= 0)
                s.cached_tokens = n;
            if (ReadInt(details->get("cache_write_tokens"), n) && n >= 0)
                s.cache_write_tokens = n;
        }
        double cost = 0;
        if (ReadDouble(usage->get("cost"), cost) && cost >= 0)
            s.cost_usd = cost;
        if (const Object::Ptr details = AsObject(usage->get("completion_tokens_details"))) {
            if (ReadInt(details->get("reasoning_tokens"), n) && n >= 0)
                s.reasoning_tokens = n;
        }
        if (state_.prompt_tokens >= 0 && state_.done)
            return Outcome::kComplete;
    }

    const Var choices_var = chunk.get("choices");
    if (choices_var.isEmpty())
        return Outcome::kContinue;
    const Array::Ptr choices = AsArray(choices_var);
    if (!choices)
        return Outcome::kContinue;  // malformed chunk: skipped
    if (choices->size() == 0)
        return Outcome::kContinue;
    const Object::Ptr choice = choices->getObject(0);
    if (!choice)
        return Outcome::kContinue;

    if (const Object::Ptr delta = AsObject(choice->get("delta"))) {
        const Outcome outcome = DecodeDelta(*delta);
        if (outcome != Outcome::kContinue)
            return outcome;
    }

    std::string finish;
    if (ReadText(choice->get("finish_reason"), finish) && !finish.empty()) {
        state_.stats.finish_reason = finish;
        state_.done = true;
        if (state_.prompt_tokens >= 0)
            return Outcome::kComplete;
    }
    return Outcome::kContinue;
}

ChatChunkDecoder::Outcome ChatChunkDecoder::DecodeDelta(const Object& delta)
{
    std::string reasoning;
    if (!ReadText(delta.get("reasoning_content"), reasoning))
        ReadText(delta.get("reasoning"), reasoning);
    if (!reasoning.empty()) {
        Mark(false);
        if (!state_.in_think) {
            state_.in_think = true;
            reasoning.insert(0, "<think>");
        }
        if (!Emit(reasoning))
            return Outcome::kUndelivered;
    }

    std::string content;
    if (ReadText(delta.get("content"), content) && !content.empty()) {
        Mark(true);
        if (state_.in_think) {
            state_.in_think = false;
            content.insert(0, "</think>\n");
        }
        if (!Emit(content))
            return Outcome::kUndelivered;
    }

    const Var images = delta.get("images");
    if (!images.isEmpty()) {
        Mark(true);
        if (const Array::Ptr list = AsArray(images)) {
            for (size_t i = 0; i < list->size(); ++i) {
                const Var item = list->get(i);
                std::string url;
                if (const Object::Ptr obj = AsObject(item)) {
                    if (const Object::Ptr image_url = obj->getObject("image_url"))
                        ReadText(image_url->get("url"), url);
                    if (url.empty())
                        ReadText(obj->get("url"), url);
                } else {
                    url = TextForm(item);
                }
                OfferImage(std::move(url));
            }
        }
    }

    const Var tool_calls = delta.get("tool_calls");
    if (!tool_calls.isEmpty()) {
        Mark(true);
        if (const Array::Ptr list = AsArray(tool_calls)) {
            if (!DecodeToolCalls(*list)) {
                error_ = kArgumentStop;
                return Outcome::kError;
            }
        }
    }
    return Outcome::kContinue;
}

bool ChatChunkDecoder::DecodeToolCalls(const Array& calls)
{
    bool too_large = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Object::Ptr piece = calls.getObject(i);
        if (!piece)
            continue;
        int64_t index = -1;
        if (!ReadInt(piece->get("index"), index))
            index = -1;
        if (index < 0 || index >= static_cast<int64_t>(kMaxToolCalls))
            continue;
        if (calls_.size() <= static_cast<size_t>(index))
            calls_.resize(static_cast<size_t>(index) + 1);
        ToolCallAcc& acc = calls_[static_cast<size_t>(index)];
        std::string text;
        if (ReadText(piece->get("id"), text) && !text.empty())
            acc.id = text;
        if (ReadText(piece->get("type"), text) && !text.empty())
            acc.type = text;
        const Object::Ptr function = AsObject(piece->get("function"));
        if (!function)
            continue;
        if (ReadText(function->get("name"), text) && !text.empty())
            acc.name = text;
        std::string arguments;
        if (!ReadText(function->get("arguments"), arguments))
            continue;
        if (acc.arguments.text.size() + arguments.size() > kMaxArgumentBytes) {
            too_large = true;
            continue;
        }
        if (!arguments.empty())
            vt_stream_guards::AppendArguments(acc.arguments, arguments, state_.stats.stopped_by_repetition);
    }
    return !too_large;
}

void ChatChunkDecoder::OfferImage(std::string url)
{
    if (url.empty() || url.size() > kMaxImageBytes || image_bytes_ + url.size() > kMaxAllImageBytes)
        return;
    for (const std::string& known : images_) {
        if (known == url)
            return;
    }
    image_bytes_ += url.size();
    images_.push_back(std::move(url));
}

std::string ChatChunkDecoder::ToolCallsJson() const
{
    Array::Ptr array = new Array;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const ToolCallAcc& acc = calls_[i];
        if (acc.id.empty() && acc.name.empty() && acc.arguments.text.empty())
            continue;
        Object::Ptr function = new Object;
        function->set("name", acc.name);
        function->set("arguments", acc.arguments.text);
        Object::Ptr call = new Object;
        call->set("id", acc.id.empty() ? "call_" + std::to_string(i) : acc.id);
        call->set("type", acc.type.empty() ? std::string("function") : acc.type);
        call->set("function", function);
        array->add(call);
    }
    if (array->size() == 0)
        return {};
    std::ostringstream out;
    Poco::JSON::Stringifier::condense(array, out);
    return out.str();
}

namespace {

// Openings of text-protocol calls that begin a line (only spaces or tabs before them).
int32_t CountTextCalls(std::string_view visible)
{
    int32_t count = 0;
    for (std::string_view tag : {std::string_view("<tool_call>"), std::string_view("<|tool_call>")}) {
        for (size_t pos = visible.find(tag); pos != std::string_view::npos; pos = visible.find(tag, pos + 1)) {
            size_t i = pos;
            while (i > 0 && (visible[i - 1] == ' ' || visible[i - 1] == '\t'))
                --i;
            if (i == 0 || visible[i - 1] == '\n')
                ++count;
        }
    }
    return count;
}

}  // namespace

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
        try {
            Poco::JSON::Parser parser;
            const Var parsed = parser.parse(tool_calls_json);
            if (const Array::Ptr array = AsArray(parsed))
                stats.tool_calls = static_cast<int32_t>(array->size());
        } catch (...) {
            stats.tool_calls = 0;
        }
    } else {
        stats.tool_calls = CountTextCalls(visible);
    }
}
