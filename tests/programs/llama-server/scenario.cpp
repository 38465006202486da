// Scenario loading, reply building and the stand-in's default answers.
#include "scenario.h"

#include "prewarm_paths.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace standin {
namespace {

std::string Compact(const Var& value)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::condense(value, out);
    return out.str();
}

// Reports no error itself: a file that cannot be opened gives an empty string, and the caller's
// JSON parse has to deal with it.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads two digits per byte: "f09f" gives the bytes 0xF0 and 0x9F, which lets a script cut a UTF-8
// character in the middle. A last digit without a partner is dropped, and std::stoi throws on a
// pair such as "zz".
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One chunk of a chat-completions stream in the captured shape.
std::string ChatChunk(const std::string& model, Object::Ptr delta, const Var& finish_reason)
{
    Object::Ptr choice = new Object;
    choice->set("finish_reason", finish_reason);
    choice->set("index", 0);
    choice->set("delta", delta);
    Array::Ptr choices = new Array;
    choices->add(choice);
    Object::Ptr chunk = new Object;
    chunk->set("choices", choices);
    chunk->set("created", 1797223616);
    chunk->set("id", "chatcmpl-standin");
    chunk->set("model", model);
    chunk->set("system_fingerprint", "b0-unknown");
    chunk->set("object", "chat.completion.chunk");
    return Compact(chunk);
}

// The value stays a Var, so the same helper carries a text piece or a whole tool_calls array into
// the chunk.
Object::Ptr Delta(const std::string& key, const Var& value)
{
    Object::Ptr delta = new Object;
    delta->set(key, value);
    return delta;
}

// The doubled line end closes the event. Each event becomes a write step of its own, so
// batch_bytes is what joins several of them into one write.
void AddSse(std::vector<Step>& steps, const std::string& payload, const std::string& eol)
{
    steps.push_back({Step::kWrite, "data: " + payload + eol + eol, 0});
}

