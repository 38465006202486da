// Launch and stop of the one llama-server child: finding the program, refusing a port another
// instance serves, the pid file and server log, the readiness thread, and the start-up retries.
#include "server/server_manager.h"

#include "app/base/ascii_case.h"
#include "app/base/vt_process.h"
#include "app/base/ui_event_post.h"
#include "server/local_http.h"
#include "server/server_command_line.h"
#include "server/server_events.h"
#include "server/server_health_thread.h"
#include "server/server_log.h"
#include "server/slot_action_queue.h"
#include "server/stale_server.h"
#include "server/startup_failure.h"

#include <Poco/Net/HTTPClientSession.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where to get llama-server, named in the error shown when it cannot be found.
constexpr const char* kLlamaReleasesUrl = "https://github.com/ggml-org/llama.cpp/releases";

// Keeps at most one server process and ties what happens to it to a launch generation. StartServer
// takes a new generation, clears up after an earlier run, tests the port, stops the previous
// child, spawns the new one and hands it to a ServerHealthThread; StopServerInternal undoes this
// and is shared by stop, restart and destruction. Failures reach the sink as error events carrying
// the generation, besides the false result. MaybeRetryAfterStartupFailure repeats the stored
// request with one feature switched off, using flags that StartServer keeps only for that same
// request. The slot queue is shared with its worker and changed under its mutex.
std::string PidFilePath() { return ServerManager::GetDataDir() + "/llama-server.pid"; }

void RemoveServerPidFile() { ::unlink(PidFilePath().c_str()); }

// The type test is needed because folders usually carry the execute bit too. A symbolic link is
// followed, so a link to a program counts.
bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Accepts whatever is not a folder; a path that cannot be examined counts as missing.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Ends the in-flight slot request and empties the queue; answers
// whether anything was abandoned.
bool AbandonSlotQueue(SlotActionQueue& queue, bool stop)
{
    bool inFlight = false;
    bool hadQueued = false;
    {
        // The fields change under one lock, so the slot worker cannot see an emptied queue that
        // still names a live launch.
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (stop)
            queue.stopped = true;
        hadQueued = !queue.actions.empty();
        queue.actions.clear();
        // No launch is numbered 0, so this value marks the queue as having no live server until
        // StartServer enters the next generation.
        queue.live_generation = 0;
        ++queue.supersede_epoch;
        queue.primed_key.clear();
        // Called with the lock still held, so the request in flight cannot change between the
        // clearing above and its shutdown.
        inFlight = slot_queue::ShutDownInFlight(queue);
    }
    return hadQueued || inFlight;
}

std::string NotFoundMessage()
{
    // Names the folder the user has chosen, if there is one, so that the advice fits this set-up.
    std::string models = ServerManager::GetModelsDirOverride();
    if (models.empty())
        models = ServerManager::GetDefaultModelsDir();
    return "llama-server not found.\n\nVantorell looks for it in its resources folder (" + ServerManager::ResourcesDir() +
           ", or the folder named by VANTORELL_RESOURCES_DIR) and then on PATH. Debian packages no llama.cpp "
           "server: in a Vantorell source folder, scripts/setup.sh (or scripts/llama-server.sh alone) builds one "
           "into the resources folder. You can also build llama-server from the llama.cpp sources, or place a "
           "release from " +
           kLlamaReleasesUrl + " in the resources folder.\n\nModels go in:\n" + models;
}

}  // namespace

// The queue and the process view exist from the start; StartServer and the destructor dereference
// them without a null test.
ServerManager::ServerManager(wxEvtHandler* sink, std::weak_ptr<std::atomic<bool>> sinkAlive, Poco::Logger* logger)
    : event_sink_(sink),
      sink_alive_(std::move(sinkAlive)),
      logger_(logger),
      slot_queue_(std::make_shared<SlotActionQueue>()),
      process_info_(std::make_shared<ProcServerProcessInfo>())
{
}

ServerManager::~ServerManager()
{
    // The queue is marked stopped before the server goes. The stop below empties it again but
    // leaves that mark, which nothing here takes back.
    AbandonSlotQueue(*slot_queue_, true);
    StopServerInternal(true);
    ClearRetryFlags();
}

// Must not be null, since StartServer dereferences it.
void ServerManager::SetProcessInfo(std::shared_ptr<ServerProcessInfo> info) { process_info_ = std::move(info); }

uint32_t ServerManager::NextLaunchGeneration(uint32_t generation)
{
    // 4294967295 is followed by 1, because the slot queue uses 0 for "no live launch".
    return generation == UINT32_MAX ? 1 : generation + 1;
}

uint32_t ServerManager::AdvanceLaunchGeneration()
{
    launch_generation_ = NextLaunchGeneration(launch_generation_);
    return launch_generation_;
}

