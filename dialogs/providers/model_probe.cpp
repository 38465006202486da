/*
 * Tests a chat model with real requests. RunModelTest first asks for a plain reply, and only if
 * that brings text and the tool step is wanted does it ask for a call of "ping" and then send the
 * tool's result back. BuildProbeBody writes the body of each request, PostChatProbe sends it and
 * times it, and JudgeCompletion decides whether a 200 answer is a usable assistant message. That
 * message is kept between the two tool requests, because the second must contain it, and dropped
 * before the result is returned.
 */
#include "dialogs/providers/model_probe.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <Poco/Exception.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "app/base/json_read.h"
#include "app/base/utf8_scrub.h"
#include "dialogs/providers/provider_http.h"
#include "dialogs/providers/provider_json.h"
#include "dialogs/providers/provider_presets.h"

// Serves on both sides of the tool test: BuildProbeBody sends it as the result of "ping", and
// RunModelTest looks for it in the model's final text.
const char* const kProbeEchoMarker = "VT_TOOL_ECHO_READY";

namespace {

constexpr size_t kProbeReplyLimit = 256u * 1024;
constexpr size_t kErrorDetailBytes = 160;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes `value` compactly with the members of every object in byte order of their names.
void WriteSorted(const rapidjson::Value& value, Writer& out)
{
    if (value.IsObject()) {
        std::vector<const rapidjson::Value::Member*> members;
        for (const auto& m : value.GetObject())
            members.push_back(&m);
        // Sorts pointers, so the value itself is not changed. The sort is stable, so members that
        // share a name keep their order.
        std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
            return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
                   std::string_view(b->name.GetString(), b->name.GetStringLength());
        });
        out.StartObject();
        for (const auto* m : members) {
            out.Key(m->name.GetString(), m->name.GetStringLength());
            WriteSorted(m->value, out);
        }
        out.EndObject();
    } else if (value.IsArray()) {
        out.StartArray();
        for (const auto& v : value.GetArray())
            WriteSorted(v, out);
        out.EndArray();
    } else {
        value.Accept(out);
    }
}

// Gives the same bytes for the same content whatever order the members were added in:
// {"b":1,"a":2} comes out as {"a":2,"b":1}.
std::string Compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    Writer out(buffer);
    WriteSorted(value, out);
    return std::string(buffer.GetString(), buffer.GetSize());
}

using vt_provider_json::Member;

// A value as text: a string as it is, null as empty, anything else as compact JSON.
std::string AsText(const rapidjson::Value& value)
{
    if (value.IsString())
        return std::string(value.GetString(), value.GetStringLength());
    if (value.IsNull())
        return {};
    return Compact(value);
}

// Copies the text into the allocator, so the source string may go away before the document is
// written. Passing the size keeps embedded null characters.
rapidjson::Value Text(const std::string& text, rapidjson::Document::AllocatorType& a)
{
    return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a);
}

rapidjson::Value PingTool(rapidjson::Document::AllocatorType& a)
{
    // AddMember moves the value it is given, so the objects are filled from the inside out and are
    // empty once added. The result lives in the caller's allocator and must not outlive that
    // document.
    rapidjson::Value parameters(rapidjson::kObjectType);
    parameters.AddMember("type", "object", a);
    parameters.AddMember("properties", rapidjson::Value(rapidjson::kObjectType), a);
    parameters.AddMember("required", rapidjson::Value(rapidjson::kArrayType), a);
    parameters.AddMember("additionalProperties", false, a);
    rapidjson::Value function(rapidjson::kObjectType);
    function.AddMember("name", "ping", a);
    function.AddMember("description", "Returns a fixed connectivity marker. No file or shell access.", a);
    function.AddMember("parameters", parameters, a);
    rapidjson::Value tool(rapidjson::kObjectType);
    tool.AddMember("type", "function", a);
    tool.AddMember("function", function, a);
    return tool;
}

