/*
 * Runs Python code in long-lived kernel processes, one for each normalized key, and hands the
 * results to a callback. StartExec puts an ExecRun on a worker, which finds or starts the kernel,
 * sends one request and reads one reply; when the exchange fails, it kills the kernel and salvages
 * the captured output. Manager, worker and a thread that caps capture files share one Impl, whose
 * `mutex` guards the session map and its related state. Sessions are removed from the map under
 * that lock but released after it, so a teardown does not hold up other calls. A session that is
 * killed, reset or reaped leaves a note, which the next fresh session under the same key reports.
 */
#include "tools/python/py_session_manager.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "app/base/json_write.h"
#include "app/base/utf8_scrub.h"
#include "app/base/worker_requests.h"
#include "tools/python/python_runner.h"

namespace {

// Begins with a blank and ends with the bracket that the text before it opens, so it only fits
// behind a message starting with "[".
constexpr const char* kFreshTail = " all session variables are lost. The next py call starts a fresh session.]";

using JsonValue = rapidjson::Value;

// `object` must be a JSON object, which ParseExecReply checks before any look-up. The pointer
// belongs to the document and lasts only as long as it does.
const JsonValue* Member(const JsonValue& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A text member as it stands; another kind of value in its JSON text form; empty when missing.
std::string JsonText(const JsonValue& object, const char* name)
{
    const JsonValue* value = Member(object, name);
    // A JSON null reads as missing, not as the text "null".
    if (!value || value->IsNull())
        return {};
    if (value->IsString())
        return std::string(value->GetString(), value->GetStringLength());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// True only for a JSON true; a missing member, a number or a string reads as false.
bool JsonBool(const JsonValue& object, const char* name)
{
    const JsonValue* value = Member(object, name);
    return value && value->IsBool() && value->GetBool();
}

uint64_t JsonId(const JsonValue& object)
{
    const JsonValue* value = Member(object, "id");
    return value && value->IsUint64() ? value->GetUint64() : 0;
}

// Builds the label from the first line of the code, cut to at most 120 bytes without splitting a
// character. The dots stand for further lines, not for the cut: "x = 1\ny = 2" gives "/py x = 1
// ...".
std::string MakeLabel(const std::string& code)
{
    const size_t nl = code.find('\n');
    std::string first = code.substr(0, nl);
    if (first.size() > 120)
        first.resize(vt_utf8::CharBoundaryPrefix(first, 120));
    return "/py " + first + (nl != std::string::npos ? " ..." : "");
}

}  // namespace

// Fills `result` from one reply. All checks come before the first assignment, so on false `result`
// is unchanged and `error` tells why.
bool ParseExecReply(std::string payload, uint64_t request_id, PySessionResult& result, std::string& error)
{
    // Parsed in place: the strings stay in the payload's own bytes until they are copied out.
    rapidjson::Document reply;
    // Invalid UTF-8 is a parse error here, and the iterative parser keeps deeply nested input from
    // using up the call stack.
    reply.ParseInsitu<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(payload.data());
    if (reply.HasParseError()) {
        error = std::string(rapidjson::GetParseError_En(reply.GetParseError())) + " (at byte " +
                std::to_string(reply.GetErrorOffset()) + ")";
        return false;
    }
    if (!reply.IsObject()) {
        error = "response is not a JSON object";
        return false;
    }
    // Ties the reply to this request, so an answer to another one is never shown as its result.
    if (JsonId(reply) != request_id) {
        error = "response id " + std::to_string(JsonId(reply)) + " does not match request id " +
                std::to_string(request_id);
        return false;
    }
    result.ok = JsonBool(reply, "ok");
    result.stdout_text = JsonText(reply, "stdout");
    result.stderr_text = JsonText(reply, "stderr");
    result.exc_type = JsonText(reply, "exc_type");
    result.exc_message = JsonText(reply, "exc_message");
    result.traceback = JsonText(reply, "traceback");
    result.truncated = JsonBool(reply, "stdout_truncated") || JsonBool(reply, "stderr_truncated");
    return true;
}

// Gives different spellings of one folder the same session: in /home/u, "work/../work/" becomes
// "/home/u/work". The work is done on the text alone, so links are not resolved.
std::string NormalizeKey(const std::string& key)
{
    // An empty key stays a key of its own and is not turned into a path.
    if (key.empty())
        return key;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(key), ec);
    if (ec)
        path = fs::path(key);
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Held by shared pointer from both the manager and the running ExecRun, so a worker that outlives
// the manager still has valid state.
struct PythonSessionManager::Impl {
    wxEvtHandler* window = nullptr;
    std::weak_ptr<std::atomic<bool>> alive;
    Answer answer;
    // Set by Cancel and Shutdown and cleared by StartExec; ReadFrame polls it while waiting for a
    // reply.
    std::atomic<bool> cancel_flag{false};
    std::atomic<bool> running_flag{false};
    // Guards `sessions`, `shutting_down`, `death_notes` and `current_key`.
    mutable std::mutex mutex;
    // Sessions by normalized key. An exec holds its own reference, so taking an entry out of the
    // map does not destroy the kernel under it.
    std::map<std::string, std::shared_ptr<PySession>> sessions;
    bool shutting_down = false;
    // Why the last session of a key ended, worded to follow "the previous Python session", as in
    // "was reset".
    std::map<std::string, std::string> death_notes;
    // Key of the exec in flight, which ReapIdle and Shutdown use to leave its kernel alone.
    std::string current_key;
    std::thread capture_thread;
    std::mutex capture_mutex;
    std::condition_variable capture_wakeup;
    bool capture_stop = false;
    PySessionLimits limits;

    // Moves the note out and erases it, so each one is told only once.
    std::string TakeDeathNote(const std::string& key)
    {
        std::lock_guard lock(mutex);
        auto it = death_notes.find(key);
        if (it == death_notes.end())
            return {};
        std::string note = std::move(it->second);
        death_notes.erase(it);
        return note;
    }

    // Caps the capture files about every 100 ms, which also covers kernels that no ReadFrame is
    // watching. It takes `mutex` while holding capture_mutex, so no code may take the two in the
    // opposite order.
    void CapLoop()
    {
        std::unique_lock lock(capture_mutex);
        while (!capture_stop) {
            capture_wakeup.wait_for(lock, std::chrono::milliseconds(100), [this] { return capture_stop; });
            if (capture_stop)
                break;
            std::vector<std::string> dirs;
            {
                std::lock_guard sessions_lock(mutex);
                for (const auto& [key, session] : sessions)
                    dirs.push_back(session->dir);
            }
            // The folder names were copied so that the file work runs without either lock; neither
            // an exec nor the destructor has to wait for the disk.
            lock.unlock();
            for (const std::string& dir : dirs)
                CapCaptureFiles(dir);
            lock.lock();
        }
    }
};

namespace {

using Impl = PythonSessionManager::Impl;

// One exec from look-up to its result.
class ExecRun {
public:
    ExecRun(std::shared_ptr<Impl> impl, std::string code, std::string raw_key, uint64_t timeout_ms,
            std::vector<std::string> unset_env)
        : impl_(std::move(impl)), raw_key_(std::move(raw_key)), timeout_ms_(timeout_ms),
          unset_env_(std::move(unset_env))
    {
        result_.code = std::move(code);
    }

    // Good for one call, since the result is moved out at the end. Finish runs whether or not a
    // kernel was found; after a throw it does not, and the worker in StartExec clears running_flag
    // instead.
    PySessionResult Run()
    {
        start_ = PyNowSeconds();
        result_.label = MakeLabel(result_.code);
        key_ = NormalizeKey(raw_key_);
        if (FindOrStart())
            Exchange();
        Finish();
        return std::move(result_);
    }

private:
    // True with `session_` set when a kernel is ready for the request.
    bool FindOrStart()
    {
        // Declared outside the locked block so that the dead kernel's last reference can go after
        // the lock is released.
        std::shared_ptr<PySession> exited;
        {
            std::lock_guard lock(impl_->mutex);
            auto it = impl_->sessions.find(key_);
            if (it != impl_->sessions.end()) {
                int code = 0;
                if (!it->second->HasExited(&code)) {
                    session_ = it->second;
                    impl_->current_key = key_;
                } else {
                    // The kernel ended by itself since its last use. It is replaced below, and
                    // Exchange tells the user about it along with the old exit code.
                    result_.restarted = true;
                    result_.previous_exit_code = it->second->child ? code : 0;
                    exited = std::move(it->second);
                    impl_->sessions.erase(it);
                }
            }
        }
        exited.reset();
        if (!session_) {
            if (impl_->cancel_flag.load()) {
                result_.stderr_text = "cancelled before the session could start";
                result_.cancelled = true;
                return false;
            }
            std::string error;
            // Called without the lock, so Cancel, CloseSessionFor and the others stay usable while
            // a kernel starts.
            auto started = SpawnSession(raw_key_, key_, impl_->cancel_flag, impl_->limits, unset_env_, error);
            if (!started) {
                result_.stderr_text = error;
                result_.cancelled = impl_->cancel_flag.load();
                return false;
            }
            result_.new_session = true;
            // Taken only once the start has worked; after a failed start the note remains for the
            // next try.
            result_.death_note = impl_->TakeDeathNote(key_);
            result_.interpreter = started->interpreter;
            result_.python_version = started->python_version;
            std::lock_guard lock(impl_->mutex);
            // Shutdown may have emptied the map while this kernel was starting, and would not come
            // back for one added now. `dropped_` carries it to Finish, because the lock is still
            // held here.
            if (impl_->shutting_down) {
                result_.cancelled = true;
                result_.stderr_text = "[cancelled — Vantorell is closing]";
                dropped_ = std::move(started);
                return false;
            }
            impl_->sessions[key_] = started;
            impl_->current_key = key_;
            session_ = std::move(started);
        }
        result_.interpreter = session_->interpreter;
        result_.python_version = session_->python_version;
        return true;
    }

    void Exchange()
    {
        PySession& session = *session_;
        const int32_t id = session.next_request_id++;
        // Counted before the request goes out, so a death note such as "crashed (exit 1) at exec
        // #4" names the exec that failed.
        result_.exec_number = ++session.exec_count;
        const std::string request =
            "{\"id\":" + std::to_string(id) + ",\"op\":\"exec\",\"code\":" + vt_json::Quoted(result_.code) + "}";

        std::string io_error;
        if (!WriteFrame(session, request, io_error)) {
            int code = 0;
            // Asked before KillAndSalvage, as afterwards the exit could be the result of our own
            // kill.
            const bool exited = session.HasExited(&code);
            KillAndSalvage("", exited ? "crashed (exit " + std::to_string(code) + ")" : "died mid-request");
            result_.stderr_text += "\n[the Python session died" +
                                   (exited ? " (exit " + std::to_string(code) + ")" : std::string()) + " —" +
                                   kFreshTail;
            AppendStderrTail();
            if (!io_error.empty())
                result_.stderr_text += "\n" + io_error;
            return;
        }

        std::string payload;
        // The time limit starts once the request is written, so starting the kernel does not use
        // it up.
        const double deadline = PyNowSeconds() + static_cast<double>(timeout_ms_) / 1000.0;
        const FrameRead outcome = ReadFrame(session, impl_->cancel_flag, deadline, payload, io_error);
        // Whole seconds for the messages only: 1500 ms reads "1s", while the deadline keeps the
        // 1.5.
        const std::string t = std::to_string(timeout_ms_ / 1000) + "s";
        switch (outcome) {
        case FrameRead::kDeadline:
            result_.timed_out = true;
            KillAndSalvage("[timed out after " + t + " — the Python session was killed;" + kFreshTail,
                           "timed out after " + t + " and was killed");
            return;
        case FrameRead::kCancelled:
            result_.cancelled = true;
            KillAndSalvage(std::string("[cancelled — the Python session was killed;") + kFreshTail,
                           "was cancelled and killed");
            return;
        case FrameRead::kGone:
        case FrameRead::kDesync: {
            // Read before the kill, for the same reason as in the write failure above.
            const std::string c = std::to_string(ExitCodeIfSeen());
            if (outcome == FrameRead::kGone)
                KillAndSalvage("[the Python session died (exit " + c + ") —" + kFreshTail, "crashed (exit " + c + ")");
            else
                KillAndSalvage(std::string("[the session's frame protocol desynced — the session was killed rather "
                                           "than resynced;") + kFreshTail,
                               "hit the protocol desync guard and was killed");
            AppendStderrTail();
            if (!io_error.empty())
                result_.stderr_text += "\n" + io_error;
            return;
        }
        case FrameRead::kFrame:
            break;
        }

        std::string parse_error;
        if (!ParseExecReply(std::move(payload), static_cast<uint64_t>(id), result_, parse_error)) {
            KillAndSalvage(std::string("[the session sent an unreadable response — the session was killed;") + kFreshTail,
                           "sent an unreadable response and was killed");
            result_.stderr_text += "\nparse error: " + parse_error;
            AppendStderrTail();
            return;
        }
        // Added after parsing because ParseExecReply overwrites stderr_text.
        if (result_.restarted)
            result_.stderr_text = "[the previous Python session had exited (code " +
                                  std::to_string(result_.previous_exit_code) +
                                  ") — a fresh session was started; variables from earlier py calls are gone.]\n" +
                                  result_.stderr_text;
    }

    int ExitCodeIfSeen()
    {
        int code = 0;
        // 0 also stands for a kernel that has not been seen to exit.
        return session_->HasExited(&code) ? code : 0;
    }

    // Must come after KillAndSalvage, which replaces stderr_text.
    void AppendStderrTail()
    {
        const std::string tail = session_->DrainedStderr();
        if (!tail.empty())
            result_.stderr_text += "\n[kernel stderr] " + tail;
    }

    // Ends the kernel, forgets it and puts the captured output into the result. The kill comes
    // first so the kernel is no longer writing when the files are read. Both output texts are
    // replaced, so callers add their own lines afterwards. `session_` stays set until Finish,
    // since its folder and its drained stderr are still needed.
    void KillAndSalvage(const std::string& message, const std::string& note)
    {
        session_->Kill();
        {
            std::lock_guard lock(impl_->mutex);
            auto it = impl_->sessions.find(key_);
            // Comparing the pointer makes sure that only this kernel's entry goes; Shutdown or
            // CloseSessionFor may have removed it already.
            if (it != impl_->sessions.end() && it->second == session_)
                impl_->sessions.erase(it);
            if (!note.empty())
                impl_->death_notes[key_] = note + " at exec #" + std::to_string(result_.exec_number);
        }
        result_.state_lost = true;
        bool out_cut = false;
        bool err_cut = false;
        result_.stdout_text = ReadFileCapped(session_->dir + "/out.log", out_cut);
        result_.stderr_text = ReadFileCapped(session_->dir + "/err.log", err_cut);
        result_.truncated = out_cut || err_cut;
        if (!result_.stdout_text.empty() || !result_.stderr_text.empty())
            result_.stderr_text +=
                "\n[partial output above was salvaged from the capture files after the kill — it may be incomplete]";
        if (!message.empty())
            result_.stderr_text += "\n" + message;
    }

    // Runs last on every path of Run. The order matters: the kernel is released before
    // running_flag falls, so StartExec refuses a new exec until the teardown is over.
    void Finish()
    {
        if (!result_.death_note.empty())
            result_.stderr_text = "[fresh session — the previous Python session " + result_.death_note +
                                  "; variables from earlier py calls are lost]\n" + result_.stderr_text;
        // Idle time counts from the end of an exec, not from its start.
        if (session_ && !result_.state_lost)
            session_->last_used = PyNowSeconds();
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->current_key == key_)
                impl_->current_key.clear();
        }
        result_.seconds = PyNowSeconds() - start_;
        // A kernel that leaves here is torn down before the result is out.
        session_.reset();
        dropped_.reset();
        impl_->running_flag = false;
    }

    std::shared_ptr<Impl> impl_;
    std::string raw_key_;
    std::string key_;
    uint64_t timeout_ms_;
    std::vector<std::string> unset_env_;
    PySessionResult result_;
    std::shared_ptr<PySession> session_;
    std::shared_ptr<PySession> dropped_;
    double start_ = 0;
};

}  // namespace