// A child that ended by itself stays in child_ until the next stop or start, so the pointer alone
// does not prove a running server.
bool ServerManager::IsProcessRunning() const { return child_ && !child_->Exited(); }

int ServerManager::GetProcessId() const { return child_ ? child_->Pid() : 0; }

std::string ServerManager::GetBaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

int64_t ServerManager::GetCurrentLaunchElapsedMs() const
{
    // The start time is set before the port tests and reset by an advancing stop, so it also runs
    // on for a launch that was refused.
    if (!launch_started_)
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *launch_started_)
        .count();
}

void ServerManager::ClearRetryFlags()
{
    // Each feature has two flags: one makes the launch leave it out, the other records that its
    // single retry is used up.
    retry_without_mtp_ = mtp_retry_done_ = retry_without_jinja_ = jinja_retry_done_ = false;
}

// A launch that became ready ends the retry cycle, so the next one begins with both features
// allowed again.
void ServerManager::NotifyServerReady() { ClearRetryFlags(); }
void ServerManager::ResetStartupRetryState() { ClearRetryFlags(); }

ServerManager::Backend ServerManager::DetectBackend() { return Backend::kDefault; }

std::string ServerManager::ResourcesDir()
{
    // A variable that is set but empty counts as unset; otherwise the program would be looked for
    // in the root folder.
    if (const char* env = std::getenv("VANTORELL_RESOURCES_DIR"); env && *env)
        return env;
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    return (exe.GetPath() + "/resources").utf8_string();
}

std::string ServerManager::FindServerBinary(Backend)
{
    const std::string bundled = ResourcesDir() + "/llama-server";
    // A bundled file without execute permission is passed over, and PATH gets its turn.
    if (IsExecutableFile(bundled))
        return bundled;
    return vt_process::FindExecutable("llama-server");
}

LocalPortOwner ServerManager::PortOwner(int port) const
{
    return ProbeLocalPort(port, timings_.portProbeTimeoutMs);
}

// The result is false in all cases, so StartServer can post and leave in one statement. The
// generation lets the receiver match the error to its launch.
bool ServerManager::PostStartError(uint32_t generation, const std::string& message)
{
    auto* event = new vt::WorkerEvent(wxEVT_SERVER_ERROR, 0);
    event->SetExtraLong(static_cast<long>(generation));
    event->SetString(wxString::FromUTF8(message));
    vantorell_ui_event_post::QueueIfAlive(event_sink_, sink_alive_, event);
    return false;
}