void Finish(ProbeOutcome& outcome, std::chrono::steady_clock::time_point start)
{
    outcome.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Judges a 200 answer's body as one chat completion.
void JudgeCompletion(const std::string& body, ProbeOutcome& outcome)
{
    auto doc = std::make_shared<rapidjson::Document>();
    if (!vt_provider_json::Parse(body, *doc, outcome.error))
        return;
    if (!doc->IsObject()) {
        outcome.error = "Unexpected response (not a JSON object).";
        return;
    }
    const rapidjson::Value* choices = Member(doc.get(), "choices");
    // Other than exactly one choice is an error, so the index 0 below is within the array.
    if (!choices || !choices->IsArray() || choices->Size() != 1) {
        outcome.error = "Expected one chat completion choice.";
        return;
    }
    const rapidjson::Value* message = Member(&(*choices)[0], "message");
    const rapidjson::Value* role = Member(message, "role");
    // Both lookups above run before this test, so they count on Member accepting a null or missing
    // object.
    if (!message || !message->IsObject() || !role || AsText(*role) != "assistant") {
        outcome.error = "Response is not an assistant chat message.";
        return;
    }
    // A null "content", as often comes with a tool call, ends as empty text through AsText.
    if (const rapidjson::Value* content = Member(message, "content"))
        outcome.content = AsText(*content);
    const rapidjson::Value* calls = Member(message, "tool_calls");
    // A tool call without text is enough here, since that is what the first tool request asks for.
    // RunModelTest adds the stricter rule that the plain chat must bring text.
    outcome.ok = !outcome.content.empty() || (calls && calls->IsArray() && !calls->Empty());
    if (!outcome.ok)
        outcome.error = "Provider returned no text or tool call. Try a lower reasoning level.";
    // The second tool request sends the message back as received.
    auto copy = std::make_shared<rapidjson::Document>();
    // Copied into a document with its own allocator, because `doc` ends with this function while
    // the message is needed for the next request.
    copy->CopyFrom(*message, copy->GetAllocator());
    outcome.message = std::move(copy);
}

// The detail of an error answer: the error object's message, else the error value, else the
// start of the body.
std::string ErrorDetail(const std::string& body)
{
    std::string detail;
    rapidjson::Document doc;
    if (vt_json::ParseCapped(doc, body).ok && doc.IsObject())
        if (const rapidjson::Value* error = Member(&doc, "error")) {
            if (error->IsObject()) {
                if (const rapidjson::Value* message = Member(error, "message"))
                    detail = AsText(*message);
            } else {
                detail = AsText(*error);
            }
        }
    // Also reached when the error object has no "message", as in {"error":{"code":5}}: the start
    // of the body is then shown, at most 160 bytes and cut at a character boundary.
    if (detail.empty() && !body.empty())
        detail = body.substr(0, vt_utf8::CharBoundaryPrefix(body, kErrorDetailBytes));
    return vt_utf8::Scrub(detail);
}

}  // namespace

