#include "tools/shell_web/cmd_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <Poco/Logger.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "app/base/ascii_case.h"
#include "app/base/user_folders.h"
#include "app/base/utf8_scrub.h"
#include "app/base/vt_process.h"
#include "conversation/chat_folders.h"
#include "tools/core/child_environment.h"
#include "tools/shell_web/output_saver.h"
#include "tools/shell_web/progress_fold.h"
#include "tools/shell_web/shell_run_files.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"
#include "tools/shell_web/shell_sandbox_spare.h"
#include "tools/shell_web/workspace_delta.h"
#include "tools/shell_web/workspace_watch.h"

extern char** environ;

namespace {

constexpr size_t kLiveLineBytes = 512;
constexpr size_t kMaxAnnouncedCards = 12;

bool IsBlankText(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void AppendLine(std::string& text, std::string_view line)
{
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += line;
    text += '\n';
}

std::string TimeoutNote(uint64_t timeout_ms, bool silent)
{
    std::string note = "[timed out after " + std::to_string(timeout_ms / 1000) + "s";
    if (silent)
        note += " with no output";
    note += "; Vantorell killed the process group. Likely causes: (1) it was waiting for input this tool cannot "
            "see or answer (stdin is /dev/null): a prompt such as y/n, a password, sudo, or a pager. Run it "
            "non-interactively (-y, --batch, --no-pager) and do not rerun the same command unchanged. (2) it did "
            "far more work than intended";
    note += silent ? ": if it scans directories, exclude build folders such as .git, build, node_modules and "
                     "__pycache__"
                   : "; the last output above shows where it stopped";
    note += ".]";
    return note;
}

// The absolute, dot-free path an announcement names; empty when it cannot be resolved.
std::string ResolveAnnounced(const std::string& raw, const std::string& cwd, const std::string& project_root)
{
    wxFileName name(wxString::FromUTF8(raw));
    if (!name.IsAbsolute()) {
        const std::string& base = !project_root.empty() ? project_root : cwd;
        if (base.empty())
            return {};
        if (!name.Normalize(wxPATH_NORM_TILDE | wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE, wxString::FromUTF8(base)))
            return {};
    }
    name.Normalize(wxPATH_NORM_DOTS);
    return name.GetFullPath().utf8_string();
}

}  // namespace

LiveLineReporter::LiveLineReporter(std::function<double()> now, std::function<void(const std::string&)> post)
    : now_(std::move(now)), post_(std::move(post))
{
}

// Only the last line with text that ends in a piece matters, so a piece is read backwards from
// its last line end and the lines before that one are never looked at: the cost per piece is
// its last lines, not its size.
void LiveLineReporter::Feed(const char* data, size_t length)
{
    const auto is_end = [](char c) { return c == '\r' || c == '\n'; };
    size_t tail = length;  // just past the last line end of the piece
    while (tail > 0 && !is_end(data[tail - 1]))
        --tail;
    if (tail > 0) {
        size_t stop = tail - 1;
        for (;;) {
            size_t begin = stop;
            while (begin > 0 && !is_end(data[begin - 1]))
                --begin;
            // The first line of the piece continues the partial line of earlier pieces.
            if (TakeEndedLine(begin == 0, data + begin, stop - begin) || begin == 0)
                break;
            stop = begin - 1;
        }
        partial_.clear();
    }
    partial_.append(data + tail, std::min(length - tail, kLiveLineBytes - std::min(kLiveLineBytes, partial_.size())));
    if (!waiting_)
        return;
    const double now = now_();
    if (now < next_post_)
        return;
    waiting_ = false;
    next_post_ = now + 0.5;
    // The toolkit turns ill-formed UTF-8 into an empty text: a character cut at the 512-byte
    // limit is dropped, and stray bytes become U+FFFD.
    std::string line = last_;
    line.resize(vt_utf8::CompletePrefix(line));
    post_(vt_utf8::Scrub(line));
}

bool LiveLineReporter::TakeEndedLine(bool continues_partial, const char* data, size_t length)
{
    // Like the line shown: its first 512 bytes, without trailing blanks.
    std::string_view head = continues_partial ? std::string_view(partial_) : std::string_view();
    const size_t room = kLiveLineBytes - std::min(kLiveLineBytes, head.size());
    std::string_view rest(data, std::min(length, room));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    if (rest.empty())
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
            head.remove_suffix(1);
    if (head.empty() && rest.empty())
        return false;
    last_.assign(head).append(rest);
    waiting_ = true;
    return true;
}

std::vector<std::string> ShellEnvironment(const char* inherited_path, const char* inherited_lang)
{
    std::vector<std::string> env;
    env.push_back("PATH=" + shell_run_files::ChildSearchPath(inherited_path));
    env.push_back("PAGER=cat");
    env.push_back("GIT_PAGER=cat");
    env.push_back("TERM=dumb");
    env.push_back("NO_COLOR=1");
    if (!inherited_lang)
        env.push_back("LANG=C.UTF-8");
    return env;
}

void CollectAnnouncedFiles(CmdResult& result, const std::string& cwd, const std::string& project_root)
{
    const std::string chatFolder = chat_folders::ChatFolderFromWorkspaceCwd(cwd);
    // The kept lines are written back into the same text: what is kept never outgrows what has
    // been read, so up to 4 MiB of output needs no second buffer.
    std::string& all = result.stdout;
    size_t kept = 0;
    bool first = true;
    size_t added = 0;
    for (size_t at = 0; at < all.size();) {
        // The lines of SplitLinesLocal, without copying them.
        const size_t nl = all.find('\n', at);
        const size_t stop = nl == std::string::npos ? all.size() : nl;
        std::string_view line(all.data() + at, stop - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = stop + 1;
        const size_t lead = line.find_first_not_of(" \t");
        const std::string_view body = lead == std::string_view::npos ? std::string_view() : line.substr(lead);
        bool accepted = false;
        if (body.size() > 13 && vt_ascii::StartsWithNoCase(body, "artifact_file:") && added < kMaxAnnouncedCards) {
            std::string_view raw = body.substr(14);
            const char* strip = " \t\r\n`\"'";
            const size_t b = raw.find_first_not_of(strip);
            raw = b == std::string_view::npos ? std::string_view() : raw.substr(b, raw.find_last_not_of(strip) - b + 1);
            const std::string path = raw.empty() ? std::string() : ResolveAnnounced(std::string(raw), cwd, project_root);
            struct stat st;
            if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                && (IsPathUnderRootLocal(path, cwd) || IsPathUnderRootLocal(path, chatFolder)
                    || IsPathUnderRootLocal(path, project_root))) {
                accepted = true;
                if (!PresentedFileAlreadyAddedLocal(result, path)) {
                    PresentedFile card;
                    card.display_name = BaseNameLocal(path);
                    card.language = LanguageForCreatedFileLocal(path);
                    card.disk_path = path;
                    card.size_bytes = static_cast<uint64_t>(st.st_size);
                    result.presented_files.push_back(std::move(card));
                    ++added;
                }
            }
        }
        if (accepted)
            continue;
        // Every line read so far ended in a line feed, so the break goes where one was read.
        if (!first)
            all[kept++] = '\n';
        if (all.data() + kept != line.data())
            std::memmove(all.data() + kept, line.data(), line.size());
        kept += line.size();
        first = false;
    }
    all.resize(kept);
}

void FinishCapturedOutput(const ShellRunRequest& request, vt_process::Result&& run, CmdResult& result)
{
    result.stdout = std::move(run.out);
    result.stderr = std::move(run.err);
    result.exit_code = run.exitCode;
    result.timed_out = run.timedOut;
    result.cancelled = run.cancelled;
    if (run.truncated) {
        result.truncated = true;
        result.stdout_truncated = result.stdout.size() >= kShellCaptureCap;
        result.stderr_truncated = result.stderr.size() >= kShellCaptureCap;
    }
    if (result.stdout_truncated)
        result.stdout.resize(vt_utf8::CompletePrefix(result.stdout));
    if (result.stderr_truncated)
        result.stderr.resize(vt_utf8::CompletePrefix(result.stderr));

    vt_progressfold::CollapseCarriageReturns(result.stdout);
    vt_progressfold::CollapseCarriageReturns(result.stderr);
    vt_progressfold::UnwrapNativeCommandErrors(result.stderr);
    vt_progressfold::UnwrapNativeCommandErrors(result.stdout);
    vt_progressfold::FoldProgressOnlyStderr(result.stdout, result.stderr);

    result.background_stopped = run.groupKilled;
    if (result.background_stopped)
        AppendLine(result.stderr, "[background process stopped] zsh exited, but processes it started were still "
                                  "running. Vantorell stopped them: this tool is foreground-only. This warning alone "
                                  "does not mean the command failed; check its exit code, output and expected files.");
    if (result.cancelled && result.stderr.empty())
        result.stderr = "[cancelled by user]\n";
    else if (result.timed_out)
        AppendLine(result.stderr,
                   TimeoutNote(request.timeout_ms, IsBlankText(result.stdout) && IsBlankText(result.stderr)));

    if (result.exit_code == 0 && !result.timed_out && !result.cancelled && !result.stdout.empty())
        CollectAnnouncedFiles(result, request.cwd, request.project_root);

    if (!StreamFitsInline(result.stdout) || !StreamFitsInline(result.stderr)) {
        const std::string stem = SafeOutputStemLocal(request.command, "shell_output");
        ExternalizeOneStreamLocal(result, result.stdout, request.cwd, stem, "stdout", result.stdout_truncated);
        ExternalizeOneStreamLocal(result, result.stderr, request.cwd, stem, "stderr", result.stderr_truncated);
    }
}

void RunOnePosix(const ShellRunRequest& request, CmdResult& result)
{
    vt_process::Options options;
    options.argv = {"/bin/zsh", "-f", "-c", request.command};
    options.cwd = request.cwd.empty() ? VtHomeDir() : request.cwd;
    options.env = ShellEnvironment(std::getenv("PATH"), std::getenv("LANG"));
    options.unsetEnv = child_environment::NamesToScrub(environ);
    const std::vector<std::string> roots = ShellSandboxRoots(request.cwd, request.project_root, request.granted_roots);
    bool sandboxed = request.sandbox == ShellSandbox::kAlways;
    if (request.sandbox == ShellSandbox::kByPolicy) {
        // Not asking for review means the command ran (or would run) without the user's approval.
        const PolicyDecision verdict = EvaluatePowerShellCommand(request.command, roots);
        sandboxed = !verdict.needs_review;
    }
    const std::string bwrap = sandboxed ? shell_sandbox::BwrapPath() : std::string();
    if (sandboxed && (bwrap.empty() || !shell_sandbox::Available())) {
        result.stderr = "The command was not run: " + std::string(kNoSandbox) + ".";
        result.exit_code = -1;
        return;
    }
    std::optional<shell_sandbox::SocketFilterFile> filter;
    shell_sandbox::View view;
    options.timeoutMs = request.timeout_ms;
    options.cancel = request.cancel;
    options.maxOutputBytes = kShellCaptureCap;
    if (request.on_output)
        options.onOutput = [&](const char* data, size_t length, int) { request.on_output(data, length); };

    // A sandboxed command cannot write to the working folder: only a command run outside is
    // watched. When no watch can be set, two full scans are compared.
    const bool scan = !request.cwd.empty() && !sandboxed;
    std::shared_ptr<workspace_delta::FolderWatch> watch = request.watch;
    if (scan && !watch)
        watch = std::make_shared<workspace_delta::FolderWatch>();
    const bool watching = scan && watch->Begin(request.cwd);
    workspace_delta::Snapshot before;
    if (scan && !watching)
        before = workspace_delta::Take(request.cwd);

    // A sandbox that could not be set up ran nothing: most often a file the view covers went away
    // between the view and the start (another program's short-lived file), so a fresh view is
    // tried before the command is reported as not run. A sandboxed command writes nowhere that
    // lasts, so even a command that only looked like a failed set-up is harmless to run again.
    constexpr int kSandboxAttempts = 3;
    const std::vector<std::string> command_argv = options.argv;
    const std::vector<std::string> stub_argv = shell_sandbox::HandedCommandArgv();
    std::vector<std::string> handed_argv;
    vt_process::Result run;
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<vt_process::StartedRun> spare;
        if (sandboxed) {
            std::string error;
            view = {};
            if (!shell_sandbox::BuildView(roots, view, error)) {
                result.stderr = "The command was not run: " + error + ".";
                result.exit_code = -1;
                return;
            }
            // Handed to the chat's spare when one waits with this very start; else started with
            // the command itself.
            handed_argv = shell_sandbox::WrapArgv(bwrap, options.cwd, view, stub_argv);
            options.argv = handed_argv;
            options.stdinText = shell_sandbox::HandedCommandInput(request.command);
            if (request.spare && attempt == 1)
                spare = request.spare->Take(options);
            if (!spare) {
                options.argv.resize(options.argv.size() - stub_argv.size());
                options.argv.insert(options.argv.end(), command_argv.begin(), command_argv.end());
                options.stdinText.clear();
                filter.emplace();  // bubblewrap reads the filter through: each start gets its own
                if (filter->Fd() < 0) {
                    result.stderr = "The command was not run: " + std::string(kNoSandbox) + ".";
                    result.exit_code = -1;
                    return;
                }
                options.passAsFd3 = filter->Fd();
            }
        }
        run = spare ? spare->Finish(options) : vt_process::Run(options);
        if (!run.started) {
            result.stderr = "Could not start " + options.argv.front() + ": " + std::string(std::strerror(run.error));
            result.exit_code = -1;
            return;
        }
        if (!sandboxed || !shell_sandbox::SetupFailed(run.exitCode, run.out, run.err))
            break;
        Poco::Logger& log = Poco::Logger::get("Vantorell");
        if (log.warning())
            log.warning("Shell sandbox: " + run.err);
        if (attempt == kSandboxAttempts) {
            result.stderr = "The command was not run: " + std::string(shell_sandbox::kSetupFailed) + ".";
            result.exit_code = -1;
            return;
        }
    }
    // The chat's folders are shown live: what came into them while the command ran and is kept
    // from the model may be in what it printed.
    if (sandboxed && shell_sandbox::HidesMoreNow(roots, view)) {
        result.stderr = "The command's output was withheld: " + std::string(shell_sandbox::kChangedWhileRunning) + ".";
        result.exit_code = -1;
        return;
    }
    // The chat's next command most likely starts as this one did.
    if (sandboxed && request.spare) {
        vt_process::Options next;
        next.argv = std::move(handed_argv);
        next.cwd = options.cwd;
        next.env = std::move(options.env);
        next.unsetEnv = std::move(options.unsetEnv);
        request.spare->Prepare(std::move(next));
    }
    // Cards of created files come before announced and saved ones.
    std::string manifest;
    if (scan) {
        workspace_delta::Changes changes;
        int cap = workspace_delta::kWatchCap;
        if (watching) {
            changes = watch->Collect();
        } else {
            changes.after = workspace_delta::Take(request.cwd);
            changes.delta = workspace_delta::Diff(before, changes.after);
            cap = workspace_delta::kScanCap;
        }
        workspace_delta::AddCreatedFileCards(changes.delta, changes.after, result);
        manifest = workspace_delta::FormatManifest(changes.delta, changes.after, request.cwd, cap);
    }
    FinishCapturedOutput(request, std::move(run), result);

    if (!manifest.empty()) {
        if (!result.stdout.empty())
            AppendLine(result.stdout, "");
        result.stdout += manifest;
    }
}