// Appends the whole scripted stream in a fixed order: role chunk, reasoning, content, repeated
// content, tool calls, finish reason, usage and timings, then [DONE]. The order of the keys in the
// scenario file has no influence on it. All events are built here, before the first byte of the
// reply is sent.
void AddChatSteps(const Object::Ptr& chat, const std::string& model, const std::string& eol,
                  std::vector<Step>& steps)
{
    // The opening chunk names the role and has a null content: an empty Var is written as JSON
    // null.
    Object::Ptr first = new Object;
    first->set("role", "assistant");
    first->set("content", Var());
    AddSse(steps, ChatChunk(model, first, Var()), eol);
    auto pieces = [&](const char* key, const char* delta_key) {
        // A key that is absent gives a null pointer and adds no chunk. Otherwise each list element
        // becomes one chunk, in list order.
        if (Array::Ptr list = chat->getArray(key)) {
            for (size_t i = 0; i < list->size(); ++i)
                AddSse(steps, ChatChunk(model, Delta(delta_key, list->get(i)), Var()), eol);
        }
    };
    pieces("reasoning", "reasoning_content");
    pieces("content", "content");
    if (Object::Ptr repeat = chat->getObject("content_repeat")) {
        // "text" and "count" are required: getValue throws when either is absent, and Serve
        // answers that with its 500. "paragraph_every" may be left out, and 0 then means no
        // paragraph ends.
        const std::string text = repeat->getValue<std::string>("text");
        const int count = repeat->getValue<int>("count");
        const int paragraph = repeat->optValue<int>("paragraph_every", 0);
        const size_t counter = text.find("{n}");
        // The finished chunk for pieces that carry neither a number nor a paragraph end. These are
        // identical, so it is serialized once and reused by the loop.
        const std::string chunk = ChatChunk(model, Delta("content", text), Var());
        // Numbered pieces fill one chunk built beforehand, around the piece's text escaped once
        // (digits need no escaping): building and escaping each chunk afresh held the stream's
        // first byte back for as long as building all of them took.
        const std::string marker = "\"@piece@\"";
        // A chunk is serialized once with a placeholder as its content and then cut at the
        // placeholder. The marker includes the surrounding quotes because escape() below returns a
        // complete JSON string with its own quotes, so head + string + tail is again valid JSON.
        const std::string shape = ChatChunk(model, Delta("content", std::string("@piece@")), Var());
        const size_t at = shape.find(marker);
        const std::string head = shape.substr(0, at), tail = shape.substr(at + marker.size());
        struct Escaped {
            std::string before, after;  // around the number, or the whole text in `before`
        };
        // Escapes the piece first and then splits it at "{n}", whose three characters JSON
        // escaping leaves unchanged. The text "w{n} " becomes before = "\"w" and after = " \"".
        // Only the first "{n}" is a split point; a second one stays in the text.
        const auto escape = [&](const std::string& piece) {
            const std::string json = Compact(Var(piece));
            const size_t n = json.find("{n}");
            return n == std::string::npos ? Escaped{json, {}} : Escaped{json.substr(0, n), json.substr(n + 3)};
        };
        // Two variants are enough, one for ordinary pieces and one for those that end a paragraph,
        // since the number is filled in later.
        const Escaped plain = escape(text), ending = escape(text + "\n\n");
        for (int i = 1; i <= count; ++i) {
            // The test for paragraph > 0 has to come first, as it keeps the modulo from dividing
            // by zero. With count 7 and paragraph_every 3, pieces 3 and 6 end a paragraph.
            const bool ends = paragraph > 0 && i % paragraph == 0;
            if (counter == std::string::npos && !ends) {
                AddSse(steps, chunk, eol);
                continue;
            }
            const Escaped& piece = ends ? ending : plain;
            // For the text "w{n} " and i = 2 this builds head + "\"w" + "2" + " \"" + tail.
            // Without a counter, piece.before already holds the whole quoted string and nothing
            // more is added before the tail.
            std::string payload = head + piece.before;
            if (counter != std::string::npos)
                payload += std::to_string(i) + piece.after;
            AddSse(steps, payload + tail, eol);
        }
    }
    pieces("tool_calls", "tool_calls");
    // A null or absent value sends no finishing chunk, so a test can script a stream that stops
    // without a reason. Otherwise the reason comes in a chunk with an empty delta.
    const Var finish = chat->get("finish_reason");
    if (!finish.isEmpty())
        AddSse(steps, ChatChunk(model, new Object, finish), eol);
    const Var usage = chat->get("usage");
    // "timings": true for the captured object, or an object of its own.
    const Var timingsValue = chat->get("timings");
    // The object form is recognised by its type before the value is read as a bool, so an object
    // given by the test never goes through the bool conversion.
    const bool timingsObject = !timingsValue.isEmpty() && timingsValue.type() == typeid(Object::Ptr);
    const bool timings = timingsObject || chat->optValue<bool>("timings", false);
    // Usage and timings share one closing chunk, which is sent if either is asked for. Its
    // "choices" list is empty, so a client must not expect a first choice in every chunk.
    if (!usage.isEmpty() || timings) {
        Object::Ptr last = new Object;
        last->set("choices", Array::Ptr(new Array));
        last->set("created", 1797223618);
        last->set("id", "chatcmpl-standin");
        last->set("model", model);
        last->set("object", "chat.completion.chunk");
        if (!usage.isEmpty()) {
            // An object is passed on as the test wrote it; with true the fixed counts below are
            // sent.
            if (usage.type() == typeid(Object::Ptr)) {
                last->set("usage", usage);
            } else {
                last->set("usage", Poco::JSON::Parser().parse(
                    R"({"completion_tokens":5,"prompt_tokens":53,"total_tokens":58,"prompt_tokens_details":{"cached_tokens":0}})"));
            }
        }
        if (timingsObject) {
            last->set("timings", timingsValue);
        } else if (timings) {
            last->set("timings", Poco::JSON::Parser().parse(
                R"({"cache_n":0,"prompt_n":53,"prompt_ms":2.538,"prompt_per_token_ms":0.0478,"prompt_per_second":20882.58,"predicted_n":5,"predicted_ms":1.3,"predicted_per_token_ms":0.26,"predicted_per_second":3774.07})"));
        }
        AddSse(steps, Compact(last), eol);
    }
    // On by default; "done": false leaves the terminator out, for tests of a stream that ends
    // early.
    if (chat->optValue<bool>("done", true))
        AddSse(steps, "[DONE]", eol);
}