// Writes three kinds of request: a plain chat without the tool, a first tool request with it, and
// a second one when `assistantMessage` is an object as well. Keys and fixed texts are referenced,
// not copied, so they must be string literals or otherwise last until Compact has run.
std::string BuildProbeBody(const std::string& modelId, bool withTool, const std::string& level,
                           const std::string& dialect, const rapidjson::Value* assistantMessage,
                           const std::string& callId)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& a = body.GetAllocator();
    body.AddMember("model", Text(modelId, a), a);
    body.AddMember(rapidjson::StringRef(dialect == "openai" ? "max_completion_tokens" : "max_tokens"), 1024, a);
    body.AddMember("stream", false, a);
    // For "auto" no reasoning member is sent, which leaves the choice to the server. Otherwise the
    // dialect sets the form: "openai" with "low" gives "reasoning_effort":"low", "template" gives
    // "enable_thinking" true for any level but "none", and other dialects send a "reasoning"
    // object holding either the effort or "enabled" false.
    if (level != "auto") {
        if (dialect == "openai") {
            body.AddMember("reasoning_effort", Text(level, a), a);
        } else if (dialect == "template") {
            rapidjson::Value kwargs(rapidjson::kObjectType);
            kwargs.AddMember("enable_thinking", level != "none", a);
            body.AddMember("chat_template_kwargs", kwargs, a);
        } else {
            rapidjson::Value reasoning(rapidjson::kObjectType);
            if (level != "none")
                reasoning.AddMember("effort", Text(level, a), a);
            else
                reasoning.AddMember("enabled", false, a);
            body.AddMember("reasoning", reasoning, a);
        }
    }
    rapidjson::Value messages(rapidjson::kArrayType);
    rapidjson::Value user(rapidjson::kObjectType);
    user.AddMember("role", "user", a);
    user.AddMember("content",
                   rapidjson::StringRef(withTool ? "Call ping exactly once with no arguments, then reply with exactly "
                                                   "the text it returns."
                                                 : "Reply with exactly OK."),
                   a);
    messages.PushBack(user, a);
    const bool second = assistantMessage && assistantMessage->IsObject();
    if (second) {
        // The message belongs to another document, so it is deep-copied with this body's
        // allocator. It has to stand between the user's request and the tool's result, which
        // refers to its call by id.
        messages.PushBack(rapidjson::Value(*assistantMessage, a), a);
        rapidjson::Value tool(rapidjson::kObjectType);
        tool.AddMember("role", "tool", a);
        tool.AddMember("tool_call_id", Text(callId, a), a);
        tool.AddMember("content", rapidjson::StringRef(kProbeEchoMarker), a);
        messages.PushBack(tool, a);
    }
    body.AddMember("messages", messages, a);
    if (withTool) {
        rapidjson::Value tools(rapidjson::kArrayType);
        tools.PushBack(PingTool(a), a);
        body.AddMember("tools", tools, a);
        // The second request offers the tool again but forbids a call, so the model has to answer
        // in text, where the marker is looked for. The first one demands "ping" by name and rules
        // out parallel calls, matching the single call that ValidPingCallId accepts.
        if (second) {
            body.AddMember("tool_choice", "none", a);
        } else {
            rapidjson::Value function(rapidjson::kObjectType);
            function.AddMember("name", "ping", a);
            rapidjson::Value choice(rapidjson::kObjectType);
            choice.AddMember("type", "function", a);
            choice.AddMember("function", function, a);
            body.AddMember("tool_choice", choice, a);
            body.AddMember("parallel_tool_calls", false, a);
        }
    }
    return Compact(body);
}

ProbeOutcome PostChatProbe(const std::string& url, const std::string& body, const std::string& headerName,
                           const std::string& headerValue, const HeaderList& extraHeaders,
                           std::chrono::milliseconds timeout)
{
    // Taken before the headers are built, and read again after the handlers, so a request that
    // failed or timed out reports its duration too.
    const auto start = std::chrono::steady_clock::now();
    ProbeOutcome outcome;
    try {
        const vt_provider_http::Headers headers = vt_provider_http::RequestHeaders(
            {{"User-Agent", "Vantorell/1.0"}, {"Accept", "application/json"}, {"Content-Type", "application/json"}},
            headerName, headerValue, extraHeaders);
        const vt_provider_http::Reply reply =
            vt_provider_http::Send(url, headers, &body, timeout, kProbeReplyLimit, false);
        outcome.status = reply.status;
        if (reply.status == 200) {
            JudgeCompletion(reply.body, outcome);
        } else {
            outcome.error = vt_provider_http::StatusText(reply);
            if (const std::string detail = ErrorDetail(reply.body); !detail.empty())
                outcome.error += " - " + detail;
        }
    } catch (const Poco::Exception& e) {
        // JudgeCompletion sets `ok` before it copies the message, so an exception in between could
        // leave it true; hence the reset.
        outcome.ok = false;
        outcome.error = e.displayText();
    } catch (const std::exception& e) {
        outcome.ok = false;
        outcome.error = e.what();
    }
    outcome.error = vt_utf8::Scrub(outcome.error);
    Finish(outcome, start);
    return outcome;
}