bool ServerManager::StartServer(const std::string& modelPath, const ServerConfig& config)
{
    // The flags survive only when a retry is under way for the same model and settings. A launch
    // of something else clears them and starts with both features allowed.
    const bool retrying = (retry_without_mtp_ && mtp_retry_done_) || (retry_without_jinja_ && jinja_retry_done_);
    if (!(retrying && modelPath == requested_model_path_ && config == requested_config_))
        ClearRetryFlags();

    // Taken before the tests below, so a refusal carries its own number and late events of the
    // previous launch carry an older one.
    const uint32_t generation = AdvanceLaunchGeneration();
    launch_started_ = std::chrono::steady_clock::now();

    // While our own child runs, the pid file names that child, so the search for a leftover server
    // is made only without one.
    if (!child_ || child_->Exited())
        RecoverStaleServer(PidFilePath(), *process_info_, timings_, logger_);
    // Our own running child would answer the probe and look like a foreign server. It is stopped
    // below, so the port counts as free here.
    const LocalPortOwner owner = child_ && !child_->Exited() ? LocalPortOwner::kFree : PortOwner(config.port);
    if (owner == LocalPortOwner::kLlamaServer) {
        server_log::Error(logger_, "StartServer refused: foreign server detected on port " + std::to_string(config.port));
        return PostStartError(generation, "Another Vantorell instance is already running a local server on port " +
                                              std::to_string(config.port) +
                                              ".\n\nClose the other Vantorell window (or use remote endpoints in "
                                              "this one) and try again.");
    }
    if (owner == LocalPortOwner::kOtherProgram) {
        server_log::Error(logger_, "StartServer refused: port " + std::to_string(config.port) +
                                       " is used by another program");
        return PostStartError(generation, "Port " + std::to_string(config.port) +
                                              " is used by another program, so the local server cannot start "
                                              "there.\n\nClose that program, or give the local server another "
                                              "port, and try again.");
    }

    // Does not advance the generation: the number taken above must stay current for the events of
    // this launch, and its start time must survive.
    StopServerInternal(false);
    // Kept for a retry. The stop above also cleared the launch_uses_ flags, so a failure before
    // the spawn, such as a missing model file, does not lead to a relaunch.
    requested_model_path_ = modelPath;
    requested_config_ = config;
    const bool jinjaOff = retry_without_jinja_;

    const std::string serverPath = FindServerBinary(DetectBackend());
    if (serverPath.empty()) {
        server_log::Error(logger_, "llama-server binary not found in any search path");
        return PostStartError(generation, NotFoundMessage());
    }
    if (!FileExists(modelPath)) {
        server_log::Error(logger_, "GGUF model not found: " + modelPath);
        return PostStartError(generation, "Model file not found:\n" + modelPath);
    }
    server_log::Info(logger_, "Starting llama-server: backend=default model=" + modelPath + " port=" +
                              std::to_string(config.port) + " generation=" + std::to_string(generation) +
                              " jinja=" + (jinjaOff ? "off" : "on"));

    const ServerCommandLine command = BuildServerCommandLine(
        {serverPath, modelPath, config, jinjaOff, retry_without_mtp_, GetKvSlotCacheDir()}, logger_);
    server_log::Info(logger_, "Command: " + command.text);

    // Has to come before the log file is opened, which needs its folder.
    EnsureDataDirs();
    // A log file that cannot be written (a read-only home) costs the server's output, not the
    // server: it runs without it, and the log says so once.
    std::string logPath = GetLogsDir() + "/server.log";
    // Only tests that the file can be written. It is closed at once and not truncated; the child
    // gets the path, not this descriptor.
    if (const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) {
        ::close(fd);
    } else {
        if (!unwritable_log_said_)
            server_log::Warn(logger_, "The local server's log file " + server_log::Quoted(logPath) +
                                          " cannot be written (" + std::strerror(errno) +
                                          "): the server runs without it, and its start-up errors are shown "
                                          "without the server's own lines.");
        unwritable_log_said_ = true;
        // The empty path goes to both the spawn and the readiness thread, whose messages then do
        // not point to a log.
        logPath.clear();
    }
    if (command.refused)
        return PostStartError(generation, "Cannot start llama-server: a model or program path contains a "
                                          "double-quote character. Rename the file and try again.");

    vt_process::SpawnOptions options;
    options.argv = command.argv;
    options.cwd = wxFileName(wxString::FromUTF8(serverPath)).GetPath().utf8_string();
    options.logFile = logPath;
    options.endWithParent = true;
    int error = 0;
    std::shared_ptr<vt_process::Child> child = vt_process::Spawn(options, error);
    if (!child) {
        const std::string reason = std::strerror(error);
        server_log::Error(logger_, "posix_spawn failed for llama-server: " + reason);
        return PostStartError(generation, "Failed to start llama-server (" + reason + ")");
    }

    child_ = child;
    {
        // Two lines, the process number and the program path. RecoverStaleServer is given this
        // file at the next start, in case this run leaves a server behind.
        std::ofstream pid(PidFilePath(), std::ios::trunc);
        pid << child->Pid() << "\n" << serverPath << "\n";
    }
    // Must be set before GetBaseUrl is called for the readiness thread, or that thread would poll
    // the previous port.
    port_ = config.port;
    {
        // Opens the queue for this launch. Nothing is primed in a new process, so the remembered
        // key must go, and the raised epoch sets older prewarm work apart.
        std::lock_guard<std::mutex> lock(slot_queue_->mutex);
        slot_queue_->live_generation = generation;
        ++slot_queue_->supersede_epoch;
        slot_queue_->primed_key.clear();
    }
    model_path_ = modelPath;
    // The new server's slot holds no conversation yet, so no owner may be carried over from the
    // previous one.
    slot_owner_file_.clear();
    slot_owner_stamped_ = false;
    mmproj_path_ = command.mmprojPath;
    // Records what this launch really uses; the retry code drops a feature only if it was on.
    launch_uses_mtp_ = command.usesMtp;
    launch_uses_jinja_ = !jinjaOff;
    server_path_ = serverPath;
    server_log::Info(logger_, "llama-server started, PID=" + std::to_string(child->Pid()) +
                              " generation=" + std::to_string(generation));

    // New objects for each launch: the previous readiness thread may still be running, and
    // clearing its flag for reuse would bring it back to life.
    health_cancel_ = std::make_shared<std::atomic<bool>>(false);
    served_context_ = std::make_shared<std::atomic<int32_t>>(0);
    auto* thread = new ServerHealthThread(event_sink_, GetBaseUrl(), health_cancel_, sink_alive_, child, logPath,
                                          generation, timings_, logger_, served_context_);
    std::string detail;
    // Once Run succeeds, the detached thread deletes itself, so the pointer must not be used after
    // that. The two failure branches are the only places that delete it.
    if (const wxThreadError created = thread->Create(); created != wxTHREAD_NO_ERROR) {
        delete thread;  // a detached thread that never ran is deleted by its creator
        detail = "wxThread::Create failed with code " + std::to_string(static_cast<int>(created));
    } else if (const wxThreadError ran = thread->Run(); ran != wxTHREAD_NO_ERROR) {
        delete thread;
        detail = "wxThread::Run failed with code " + std::to_string(static_cast<int>(ran));
    }
    if (detail.empty())
        return true;
    server_log::Error(logger_, "Failed to start health-check thread: " + detail);
    // Without the thread no ready event would come, so the child is stopped. The generation stays,
    // and the error below still belongs to the current launch.
    StopServerInternal(false);
    return PostStartError(generation, "Failed to start llama-server readiness monitor.\n\nThe server was stopped so "
                                      "Vantorell does not stay stuck loading.\n\nDetails: " + detail);
}