// Translates scripted steps into the flat list that the reply carries, adding to what is already
// there. The first key that matches in the chain below decides what a step is, so an entry should
// hold one action. An entry with no known key adds nothing, and one that is not an object is
// skipped.
void AddSteps(const Array::Ptr& list, const std::string& eol, std::vector<Step>& steps)
{
    for (size_t i = 0; i < list->size(); ++i) {
        const Object::Ptr step = list->getObject(i);
        if (!step)
            continue;
        if (step->has("write"))
            steps.push_back({Step::kWrite, step->getValue<std::string>("write"), 0});
        else if (step->has("write_hex"))
            steps.push_back({Step::kWrite, FromHex(step->getValue<std::string>("write_hex")), 0});
        else if (step->has("sse"))
            AddSse(steps, Compact(step->get("sse")), eol);
        else if (step->has("sse_raw"))
            AddSse(steps, step->getValue<std::string>("sse_raw"), eol);
        else if (step->has("sleep_ms"))
            steps.push_back({Step::kSleep, "", step->getValue<int>("sleep_ms")});
        else if (step->has("stall_ms"))
            steps.push_back({Step::kStall, "", step->getValue<int>("stall_ms")});
        else if (step->has("close"))
            steps.push_back({Step::kClose, "", 0});
        else if (step->has("repeat")) {
            // Repeats are unrolled here by recursion, so they may be nested: "repeat": 3 around
            // two writes gives six entries. The full list is held in memory, which matters for
            // large counts.
            const int n = step->getValue<int>("repeat");
            for (int k = 0; k < n; ++k)
                AddSteps(step->getArray("steps"), eol, steps);
        }
    }
}

}  // namespace