PythonSessionManager::PythonSessionManager(wxEvtHandler* window, std::weak_ptr<std::atomic<bool>> alive,
                                           Answer answer, PySessionLimits limits)
    : impl_(std::make_shared<Impl>())
{
    impl_->window = window;
    impl_->alive = std::move(alive);
    impl_->answer = std::move(answer);
    impl_->limits = limits;
    // The thread gets a plain pointer, which holds because the destructor joins it before giving
    // up its share of Impl.
    impl_->capture_thread = std::thread([impl = impl_.get()] { impl->CapLoop(); });
}

PythonSessionManager::~PythonSessionManager()
{
    Shutdown();
    {
        std::lock_guard lock(impl_->capture_mutex);
        // Set under capture_mutex so that CapLoop cannot miss the wake-up between testing the flag
        // and going to sleep.
        impl_->capture_stop = true;
    }
    impl_->capture_wakeup.notify_all();
    impl_->capture_thread.join();
}

// Returns false, with no answer to follow, when an exec is running, the code is too long, the
// manager is shutting down or no worker could start. Testing and setting running_flag are separate
// steps, so calls must not overlap. A timeout of 0 selects the default.
bool PythonSessionManager::StartExec(const std::string& code, const std::string& key, uint64_t timeout_ms)
{
    if (impl_->running_flag.load() || code.size() > kMaxCodeBytes)
        return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shutting_down)
            return false;
    }
    impl_->running_flag = true;
    // A cancel left over from an earlier exec would otherwise end this one before its kernel
    // starts.
    impl_->cancel_flag = false;
    if (timeout_ms == 0)
        timeout_ms = kDefaultTimeoutMs;
    std::vector<std::string> unset_env;
    // These names matter only if this exec starts a kernel; a reused one keeps the environment it
    // was started with.
    if (secrets_)
        unset_env = StoredKeyVariables(*secrets_);

    auto run = std::make_unique<ExecRun>(impl_, code, key, timeout_ms, std::move(unset_env));
    auto deliver = [answer = impl_->answer](PySessionResult result) {
        if (answer)
            answer(std::move(result));
    };
    // An exec that threw still ends the call waiting for it, with the reason as its error.
    auto failed = [deliver, label = MakeLabel(code)](const std::string& message) {
        PySessionResult result;
        result.label = label;
        result.stderr_text = "The Python session failed: " + message;
        deliver(std::move(result));
    };
    if (!vt::RunWorker(
            impl_->window, impl_->alive,
            [run = std::move(run), impl = impl_]() mutable {
                PySessionResult result;
                try {
                    result = run->Run();
                } catch (...) {
                    // Not busy for good after a throw: the next exec may start.
                    impl->running_flag = false;
                    throw;
                }
                // The kernel handle goes before the result is out.
                run.reset();
                return result;
            },
            std::move(deliver), std::move(failed))) {
        // No thread, no exec: later calls must not find the manager busy for good.
        impl_->running_flag = false;
        return false;
    }
    return true;
}