std::string JoinEndpointUrl(std::string base, std::string path)
{
    // An empty base gives an empty URL rather than a bare path.
    if (base.empty())
        return {};
    // Must run before the next statement, which moves `base` away.
    path = vt_providers::RequestChatPath(base, std::move(path));
    return vt_providers::NormalizeBaseUrl(std::move(base)) + path;
}

// Gives the id of the one call in the message, or an empty string when something about it is not
// as requested; an empty id therefore counts as no valid call. An id sent as a number is accepted
// and becomes its digits.
std::string ValidPingCallId(const rapidjson::Value* message)
{
    const rapidjson::Value* calls = Member(message, "tool_calls");
    if (!calls || !calls->IsArray() || calls->Size() != 1)
        return {};
    const rapidjson::Value& call = (*calls)[0];
    const rapidjson::Value* type = Member(&call, "type");
    const rapidjson::Value* function = Member(&call, "function");
    const rapidjson::Value* name = Member(function, "name");
    const rapidjson::Value* arguments = Member(function, "arguments");
    const rapidjson::Value* id = Member(&call, "id");
    if (!type || AsText(*type) != "function" || !function || !function->IsObject() || !name ||
        AsText(*name) != "ping" || !arguments || !arguments->IsString() || !id)
        return {};
    rapidjson::Document parsed;
    // The arguments arrive as JSON inside a string and must be an object without members: "{}"
    // passes, while an object with a member or text that does not parse is refused.
    if (!vt_json::ParseCapped(parsed, std::string_view(arguments->GetString(), arguments->GetStringLength())).ok ||
        !parsed.IsObject() || parsed.MemberCount() != 0)
        return {};
    return AsText(*id);
}

TestConnectionResult RunModelTest(const ModelTestRequest& request)
{
    TestConnectionResult result;
    result.model_id = request.model_id;
    result.reasoning_level = request.level;
    result.tool_note = request.tool_note;
    auto post = [&](bool withTool, const rapidjson::Value* message, const std::string& callId) {
        return PostChatProbe(request.url,
                             BuildProbeBody(request.model_id, withTool, request.level, request.dialect, message, callId),
                             request.header_name, request.header_value, request.extra_headers, request.timeout);
    };
    result.chat = post(false, nullptr, {});
    // JudgeCompletion also accepts an answer with tool calls and no text, but this request offered
    // no tool and asked for words.
    if (result.chat.ok && result.chat.content.empty()) {
        result.chat.ok = false;
        result.chat.error = "Chat returned no text.";
    }
    if (result.chat.ok && request.tool_step) {
        result.tool_attempted = true;
        const ProbeOutcome first = post(true, nullptr, {});
        // Copied before the checks, so a failed first request is reported with its own status and
        // error. `first` itself stays, because its message is read again for the second request.
        result.tool = first;
        if (first.ok) {
            const std::string callId = ValidPingCallId(first.message.get());
            if (callId.empty()) {
                result.tool.ok = false;
                result.tool.error = "No valid ping function call returned; tool support was not verified.";
            } else {
                // Replaces the whole outcome, so status and error are now those of the second
                // request. The time of the first is added back: 800 ms and 1200 ms are shown as
                // 2000 ms.
                result.tool = post(true, first.message.get(), callId);
                result.tool.elapsed_ms += first.elapsed_ms;
                // Looks for the marker anywhere in the text, so a model that wraps it in a
                // sentence or quotes still passes.
                if (result.tool.ok && result.tool.content.find(kProbeEchoMarker) == std::string::npos) {
                    result.tool.ok = false;
                    result.tool.error = "Tool result was sent, but the model did not return the expected marker.";
                }
            }
        }
    }
    // A server may quote the key in its error text, so both errors are redacted here, after the
    // last place that sets them.
    RedactProbeError(result.chat.error, request.key);
    RedactProbeError(result.tool.error, request.key);
    // The answers have been judged by now; the result keeps the verdicts, errors and times but
    // neither the models' text nor the messages.
    for (ProbeOutcome* o : {&result.chat, &result.tool}) {
        o->message.reset();
        o->content.clear();
    }
    return result;
}
