// Tool-protocol detection: the settings-file cache, the waiter table that lets windows join a
// running probe, and the probe thread.
#include "agent/tool_protocol.h"

#include <sys/stat.h>

#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SHA1Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "agent/native_tool_args.h"
#include "app/base/background_work.h"
#include "app/base/settings_file.h"
#include "app/base/worker_requests.h"
#include "inference/chat_request_control.h"

namespace {

// Joins the fields of hashed and map keys. Without a separator the pairs "a" + "bc" and "ab" + "c"
// would yield the same key; a control character is not expected in paths or addresses.
constexpr char kUnitSeparator = '\x1F';
// Goes into both the hashed key and the stored value, so a new version makes old entries
// unfindable and unreadable, and the next commit drops them. ParseCacheValue also checks for a
// length of 2, which has to follow if the version text gets longer.
constexpr const char* kCacheVersion = "v5";
constexpr const char* kCacheGroup = "/ToolCapabilities";
// 30 * 86400 + 1, compared with "<": an age of 2592000 seconds still passes and 2592001 does not.
constexpr uint64_t kFreshSeconds = 2592001;  // 30 days, inclusive

int64_t NowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

std::string Slashes(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Poco::Timespan takes a plain integer as microseconds, so 3000 ms has to arrive there as 3000000.
std::chrono::microseconds ToMicros(std::chrono::milliseconds ms)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(ms);
}

// ----- Probes and their sockets -----

// Connections of running probes, so that exit can shut them down. Built on first use and never
// destroyed: a probe may still be winding down while the process ends.
struct ProbeSockets {
    // Guards every field here. The counter `yields` is atomic besides, because GaveWay reads it
    // without taking this lock.
    std::mutex mutex;
    std::set<std::shared_ptr<ChatRequestControl>> active;
    // Once set, new controls are cancelled as they register, and failed probes are no longer
    // remembered.
    bool exiting = false;
    // Probes between their start and their answer.
    int running = 0;
    // Advanced by every YieldToolProtocolProbes: a probe that sees it move gave way.
    std::atomic<uint64_t> yields{0};
    // Probes that failed this session, by cache key and server address.
    std::set<std::string> failed;
};

ProbeSockets& Sockets()
{
    static ProbeSockets* sockets = new ProbeSockets;
    return *sockets;
}

// Registers a probe's control for its lifetime.
class RegisteredControl {
public:
    RegisteredControl() : control_(std::make_shared<ChatRequestControl>())
    {
        // The exit flag is tested and the control inserted under one lock.
        // ShutdownToolProtocolProbes therefore either finds the control in the set or has already
        // set the flag, and no request can slip between the two.
        std::lock_guard<std::mutex> lock(Sockets().mutex);
        if (Sockets().exiting)
            control_->Cancel();
        Sockets().active.insert(control_);
    }
    ~RegisteredControl()
    {
        // Takes the lock that the cancelling loops hold, so the set cannot change while one of
        // them walks it.
        std::lock_guard<std::mutex> lock(Sockets().mutex);
        Sockets().active.erase(control_);
    }
    ChatRequestControl& operator*() const { return *control_; }

private:
    std::shared_ptr<ChatRequestControl> control_;
};

// Runs on a normal return and on any throw from connecting, sending or receiving. It must be
// declared after the control it refers to, so that it is destroyed first.
struct DetachOnExit {
    ChatRequestControl& control;
    ~DetachOnExit() { control.DetachSocket(); }
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request to the local server; throws what the socket or the HTTP client throws.
HttpAnswer Exchange(const std::string& base_url, const std::string& method, const std::string& path,
                    const std::string& version, const std::string& body, std::chrono::milliseconds timeout)
{
    const Poco::URI uri(base_url + path);
    const Poco::Net::SocketAddress address(uri.getHost(), uri.getPort());
    RegisteredControl control;
    // Building the socket from the address family creates its descriptor before connecting, so the
    // control can hold it before the first call that may block.
    Poco::Net::StreamSocket socket(address.family());
    // A control cancelled at registration ends here. The exception becomes null in ReadProps and
    // code 2 in RunSmokeTest, both of which count as no answer.
    if (!(*control).AttachSocket(socket.impl()->sockfd()))
        throw Poco::IOException("the application is exiting");
    DetachOnExit detach{*control};
    const Poco::Timespan span(ToMicros(timeout).count());
    socket.connect(address, span);
    socket.setSendTimeout(span);
    socket.setReceiveTimeout(span);
    Poco::Net::HTTPClientSession session(socket);
    session.setTimeout(span);
    Poco::Net::HTTPRequest request(method, uri.getPathAndQuery(), version);
    request.setHost(uri.getHost(), uri.getPort());
    if (method == Poco::Net::HTTPRequest::HTTP_POST) {
        request.setContentType("application/json");
        // Has to be set before sendRequest, which sends the headers. A GET passes an empty body
        // and needs neither header.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    std::ostream& out = session.sendRequest(request);
    out << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    HttpAnswer answer;
    answer.status = static_cast<int>(response.getStatus());
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}

// The server's properties, or null.
Poco::JSON::Object::Ptr ReadProps(const std::string& base_url, std::chrono::milliseconds timeout)
{
    // A refused connection, a time-out, a status other than 200, bad JSON and JSON that is not an
    // object all end as null. The caller treats them alike, as a probe without an answer.
    try {
        const HttpAnswer answer = Exchange(base_url, Poco::Net::HTTPRequest::HTTP_GET, "/props",
                                           Poco::Net::HTTPMessage::HTTP_1_0, "", timeout);
        if (answer.status != 200)
            return {};
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(answer.body);
        if (vt_native_json::IsObject(value))
            return value.extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
    }
    return {};
}

std::string SmokeTestBody()
{
    Poco::JSON::Object::Ptr kwargs = new Poco::JSON::Object;
    // Asks templates that know this switch to leave out reasoning, which would otherwise use up
    // part of the 512 tokens before the call appears.
    kwargs->set("enable_thinking", false);
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object;
    message->set("content", "What working directory am I in?");
    message->set("role", "user");
    Poco::JSON::Array::Ptr messages = new Poco::JSON::Array;
    messages->add(message);
    Poco::JSON::Object::Ptr parameters = new Poco::JSON::Object;
    // An empty property list declares a tool without arguments, so the model has nothing to fill
    // in but the name.
    parameters->set("properties", Poco::JSON::Object::Ptr(new Poco::JSON::Object));
    parameters->set("type", "object");
    Poco::JSON::Object::Ptr function = new Poco::JSON::Object;
    function->set("description", "Return the current working directory.");
    function->set("name", "pwd");
    function->set("parameters", parameters);
    Poco::JSON::Object::Ptr tool = new Poco::JSON::Object;
    tool->set("function", function);
    tool->set("type", "function");
    Poco::JSON::Array::Ptr tools = new Poco::JSON::Array;
    tools->add(tool);

    Poco::JSON::Object body;
    body.set("chat_template_kwargs", kwargs);
    body.set("max_tokens", 512);
    body.set("messages", messages);
    body.set("model", "any");
    body.set("temperature", 0.0);
    // Forces a call, so that a missing tool_calls in the reply tells something about the server
    // and its template rather than about the model's choice to answer in prose.
    body.set("tool_choice", "required");
    body.set("tools", tools);
    std::ostringstream out;
    body.stringify(out, 0);
    return out.str();
}

// The first check of a 200 answer that fails, as (detail, code).
int JudgeSmokeAnswer(const std::string& body, std::string& detail)
{
    using Poco::JSON::Array;
    using Poco::JSON::Object;
    using vt_native_json::IsArray;
    using vt_native_json::IsObject;
    // Walks choices[0], message, tool_calls[0], function and name in turn; each check makes the
    // next access valid, so their order matters. The result is 0 or 1, never "no answer", so even
    // an unparsable 200 reply leads to an xml result that is cached.
    try {
        Poco::Dynamic::Var root;
        try {
            Poco::JSON::Parser parser;
            root = parser.parse(body);
        } catch (const Poco::Exception& e) {
            detail = "smoke test parse exception: " + e.displayText();
            return 1;
        }
        if (!IsObject(root)) {
            detail = "smoke test parse exception: the answer is not a JSON object";
            return 1;
        }
        const Object::Ptr object = root.extract<Object::Ptr>();
        // The tests run from left to right: the member exists, it is an array, and it has a first
        // element for get(0) below.
        if (!object->has("choices") || !IsArray(object->get("choices")) || object->getArray("choices")->size() == 0) {
            detail = "smoke test: no choices in response";
            return 1;
        }
        const Poco::Dynamic::Var choice = object->getArray("choices")->get(0);
        if (!IsObject(choice)) {
            detail = "smoke test: choices[0] not an object";
            return 1;
        }
        const Object::Ptr first = choice.extract<Object::Ptr>();
        if (!first->has("message") || !IsObject(first->get("message"))) {
            detail = "smoke test: choices[0].message missing";
            return 1;
        }
        const Object::Ptr message = first->getObject("message");
        if (!message->has("tool_calls")) {
            detail = "smoke test: message.tool_calls absent";
            return 1;
        }
        const Poco::Dynamic::Var calls = message->get("tool_calls");
        if (!IsArray(calls) || calls.extract<Array::Ptr>()->size() == 0) {
            detail = "smoke test: tool_calls absent or empty";
            return 1;
        }
        const Poco::Dynamic::Var call = calls.extract<Array::Ptr>()->get(0);
        if (!IsObject(call)) {
            detail = "smoke test: tool_calls[0] not an object";
            return 1;
        }
        const Object::Ptr call_object = call.extract<Object::Ptr>();
        if (!call_object->has("function") || !IsObject(call_object->get("function"))) {
            detail = "smoke test: tool_calls[0].function missing";
            return 1;
        }
        const std::string name = vt_native_json::MemberText(*call_object->getObject("function"), "name");
        // The one tool offered is "pwd", so another or an empty name does not count as a native
        // call. The arguments are not looked at.
        if (name != "pwd") {
            detail = "smoke test: tool name was '" + name + "', expected 'pwd'";
            return 1;
        }
        detail = "smoke test: native tool_calls confirmed";
        return 0;
    } catch (const Poco::Exception& e) {
        // Catches what the checks above let through, such as a failed conversion, and still
        // reports it as code 1.
        detail = "smoke test parse exception: " + e.displayText();
    } catch (const std::exception& e) {
        detail = std::string("smoke test parse exception: ") + e.what();
    } catch (...) {
        detail = "smoke test: unknown parse exception";
    }
    return 1;
}

std::string SessionKey(const std::string& cache_key, const std::string& base_url)
{
    // Adding the address lets the same model files be probed again on another server after a
    // failure on this one.
    return cache_key + kUnitSeparator + base_url;
}

// ----- Waiters -----

struct ProbeWaiter {
    // The handler and the liveness token go to vt::QueueAnswer together, since the asking window
    // may be gone by the time the probe ends.
    wxEvtHandler* handler = nullptr;
    vantorell_ui_event_post::WeakAlive alive;
    ProtocolAnswer answer;
};

// An entry under a probe key means that a probe for it is starting or running. The first asker
// creates the entry and starts the probe, later ones append themselves, and DeliverToWaiters
// removes it.
struct WaiterTable {
    std::mutex mutex;
    std::map<std::string, std::vector<ProbeWaiter>> waiters;
};

WaiterTable& Waiters()
{
    // Allocated once and never freed, so a probe thread that ends late can still use the table
    // during process exit.
    static WaiterTable* table = new WaiterTable;
    return *table;
}

bool QueueProtocolAnswer(const ProbeWaiter& waiter, const ProtocolDetectionResult& result)
{
    // The closure owns copies of the function and the result, because the waiter list and the
    // worker's result may be gone before the asker's queue runs it. An empty function is skipped.
    return vt::QueueAnswer(waiter.handler, waiter.alive, [answer = waiter.answer, result] {
        if (answer)
            answer(result);
    });
}

void DeliverToWaiters(const std::string& probe_key, const ProtocolDetectionResult& result)
{
    std::vector<ProbeWaiter> waiters;
    {
        // The list is taken and its entry erased under one lock. A later asker either joined in
        // time to be in the list or finds no entry and starts afresh. Queuing happens after the
        // lock is released.
        std::lock_guard<std::mutex> lock(Waiters().mutex);
        auto it = Waiters().waiters.find(probe_key);
        if (it == Waiters().waiters.end())
            return;
        waiters = std::move(it->second);
        Waiters().waiters.erase(it);
    }
    for (const ProbeWaiter& waiter : waiters)
        QueueProtocolAnswer(waiter, result);
}

// One probe answers every window that waits on the same server (DeliverToWaiters), so it is not
// a single window's request (vt::RunWorker); each answer goes through vt::QueueAnswer.
class ProtocolProbeWorker {
public:
    ProtocolProbeWorker(std::string probe_key, std::string base_url, std::string model_path, std::string cache_key,
                        ToolProtocolProbeTimeouts timeouts, uint64_t yields_at_start)
        : probe_key_(std::move(probe_key)),
          base_url_(std::move(base_url)),
          model_path_(std::move(model_path)),
          cache_key_(std::move(cache_key)),
          timeouts_(timeouts),
          yields_at_start_(yields_at_start)
    {
    }

    // Runs on the probe's own background thread.
    void Run() const
    {
        ProtocolDetectionResult result = Probe();
        {
            // Counted down before delivery, so a receiver that calls YieldToolProtocolProbes does
            // not find this finished probe still running. A failure is also recorded by now,
            // inside Probe.
            std::lock_guard<std::mutex> lock(Sockets().mutex);
            --Sockets().running;
        }
        DeliverToWaiters(probe_key_, result);
    }

private:
    // A probe without an answer either gave way to a user's request (asked again when idle) or
    // failed, which is remembered for the session.
    ProtocolDetectionResult Unanswered(ProtocolDetectionResult result) const
    {
        // Tested before failure is assumed, because a cancelled connection looks like a broken
        // one. Without this order, a probe that made room for the user would be remembered as
        // failed and leave the model on xml for the session.
        if (GaveWay()) {
            result.protocol = kToolProtocolUnknown;
            result.gave_way = true;
            result.note = "gave way to a user request - probing again when the server is idle";
            return result;
        }
        std::lock_guard<std::mutex> lock(Sockets().mutex);
        // During exit the connections are cut on purpose, so the missing answer says nothing about
        // the server and is not recorded.
        if (!Sockets().exiting)
            Sockets().failed.insert(SessionKey(cache_key_, base_url_));
        return result;
    }

    // Compares with the count at the start instead of using a flag: a probe started at 4 gives way
    // once the count is 5, while one started at 5 is unaffected.
    bool GaveWay() const { return Sockets().yields.load() != yields_at_start_; }

    ProtocolDetectionResult Probe() const
    {
        ProtocolDetectionResult result;
        result.model_path = model_path_;
        const Poco::JSON::Object::Ptr props = ReadProps(base_url_, timeouts_.props);
        if (!props) {
            result.protocol = kToolProtocolXml;
            result.note = "no /props payload - xml for this session, not cached";
            return Unanswered(std::move(result));
        }
        // A yield that arrives between the two requests may find no connection to cancel. This
        // check stops the probe before the longer request takes the server's slot.
        if (GaveWay())
            return Unanswered(std::move(result));
        // The markers only shape the note. The protocol is decided by the smoke test alone, even
        // when the two disagree.
        const bool markers = TemplateHasToolMarkers(vt_native_json::MemberText(*props, "chat_template")) ||
                             TemplateHasToolMarkers(vt_native_json::MemberText(*props, "chat_template_tool_use"));
        std::string detail;
        const int code = RunSmokeTest(base_url_, detail, timeouts_.smoke_test);
        result.protocol = code == 0 ? kToolProtocolNative : kToolProtocolXml;
        result.note = std::string(markers ? "chat_template carries tool markers" : "no known tool markers in chat "
                                                                                     "templates") +
                      "; " + detail;
        // Codes 0 and 1 are definite and can be cached, giving for example "v5|xml|1700000000"; 2
        // and 3 are not. A definite answer is kept even if a yield came in while it was being
        // received.
        if (code <= 1) {
            result.cache_key = cache_key_;
            result.cache_value = std::string(kCacheVersion) + "|" + ToolProtocolName(result.protocol) + "|" +
                                 std::to_string(NowSeconds());
            // Copies of the result share this flag through the pointer, which lets
            // CommitProtocolCacheEntry pick one writer among several receivers.
            result.commit_flag = std::make_shared<std::atomic<bool>>(false);
        } else {
            result.note += " - xml for this session, not cached";
            return Unanswered(std::move(result));
        }
        return result;
    }

    const std::string probe_key_;
    const std::string base_url_;
    const std::string model_path_;
    const std::string cache_key_;
    const ToolProtocolProbeTimeouts timeouts_;
    const uint64_t yields_at_start_;
};

}  // namespace

std::string FileIdentity(const std::string& path)
{
    // An empty path, such as an absent projector or draft model, gives an empty identity. A path
    // that cannot be read gives just its normalised name, without size and time.
    if (path.empty())
        return {};
    std::string out = Slashes(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return out;
    // Size and modification time make a file replaced under the same name count as another model,
    // so its old cache entry is no longer found.
    out += "|sz=" + std::to_string(static_cast<uint64_t>(info.st_size));
    out += "|mt=" + std::to_string(static_cast<int64_t>(info.st_mtime));
    return out;
}

std::string ToolProtocolCacheKey(const std::string& model_path, const std::string& projector_path,
                                 const std::string& draft_model_path)
{
    Poco::SHA1Engine sha1;
    // The separators stay even when a part is empty, so a file used as projector and the same file
    // used as draft model give different keys.
    sha1.update(std::string("toolproto-") + kCacheVersion + kUnitSeparator + FileIdentity(model_path) +
                kUnitSeparator + FileIdentity(projector_path) + kUnitSeparator + FileIdentity(draft_model_path));
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

bool ParseCacheValue(const std::string& value, ToolProtocol& protocol, int64_t& age, int64_t now_seconds)
{
    const size_t first = value.find('|');
    if (first == std::string::npos)
        return false;
    const size_t second = value.find('|', first + 1);
    if (second == std::string::npos)
        return false;
    // The text before the first bar must equal the current version; entries of other versions read
    // as invalid.
    if (value.compare(0, first, kCacheVersion) != 0 || first != 2)
        return false;
    // For "v5|native|1700000000" the bars are at 2 and 9, so this takes 6 characters from position
    // 3. `protocol` is written before the time is checked, so callers must not use it after a
    // false return.
    const std::string kind = value.substr(first + 1, second - first - 1);
    if (kind == "native")
        protocol = kToolProtocolNative;
    else if (kind == "xml")
        protocol = kToolProtocolXml;
    else
        return false;
    const std::string time = value.substr(second + 1);
    size_t i = 0;
    while (i < time.size() && (time[i] == ' ' || time[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < time.size() && (time[i] == '+' || time[i] == '-'))
        negative = time[i++] == '-';
    // At least one digit is required after optional blanks and a sign. Reading stops at the first
    // other character, and the rest is ignored.
    if (i >= time.size() || time[i] < '0' || time[i] > '9')
        return false;
    int64_t stored = 0;
    for (; i < time.size() && time[i] >= '0' && time[i] <= '9'; ++i) {
        // Checked before multiplying: the largest value let through, times 10 plus 9, still fits
        // in 64 bits.
        if (stored > (INT64_MAX - 9) / 10)
            return false;
        stored = stored * 10 + (time[i] - '0');
    }
    // A stored 1700000000 read at 1700000100 gives an age of 100. A time in the future gives a
    // negative age, which this function accepts and leaves to the caller to judge.
    age = now_seconds - (negative ? -stored : stored);
    return true;
}

bool ParseCacheValue(const std::string& value, ToolProtocol& protocol, int64_t& age)
{
    return ParseCacheValue(value, protocol, age, NowSeconds());
}

bool IsFreshCacheValue(const std::string& value, int64_t now_seconds)
{
    ToolProtocol protocol = kToolProtocolUnknown;
    int64_t age = 0;
    // The cast turns a negative age into a huge number, so one comparison rejects both entries
    // from the future and those older than 30 days.
    return ParseCacheValue(value, protocol, age, now_seconds) && static_cast<uint64_t>(age) < kFreshSeconds;
}

bool TemplateHasToolMarkers(const std::string& text)
{
    // Plain case-sensitive substring search, where one hit is enough. Empty text, as from a
    // missing template, gives false.
    for (const char* marker : {"tool_calls", "tool_call_id", "<tool_call>", "<|tool_call|>", "<|python_tag|>",
                               "tool_use"})
        if (text.find(marker) != std::string::npos)
            return true;
    return false;
}

int RunSmokeTest(const std::string& base_url, std::string& detail, std::chrono::milliseconds timeout)
{
    HttpAnswer answer;
    // The handlers go from the narrowest type to the widest. Poco::TimeoutException is a
    // Poco::Exception, which is a std::exception, so another order would lose code 3 or Poco's
    // fuller text.
    try {
        answer = Exchange(base_url, Poco::Net::HTTPRequest::HTTP_POST, "/v1/chat/completions",
                          Poco::Net::HTTPMessage::HTTP_1_1, SmokeTestBody(), timeout);
    } catch (const Poco::TimeoutException& e) {
        detail = "smoke test timed out: " + e.displayText();
        return 3;
    } catch (const Poco::Exception& e) {
        detail = "smoke test got no answer: " + e.displayText();
        return 2;
    } catch (const std::exception& e) {
        detail = std::string("smoke test got no answer: ") + e.what();
        return 2;
    } catch (...) {
        detail = "smoke test got no answer: unknown exception";
        return 2;
    }
    if (answer.status != 200) {
        detail = "smoke test HTTP " + std::to_string(answer.status);
        // A busy or still-loading server has not answered the question: ask again next launch.
        const bool transient = answer.status == 408 || answer.status == 429 || answer.status >= 500;
        // A 503 gives 2 and is not cached, while a 400 or 404 gives 1 and is stored as xml like
        // any definite answer.
        return transient ? 2 : 1;
    }
    return JudgeSmokeAnswer(answer.body, detail);
}

bool KnownToolProtocol(const std::string& base_url, const std::string& model_path, const std::string& projector_path,
                       bool uses_jinja, const std::string& draft_model_path, ProtocolDetectionResult& out)
{
    // Clears whatever the caller passed in. After a false return `out` holds the model path and an
    // unknown protocol.
    out = ProtocolDetectionResult{};
    out.model_path = model_path;
    // Comes before the cache lookup because the cache key does not include this setting: a stored
    // "native" must not win on a server running without it. No cache fields are filled, so a
    // commit of this result does nothing.
    if (!uses_jinja) {
        out.protocol = kToolProtocolXml;
        out.note = "server is running without --jinja; native tool calling unavailable";
        return true;
    }
    const std::string cache_key = ToolProtocolCacheKey(model_path, projector_path, draft_model_path);
    {
        auto config = VtOpenSettingsFile();
        config->SetPath(kCacheGroup);
        wxString stored;
        ToolProtocol protocol = kToolProtocolUnknown;
        int64_t age = 0;
        // A missing, empty, unreadable or outdated entry falls through to the check for failed
        // probes. A hit carries no cache key, so it is not written back and its age keeps counting
        // from the original probe.
        if (config->Read(wxString::FromUTF8(cache_key), &stored) && !stored.empty() &&
            ParseCacheValue(stored.utf8_string(), protocol, age) && static_cast<uint64_t>(age) < kFreshSeconds) {
            out.protocol = protocol;
            out.from_cache = true;
            out.note = "cache hit";
            return true;
        }
    }
    std::lock_guard<std::mutex> lock(Sockets().mutex);
    if (Sockets().failed.count(SessionKey(cache_key, base_url)) == 0)
        return false;
    out.protocol = kToolProtocolXml;
    out.note = "the probe failed earlier this session - xml for this session, not cached";
    return true;
}

bool YieldToolProtocolProbes()
{
    std::lock_guard<std::mutex> lock(Sockets().mutex);
    // Tests the running count rather than the set of connections, which is empty before a probe's
    // first request and between its two requests.
    if (Sockets().running == 0)
        return false;
    // Must move before the connections are cancelled: the woken probe compares this count to tell
    // giving way from failing.
    ++Sockets().yields;
    for (const auto& control : Sockets().active)
        control->Cancel();
    return true;
}

bool KickOffToolProtocolDetection(wxEvtHandler* target, const vantorell_ui_event_post::WeakAlive& alive,
                                  ProtocolAnswer answer, const std::string& base_url, const std::string& model_path,
                                  const std::string& projector_path, bool uses_jinja, uint32_t launch_generation,
                                  const std::string& draft_model_path, ToolProtocolProbeTimeouts timeouts)
{
    if (!target || model_path.empty())
        return false;
    ProtocolDetectionResult known;
    ProbeWaiter waiter{target, alive, std::move(answer)};
    // Even an answer that is already known goes through the queue, so the asker gets it the same
    // way as one from a probe.
    if (KnownToolProtocol(base_url, model_path, projector_path, uses_jinja, draft_model_path, known))
        return QueueProtocolAnswer(waiter, known);

    const std::string cache_key = ToolProtocolCacheKey(model_path, projector_path, draft_model_path);

    // The launch generation keeps an asker after a server restart from joining a probe of the
    // previous server at the same address. Slashes are normalised so that both spellings of a path
    // meet in one probe.
    const std::string probe_key = std::to_string(launch_generation) + kUnitSeparator + base_url + kUnitSeparator +
                                  Slashes(model_path) + kUnitSeparator + Slashes(projector_path);
    {
        // This lock and the one in Sockets() are never held together in this code; keeping it so
        // rules out a deadlock between them.
        std::lock_guard<std::mutex> lock(Waiters().mutex);
        // `inserted` is true for the first asker, who goes on to start the probe. Others have
        // joined and return, and the running probe will answer them.
        auto [it, inserted] = Waiters().waiters.try_emplace(probe_key);
        it->second.push_back(std::move(waiter));
        if (!inserted)
            return true;
    }
    uint64_t yields = 0;
    {
        // Counted from here, so that a user's request right after this call already makes it give way.
        std::lock_guard<std::mutex> lock(Sockets().mutex);
        ++Sockets().running;
        yields = Sockets().yields.load();
    }
    // Exit waits for the probe (its connection is cut short first).
    if (!vt::StartBackgroundThread(
            [worker = ProtocolProbeWorker(probe_key, base_url, model_path, cache_key, timeouts, yields)] { worker.Run(); })) {
        {
            // Undoes both steps made before the start. A count left too high would make
            // YieldToolProtocolProbes report a probe that does not exist, and a leftover entry
            // would let later askers wait for an answer that never comes.
            std::lock_guard<std::mutex> lock(Sockets().mutex);
            --Sockets().running;
        }
        std::lock_guard<std::mutex> lock(Waiters().mutex);
        Waiters().waiters.erase(probe_key);
        return false;
    }
    return true;
}

void CommitProtocolCacheEntry(const ProtocolDetectionResult& result)
{
    // Answers from the cache, without jinja, from a remembered failure or from a probe that gave
    // way carry no entry and stop here.
    if (result.cache_key.empty() || result.cache_value.empty())
        return;
    // exchange returns the previous value, so with three receivers the first sees false and writes
    // while the other two see true and leave.
    if (result.commit_flag && result.commit_flag->exchange(true))
        return;
    auto config = VtOpenSettingsFile();
    config->SetPath(kCacheGroup);
    const int64_t now = NowSeconds();
    // Names are collected first and deleted afterwards, because wxConfig entries must not be
    // removed while they are being enumerated.
    std::vector<wxString> stale;
    wxString name;
    long index = 0;
    for (bool more = config->GetFirstEntry(name, index); more; more = config->GetNextEntry(name, index)) {
        wxString value;
        // Covers the whole group, not just this model: unreadable values, other versions, and
        // times in the future or past the limit all go.
        if (!config->Read(name, &value) || !IsFreshCacheValue(value.utf8_string(), now))
            stale.push_back(name);
    }
    for (const wxString& entry : stale)
        config->DeleteEntry(entry, false);
    config->Write(wxString::FromUTF8(result.cache_key), wxString::FromUTF8(result.cache_value));
    config->Flush();
}

void ShutdownToolProtocolProbes()
{
    std::lock_guard<std::mutex> lock(Sockets().mutex);
    // Set under the same lock that RegisteredControl takes, so connections registered later are
    // cancelled at once. `yields` stays unchanged, so these probes do not report that they gave
    // way.
    Sockets().exiting = true;
    for (const auto& control : Sockets().active)
        control->Cancel();
}

void ForgetToolProtocolSession()
{
    std::lock_guard<std::mutex> lock(Sockets().mutex);
    // Leaves running probes, their count, the yield counter and the waiter table as they are; just
    // the exit flag and the remembered failures are reset.
    Sockets().exiting = false;
    Sockets().failed.clear();
}