void ServerManager::StopServer()
{
    // Advancing gives events already queued by the stopped launch an outdated number.
    StopServerInternal(true);
    ClearRetryFlags();
}

void ServerManager::StopServerInternal(bool advance)
{
    if (advance) {
        AdvanceLaunchGeneration();
        launch_started_.reset();
    }
    // Must precede KillProcess: with the flag still false, the readiness thread would report our
    // own stop as a crash. The reset drops just this reference; the thread keeps its own.
    if (health_cancel_) {
        health_cancel_->store(true);
        health_cancel_.reset();
    }
    // Ends slot requests before their server goes away. The queue is not marked stopped, so the
    // next launch can use it.
    if (slot_queue_ && AbandonSlotQueue(*slot_queue_, false))
        server_log::Info(logger_, "kvslot: queue abandoned (server stopping)");
    KillProcess();
    served_context_.reset();
    model_path_.clear();
    mmproj_path_.clear();
    launch_uses_mtp_ = false;
    launch_uses_jinja_ = false;
    server_path_.clear();
    slot_owner_file_.clear();
    slot_owner_stamped_ = false;
}

void ServerManager::KillProcess()
{
    if (!child_)
        return;
    const int pid = child_->Pid();
    server_log::Info(logger_, "Stopping llama-server PID=" + std::to_string(pid));
    // Blocks the caller while the child shuts down, with a grace period of 10 seconds by default
    // before it is killed.
    if (!child_->Terminate(timings_.killGraceMs))
        server_log::Error(logger_, "llama-server PID=" + std::to_string(pid) + " still appears to be running after SIGKILL");
    // A child that had already ended passes through here too, which clears its pid file.
    child_.reset();
    RemoveServerPidFile();
}

bool ServerManager::RelaunchForRetry(const char* failureLog)
{
    // Copies, because StartServer takes references and assigns these same members while it still
    // uses its arguments.
    const std::string model = requested_model_path_;
    const ServerConfig config = requested_config_;
    if (!StartServer(model, config))
        server_log::Error(logger_, failureLog);
    // True even when the relaunch failed at once: that failure has posted its own error event, and
    // the caller should wait for it instead of showing the old error.
    return true;
}

bool ServerManager::MaybeRetryAfterStartupFailure(const std::string& errorText)
{
    if (!requested_model_path_.empty()) {
        const std::string lower = vt_ascii::Lower(errorText);
        // Each feature gets one retry, so a request is launched three times at most: with both,
        // without MTP after an MTP error, then without Jinja as well after a template error.
        if (launch_uses_mtp_ && !retry_without_mtp_ && !mtp_retry_done_ && startup_failure::LooksLikeMtpFailure(lower)) {
            server_log::Warn(logger_, "mtp: startup failed with an MTP-related error; retrying normally without MTP. "
                                      "Original error: " + errorText);
            // Both are set before the relaunch, because StartServer would otherwise see no retry
            // under way and clear the flags.
            retry_without_mtp_ = mtp_retry_done_ = true;
            return RelaunchForRetry("mtp: synchronous retry without MTP also failed; awaiting the retry error event.");
        }
        if (!jinja_retry_done_ && !retry_without_jinja_ && launch_uses_jinja_) {
            if (startup_failure::LooksLikeTemplateFailure(lower)) {
                server_log::Warn(logger_, "Server failed to start with a Jinja/template error; retrying without --jinja. "
                                          "Original error: " + errorText);
                retry_without_jinja_ = jinja_retry_done_ = true;
                return RelaunchForRetry("Synchronous retry without --jinja also failed; awaiting the retry error event.");
            }
            // Goes on to the clearing below: an unrelated error would probably come back without
            // Jinja too, so the original is left to the caller.
            server_log::Warn(logger_, "Server startup failed while --jinja was enabled, but the error does not look "
                                      "Jinja/template-related; not retrying without --jinja. Error: " + errorText);
        }
    }
    // Giving up ends the cycle, so the next launch of the same model tries both features again.
    ClearRetryFlags();
    return false;
}