// The name must be passed in lower case, as the map's keys are. An absent header and an empty one
// both give an empty string.
std::string Request::Header(const std::string& lower_name) const
{
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

// Fields not set here keep their defaults: no steps, no stall, and an exit code of -1, so the
// process goes on serving.
Reply JsonReply(int status, const std::string& body)
{
    Reply r;
    r.status = status;
    r.has_body = true;
    r.body = body;
    r.content_type = "application/json; charset=utf-8";
    return r;
}

// Turns one scripted description into a Reply; DefaultReply uses it too, for its built-in chat
// stream. It runs for each request, so a value that cannot be converted shows up as an exception
// when the route is hit, not when the scenario is loaded. The spec must not be null.
Reply ParseReply(const Object::Ptr& spec, const std::string& model)
{
    Reply r;
    r.status = spec->optValue<int>("status", 200);
    r.reason = spec->optValue<std::string>("reason", "");
    r.head_stall_ms = spec->optValue<int>("head_stall_ms", 0);
    r.chunked = spec->optValue<bool>("chunked", true);
    r.batch_bytes = spec->optValue<size_t>("batch_bytes", 0);
    const std::string eol = spec->optValue<std::string>("eol", "\n");
    // The list keeps names and values as text; a number in the scenario is turned into its string
    // form.
    if (Object::Ptr headers = spec->getObject("headers")) {
        for (const auto& [name, value] : *headers)
            r.headers.emplace_back(name, value.toString());
    }
    // Records that "chat" or "steps" was present, even if it produced no step; the default content
    // type below depends on it. Chat events go in first, so scripted steps follow the generated
    // stream.
    bool stream = false;
    if (Object::Ptr chat = spec->getObject("chat")) {
        AddChatSteps(chat, model, eol, r.steps);
        stream = true;
    }
    if (Array::Ptr steps = spec->getArray("steps")) {
        AddSteps(steps, eol, r.steps);
        stream = true;
    }
    // When several body keys are given, "body" wins over "body_json", and that over "body_fill".
    if (spec->has("body")) {
        r.has_body = true;
        r.body = spec->getValue<std::string>("body");
    } else if (spec->has("body_json")) {
        r.has_body = true;
        r.body = Compact(spec->get("body_json"));
    } else if (Object::Ptr fill = spec->getObject("body_fill")) {
        r.has_body = true;
        const std::string text = fill->getValue<std::string>("text");
        const int count = fill->getValue<int>("count");
        for (int i = 0; i < count; ++i)
            r.body += text;
    }
    // -1 means stay alive. Serve exits for any value from 0 up, so "exit": 0 is a clean exit and
    // not the same as leaving the key out.
    r.exit_code = spec->optValue<int>("exit", -1);
    r.exit_log = spec->optValue<std::string>("exit_log", "");
    // An explicit content_type wins. Otherwise a reply with a fixed body is labelled JSON even if
    // it also has steps, and a reply with steps alone is labelled an event stream.
    r.content_type = spec->optValue<std::string>(
        "content_type", stream && !r.has_body ? "text/event-stream" : "application/json; charset=utf-8");
    return r;
}

// Must finish before requests are served: it fills the members without taking the lock, and main
// calls it before it opens the listening socket.
void Scenario::LoadFromEnvironment(const Options& options)
{
    // Stored ahead of the early return, so the model name, slot directory and command-line key
    // also apply when no scenario is set.
    options_ = options;
    api_key_ = options.api_key;
    const char* path = std::getenv("VT_STANDIN_SCENARIO");
    if (!path || !*path)
        return;
    Poco::JSON::Parser parser;
    const Object::Ptr root = parser.parse(ReadWholeFile(path)).extract<Object::Ptr>();
    // The scenario's key replaces the one from the command line, which stays in force when the
    // file has none. An empty string in the file turns the key check off.
    api_key_ = root->optValue<std::string>("api_key", api_key_);
    request_log_ = root->optValue<std::string>("request_log", "");
    if (Object::Ptr routes = root->getObject("routes")) {
        for (const auto& [key, value] : *routes) {
            // A single reply object is stored as a list of one, so ReplyTo handles both forms
            // alike. A value of another type leaves the list empty, and ReplyTo treats that as no
            // route.
            std::vector<Object::Ptr> replies;
            if (value.type() == typeid(Array::Ptr)) {
                const Array::Ptr list = value.extract<Array::Ptr>();
                // An element that is not an object is stored as a null pointer and keeps its
                // place. In [null, reply] the first request therefore gets the default answer and
                // the second the scripted one.
                for (size_t i = 0; i < list->size(); ++i)
                    replies.push_back(list->getObject(i));
            } else if (value.type() == typeid(Object::Ptr)) {
                replies.push_back(value.extract<Object::Ptr>());
            }
            routes_[key] = std::move(replies);
        }
    }
}

// Serve calls this before it works out the reply, so a request is on record even when its answer
// fails or ends the process.
void Scenario::LogRequest(const Request& request)
{
    if (request_log_.empty())
        return;
    Object::Ptr line = new Object;
    line->set("method", request.method);
    line->set("target", request.target);
    Object::Ptr headers = new Object;
    for (const auto& [name, value] : request.headers)
        headers->set(name, value);
    line->set("headers", headers);
    line->set("body", request.body);
    AppendLogLine(Compact(line));
}

void Scenario::LogClientGone(const Request& request)
{
    if (request_log_.empty())
        return;
    Object::Ptr line = new Object;
    line->set("client_gone", request.target);
    AppendLogLine(Compact(line));
}

// The file is opened and closed for each line, so the text has left the stream's buffer on return.
// Serve may end the process with std::_Exit, which flushes no open streams. The lock keeps lines
// from different connection threads apart, and append mode keeps what the file already held.
void Scenario::AppendLogLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream out(request_log_, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// Picks the answer in three stages: key check, scripted route, default. Serve asks LifecycleReply
// first, so requests answered there do not get here and do not count.
Reply Scenario::ReplyTo(const Request& request)
{
    // The check comes before the routes, so a scripted "/v1/..." route is guarded too, and a
    // refused request does not use up one of its replies. "/v1/models" needs the key while
    // "/models" and "/health" do not.
    if (!api_key_.empty() && request.Path().rfind("/v1/", 0) == 0 &&
        request.Header("authorization") != "Bearer " + api_key_) {
        return JsonReply(401, R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})");
    }
    Object::Ptr spec;
    {
        // Choosing a reply and counting it happen under one lock, since each connection has its
        // own thread; otherwise two requests at once could both get the first reply. The block
        // ends before ParseReply so that building a long stream does not hold up other requests.
        std::lock_guard<std::mutex> lock(mutex_);
        // For "GET /slots?x=1" the exact target is tried first, then "GET /slots". The count
        // belongs to the key that matched, so requests with different queries share the count of a
        // route written without one.
        for (const std::string& key : {request.method + " " + request.target, request.method + " " + request.Path()}) {
            const auto it = routes_.find(key);
            if (it == routes_.end() || it->second.empty())
                continue;
            size_t& n = served_[key];
            // With two replies, n = 0, 1, 2 picks index 0, 1, 1, so the last one repeats. The
            // check for an empty list above is needed here: size() - 1 would wrap around on an
            // empty vector.
            spec = it->second[std::min(n, it->second.size() - 1)];
            ++n;
            break;
        }
    }
    // Null when no route matched or when the chosen list entry was not an object; both go on to
    // the default answer.
    if (spec)
        return ParseReply(spec, options_.model);
    return DefaultReply(request);
}

Reply ParseErrorReply()
{
    return JsonReply(400, R"({"error":{"code":400,"message":"[json.exception.parse_error.101] parse error)"
                          R"( - invalid literal","type":"invalid_request_error"}})");
}