// Only raises the flag. The worker notices it while waiting for the reply and kills the kernel, so
// the session's variables are lost too. With no exec running it has no effect, as StartExec clears
// it.
void PythonSessionManager::Cancel() { impl_->cancel_flag = true; }

bool PythonSessionManager::IsRunning() const { return impl_->running_flag.load(); }

// Returns false when the key has no session. If an exec is using the session, the exec's own
// reference keeps the kernel until it finishes.
bool PythonSessionManager::CloseSessionFor(const std::string& key)
{
    const std::string normalized = NormalizeKey(key);
    // Outlives the lock below, so the kernel is released after it.
    std::shared_ptr<PySession> taken;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->sessions.find(normalized);
        if (it == impl_->sessions.end())
            return false;
        taken = std::move(it->second);
        impl_->sessions.erase(it);
        impl_->death_notes[normalized] = "was reset";
    }
    return true;
}

// Closes sessions unused for longer than the limit and returns how many. With 1800000 ms the
// cutoff lies 1800 seconds back and the note says 30 minutes; parts of a minute are dropped from
// the note.
size_t PythonSessionManager::ReapIdle(uint64_t idle_limit_ms)
{
    std::vector<std::shared_ptr<PySession>> closed;
    {
        std::lock_guard lock(impl_->mutex);
        const double cutoff = PyNowSeconds() - static_cast<double>(idle_limit_ms) / 1000.0;
        for (auto it = impl_->sessions.begin(); it != impl_->sessions.end();) {
            // The exec in flight is spared by key, because last_used is refreshed only at its end
            // and a long run would look idle.
            if (it->first != impl_->current_key && it->second->last_used.load() < cutoff) {
                impl_->death_notes[it->first] =
                    "was closed after " + std::to_string(idle_limit_ms / 60000) + " minutes idle";
                closed.push_back(std::move(it->second));
                it = impl_->sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    return closed.size();
}

// Safe to repeat: a second call finds an empty map. The destructor calls it too. From here on
// StartExec refuses new work.
void PythonSessionManager::Shutdown()
{
    impl_->cancel_flag = true;
    std::map<std::string, std::shared_ptr<PySession>> taken;
    std::string in_use;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->shutting_down = true;
        // Swapping empties the shared map at once, while the sessions themselves are released when
        // `taken` goes, after the lock.
        taken.swap(impl_->sessions);
        in_use = impl_->current_key;
    }
    // Every idle kernel gets its kill first, so that they all end together while each is
    // collected; the exec in flight ends its own kernel as cancelled.
    for (auto& [key, session] : taken)
        if (key != in_use)
            session->Kill();
}

// Lists only the sessions in the map; a kernel already taken out but still being ended does not
// appear.
std::vector<std::pair<int, std::string>> PythonSessionManager::LiveKernelsForTesting() const
{
    std::vector<std::pair<int, std::string>> out;
    std::lock_guard lock(impl_->mutex);
    for (const auto& [key, session] : impl_->sessions)
        out.emplace_back(session->pid, session->dir);
    return out;
}