namespace {

// A non-streamed chat completion: a forced function choice is answered with one call of that
// function without arguments, a conversation ending in a tool message with that message's
// content, anything else with a fixed line.
Object::Ptr NonStreamedChat(const Object& body, const std::string& model)
{
    // Shared by the connection threads, hence atomic. It numbers the tool calls across the whole
    // process, so no two calls get the same id: "call_standin_1", then "call_standin_2".
    static std::atomic<int> calls{0};
    Object::Ptr message = new Object;
    message->set("role", "assistant");
    std::string finish = "stop";
    Object::Ptr choice = body.getObject("tool_choice");
    // "tool_choice" may also be a plain string such as "auto"; getObject then gives null and the
    // request counts as not forced.
    Object::Ptr forced = choice ? choice->getObject("function") : nullptr;
    if (forced && forced->has("name")) {
        Object::Ptr function = new Object;
        function->set("name", forced->getValue<std::string>("name"));
        function->set("arguments", "{}");
        Object::Ptr call = new Object;
        call->set("type", "function");
        call->set("function", function);
        call->set("id", "call_standin_" + std::to_string(++calls));
        Array::Ptr toolCalls = new Array;
        toolCalls->add(call);
        // A reply that calls a tool has null content, and its finish reason changes from "stop" to
        // "tool_calls" below.
        message->set("content", Var());
        message->set("tool_calls", toolCalls);
        finish = "tool_calls";
    } else {
        std::string content = "Hello from the stand-in.";
        const Array::Ptr messages = body.getArray("messages");
        // The size is checked first because size() - 1 would wrap around for an empty list.
        // Echoing a closing tool message lets a test see that its tool result reached the server.
        const Object::Ptr last = messages && messages->size() > 0 ? messages->getObject(messages->size() - 1) : nullptr;
        if (last && last->optValue<std::string>("role", "") == "tool")
            content = last->optValue<std::string>("content", "");
        message->set("content", content);
    }
    Object::Ptr entry = new Object;
    entry->set("finish_reason", finish);
    entry->set("index", 0);
    entry->set("message", message);
    Array::Ptr choices = new Array;
    choices->add(entry);
    Object::Ptr usage = new Object;
    usage->set("completion_tokens", 5);
    usage->set("prompt_tokens", 24);
    usage->set("total_tokens", 29);
    Object::Ptr root = new Object;
    root->set("choices", choices);
    root->set("created", 1797223618);
    root->set("model", model);
    root->set("system_fingerprint", "b0-unknown");
    root->set("object", "chat.completion");
    root->set("usage", usage);
    root->set("id", "chatcmpl-standin");
    return root;
}

}  // namespace

// Tries the built-in endpoints in turn; a known path with the wrong method matches none of them
// and ends in the final 404. It reads only options_ from the object and takes no lock.
Reply Scenario::DefaultReply(const Request& request)
{
    const std::string path = request.Path();
    const std::string& model = options_.model;
    if (request.method == "GET" && path == "/health")
        return JsonReply(200, R"({"status":"ok"})");
    if (request.method == "GET" && path == "/slots")
        return JsonReply(200, R"([{"id":0,"n_ctx":4096,"speculative":false,"is_processing":false,"id_task":0}])");
    if (request.method == "GET" && (path == "/v1/models" || path == "/models")) {
        // The captured shape: a "models" list without ids beside the OpenAI "data" list.
        Object::Ptr listed = new Object;
        listed->set("name", model);
        listed->set("model", model);
        listed->set("type", "model");
        Array::Ptr models = new Array;
        models->add(listed);
        Object::Ptr meta = new Object;
        meta->set("n_ctx", 4096);
        meta->set("n_ctx_train", 4096);
        Object::Ptr entry = new Object;
        entry->set("id", model);
        entry->set("object", "model");
        entry->set("owned_by", "llamacpp");
        entry->set("meta", meta);
        Array::Ptr data = new Array;
        data->add(entry);
        Object::Ptr root = new Object;
        root->set("models", models);
        root->set("object", "list");
        root->set("data", data);
        return JsonReply(200, Compact(root));
    }
    if (request.method == "GET" && path == "/props") {
        Object::Ptr settings = new Object;
        settings->set("params", Object::Ptr(new Object));
        settings->set("n_ctx", 4096);
        Object::Ptr root = new Object;
        root->set("default_generation_settings", settings);
        root->set("total_slots", 1);
        root->set("model_alias", model);
        root->set("model_path", model);
        return JsonReply(200, Compact(root));
    }
    if (request.method == "POST" && path == "/v1/chat/completions") {
        Poco::JSON::Parser parser;
        Var body;
        try {
            body = parser.parse(request.body);
        } catch (...) {
            return ParseErrorReply();
        }
        // Only an explicit boolean "stream": false gets a single JSON answer. A body without
        // "stream", with a non-boolean one, or whose root is not an object gets the event stream
        // below.
        if (const Object::Ptr object = body.type() == typeid(Object::Ptr) ? body.extract<Object::Ptr>() : Object::Ptr();
            object && object->has("stream") && object->get("stream").isBoolean() && !object->getValue<bool>("stream"))
            return JsonReply(200, Compact(NonStreamedChat(*object, model)));
        // The parser has already been used for the request body, so its state is cleared before it
        // reads the built-in reply.
        parser.reset();
        // The default stream is written as a scenario reply and goes through ParseReply, so it has
        // the same form as a scripted one. It comes to nine events: the role, five pieces, the
        // finish reason, usage with timings, and [DONE].
        return ParseReply(parser.parse(R"({"chat":{"content":[" Hello"," from"," the"," stand-in","."],)"
                                       R"("finish_reason":"stop","usage":true,"timings":true}})")
                              .extract<Object::Ptr>(),
                          model);
    }
    if (request.method == "POST" && path == "/slots/0") {
        Object::Ptr body;
        try {
            Poco::JSON::Parser parser;
            body = parser.parse(request.body).extract<Object::Ptr>();
        } catch (...) {
            return ParseErrorReply();
        }
        if (!body || !body->has("filename"))
            return JsonReply(400, R"({"error":{"code":400,"message":"[json.exception.out_of_range.403] key 'filename' not found","type":"invalid_request_error"}})");
        const std::string filename = body->optValue<std::string>("filename", "");
        // Only joins the names. The file system is not touched until the name has passed the check
        // below, which refuses an empty name or one with a slash.
        const std::filesystem::path file = std::filesystem::path(options_.slot_save_path) / filename;
        if (filename.empty() || filename.find('/') != std::string::npos)
            return JsonReply(400, R"({"error":{"code":400,"message":"Invalid filename","type":"invalid_request_error"}})");
        // The action is looked for in the query; whatever is not a save is handled as a restore.
        if (request.target.find("action=save") != std::string::npos) {
            // The temporary stream is closed at the end of this statement, so the file is written
            // before the reply is built. The marker text is 12 bytes long, which is the figure
            // reported as n_written here and as n_read on restore; change them together.
            std::ofstream(file, std::ios::binary) << "standin-slot";
            return JsonReply(200, R"({"id_slot":0,"filename":")" + filename +
                                      R"(","n_saved":4095,"n_written":12,"timings":{"save_ms":3.754}})");
        }
        // A restore depends only on the file being there; its content is not read. A test can
        // delete the file to get the restore error.
        if (!std::filesystem::exists(file))
            return JsonReply(400, R"({"error":{"code":400,"message":"Unable to restore slot: No available space in KV cache or invalid slot save file","type":"invalid_request_error"}})");
        return JsonReply(200, R"({"id_slot":0,"filename":")" + filename +
                                  R"(","n_restored":4095,"n_read":12,"timings":{"restore_ms":2.48}})");
    }
    // Asked after all built-in endpoints; nullopt means that the path is not one of the prewarm
    // paths either.
    if (std::optional<Reply> prewarm = PrewarmPathReply(request, options_))
        return *prewarm;
    return JsonReply(404, R"({"error":{"message":"File Not Found","type":"not_found_error","code":404}})");
}

}  // namespace standin
