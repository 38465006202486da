/*
 * Turns the model's argument text into a new .py file in the project's Workflows folder or the
 * conversation's Scripts folder. Name and content are checked first, without touching the disk;
 * then a second thread checks the syntax while the calling thread writes the bytes to a staged
 * file beside the final place. The two meet just before promotion: a failed check discards the
 * staged file, a pass lets it be renamed to the first free name. A name taken in the meantime
 * sends the loop on to the next numbered one. One Creation object carries the start time and the
 * result through a single call.
 */
#include "tools/handlers/python_script_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/path_safety.h"
#include "app/base/vt_sha256.h"
#include "conversation/tool_staged_write.h"
#include "projects/project_manager.h"
#include "server/server_manager.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"
#include "tools/files/python_syntax.h"
#include "tools/files/tool_results.h"
#include "tools/python/python_arg_policy.h"
#include "app/base/path_text.h"

namespace tool_handlers {

namespace {

// Bounds the search for a free name: for report.py the last candidate is report_1000.py.
constexpr int kNameAttempts = 1000;

std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

// Writes all of `content`, retrying after interruptions; a write of zero bytes is an I/O error.
bool WriteAll(int fd, std::string_view content, int& error)
{
    // A short write is normal: with 100 bytes left and 60 taken, the view shrinks to the remaining
    // 40 and the loop goes round again. Empty content succeeds without a write.
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return leaves errno unset, so EIO stands in for it; otherwise the message
            // would show some earlier call's error.
            error = n == 0 ? EIO : errno;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Good for one Run: the result is moved out on return, by Refuse as well as by success, so a
// second call would start from a moved-from result.
class Creation {
public:
    Creation() : start_(ToolClock::now()) {}

    PythonCreateScriptResult Refuse(const std::string& chip, std::string error)
    {
        result_.chips = {chip, VtElapsedChip(start_)};
        result_.error = std::move(error);
        return std::move(result_);
    }

    PythonCreateScriptResult Run(const std::string& args, const std::string& cwd, const std::string& project_root,
                                 const PythonSyntaxCheck& check);

private:
    ToolClock::time_point start_;
    PythonCreateScriptResult result_;
};

PythonCreateScriptResult Creation::Run(const std::string& args, const std::string& cwd,
                                       const std::string& project_root, const PythonSyntaxCheck& check)
{
    // Without a line feed the whole text is taken as the name. Trimming also removes the carriage
    // return that a CRLF line end leaves behind.
    const size_t lf = args.find('\n');
    std::string name = TrimAsciiWhitespace(lf == std::string::npos ? args : args.substr(0, lf));
    const std::string content = tool_approval::CreatedScriptContent(args);

    if (name.empty())
        return Refuse("blocked", "python_create_script requires a filename on the first line of args.");
    // The colon is refused along with both slashes, so drive-style names do not get through
    // either.
    if (name.find_first_of("/\\:") != std::string::npos)
        return Refuse("blocked",
                      "python_create_script accepts a filename only, not a path. Scripts are saved in the conversation "
                      "Scripts folder \xE2\x80\x94 or, in a project chat, directly in the active project's Workflows "
                      "folder \xE2\x80\x94 and are runnable from there by bare filename with python_run_script.");
    // Decided by the last dot: "report" becomes "report.py", "report.txt" is refused, and
    // "Report.PY" passes with its case kept.
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        name += ".py";
    else if (vt_ascii::Lower(std::string_view(name).substr(dot)) != ".py")
        return Refuse("blocked", "python_create_script only creates .py files.");
    // The cleaned name is only suggested, not used: saving under a silently changed name would
    // leave the model asking for a script that does not exist. This must follow the step that adds
    // .py, so that the full name is judged.
    const std::string sanitised = path_safety::SanitizeFilename(name, "");
    if (sanitised.empty() || sanitised != name)
        return Refuse("blocked", "Unsafe Python script filename '" + name + "'. Try '" +
                                     (sanitised.empty() ? std::string("script.py") : sanitised) + "'.");
    if (python_arg_policy::IsReservedBuiltInPythonHelperName(name))
        return Refuse("blocked", "Reserved Python helper filename: " + name +
                                     ". Choose a project-specific name such as custom_" + name +
                                     " so user-created scripts never collide with Vantorell built-in helpers.");

    if (content.empty())
        return Refuse("failed", "python_create_script requires script content after the filename line. It creates a "
                                "reviewable .py file but does not run it.");
    // Counted in bytes, not characters; content of exactly the limit passes.
    if (content.size() > kPythonScriptLimit)
        return Refuse("too large", "Python script content exceeds cap: " + VtHumanBytes(content.size(), kToolByteStyle) +
                                       " (max " + VtHumanBytes(kPythonScriptLimit, kToolByteStyle) + ").");

    const bool project = !project_root.empty();
    const std::string folder =
        project ? ProjectManager::ProjectWorkflowsPath(project_root) : ServerManager::ConversationScriptsDirForCwd(cwd);
    if (folder.empty())
        return Refuse("failed", project ? "Could not resolve the active project Workflows folder."
                                        : "Could not resolve the conversation Scripts folder.");
    // The error code is not looked at here: if the folder could not be made, opening it below
    // fails and reports the reason.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    // Splits for numbering: "report.py" gives "report" and ".py", so the second candidate is
    // "report_2.py". The name holds a dot by now, since one was added if missing. A name of only
    // an extension has an empty stem, and its numbered candidates start with "script".
    const size_t name_dot = name.find_last_of('.');
    std::string stem = name.substr(0, name_dot);
    const std::string extension = name.substr(name_dot);
    if (stem.empty())
        stem = "script";

    // Held open for the whole loop, so the existence test, the staging and the rename refer to one
    // directory even if its path is moved or replaced meanwhile.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return Refuse("failed", "Could not create temp Python script: " + vt_path::Join(folder, name) + " (" +
                                    ErrorText(errno) + ")");
    struct FolderCloser {
        int fd;
        ~FolderCloser() { ::close(fd); }
    } closer{folder_fd};

    // The one syntax check compiles the content while it is written and flushed; a staged file
    // is promoted only after a pass. Declared after everything it reads, so that leaving early
    // waits for it before those go away.
    std::string check_message;
    std::future<bool> checking = std::async(std::launch::async, [&] {
        // Messages name the requested file, even when the script ends up saved under a numbered
        // name.
        return check(content, vt_path::Join(folder, name), check_message);
    });
    // A future can be read only once, while the loop may come back after a collision; the verdict
    // is kept here for later attempts.
    std::optional<bool> passed;

    std::string remembered;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = attempt == 0 ? name : stem + "_" + std::to_string(attempt + 1) + extension;
        struct stat st {};
        // Not following links makes a dangling symlink count as taken. This only skips names
        // early; another process may still take the name afterwards, which the rename below
        // detects.
        if (::fstatat(folder_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        tool_staged_write::StagedTempFile staged = tool_staged_write::CreateStagedTempFileAt(folder_fd, folder, candidate);
        if (staged.fd < 0) {
            remembered = "Could not create temp Python script: " + staged.path + " (" + ErrorText(staged.error) + ")";
            continue;
        }
        int error = 0;
        if (!WriteAll(staged.fd, content, error) || !tool_staged_write::FlushToDisk(staged.fd, error)) {
            remembered = "Failed while writing temp Python script: " + staged.path + " (" + ErrorText(error) + ")";
            tool_staged_write::DiscardStagedTempFile(staged, folder_fd);
            continue;
        }
        // The descriptor is taken out of the record before closing, so that a later discard does
        // not find a number that is already closed and may have been reused. Close is checked
        // because some file systems report a failed write only then.
        const int fd = staged.fd;
        staged.fd = -1;
        if (::close(fd) != 0) {
            remembered = "Failed while closing temp Python script after write: " + staged.path + " (" +
                         ErrorText(errno) + ")";
            tool_staged_write::DiscardStagedTempFile(staged, folder_fd);
            continue;
        }
        // Waits for the checking thread if it is still busy. An exception thrown by the check
        // surfaces here and is turned into a result by the caller.
        if (!passed)
            passed = checking.get();
        // Ends the loop rather than trying another name, since the same content would fail under
        // each of them.
        if (!*passed) {
            tool_staged_write::DiscardStagedTempFile(staged, folder_fd);
            result_.chips = {"failed", "syntax error", VtElapsedChip(start_)};
            result_.error = "Python syntax check failed; the script was not created.\n\n" + check_message;
            return std::move(result_);
        }
        const std::string final_path = vt_path::Join(folder, candidate);
        // A name taken since the test above gives EEXIST and leads to the next candidate; other
        // errors end the creation. Either way the staged file is discarded first.
        if (!tool_staged_write::PromoteSiblingTempFileAt(folder_fd, vt_path::FileName(staged.path, vt_path::kNativeSeparator), candidate, false, error)) {
            tool_staged_write::DiscardStagedTempFile(staged, folder_fd);
            if (error == EEXIST) {
                remembered = "Collision while finalizing Python script; retrying.";
                continue;
            }
            return Refuse("failed",
                          "Could not finalize Python script atomically: " + final_path + " (" + ErrorText(error) + ")");
        }
        // Filled only after the rename succeeded, because callers take a non-empty path as the
        // sign that a script exists.
        result_.path = final_path;
        result_.final_name = candidate;
        result_.size = content.size();
        result_.line_count = static_cast<int32_t>(CountTextLines(content));
        result_.sha256 = vt_sha256::HexDigestOf(content);
        result_.chips = {"created", VtHumanBytes(result_.size, kToolByteStyle),
                         VtCount(static_cast<uint64_t>(result_.line_count), "line", "lines"), VtElapsedChip(start_)};
        result_.output =
            std::string(project ? "Created Python project workflow script at " : "Created Python script artifact at ") +
            final_path + "\n\nFinal filename: " + candidate +
            "\n\nNEXT STEP FOR THE ASSISTANT: If the user asked for a finished file, report, document, spreadsheet, "
            "chart, conversion, or transformed output, immediately call python_run_script with this exact created "
            "filename next:\n" +
            candidate +
            "\nUse the bare filename exactly as shown, NOT a path -- the carried-forward approval matches the filename "
            "only, and a path-shaped request will ask the user for another approval.\nDo not ask the user for another "
            "approval; the approval for python_create_script carries forward to one immediate run of this exact "
            "script.\n";
        return std::move(result_);
    }
    // The last recorded failure is the most telling one. Nothing is recorded when every candidate
    // name already existed, hence the separate text.
    return Refuse("failed", remembered.empty() ? "Could not find a collision-safe filename in: " + folder : remembered);
}

}  // namespace

bool DefaultPythonSyntaxCheck(const std::string& source, const std::string& path, std::string& message)
{
    const tool_python_syntax::CheckResult r = tool_python_syntax::CheckSource(source, path);
    message = r.message;
    return r.passed;
}

PythonCreateScriptResult CreatePythonScriptArtifact(const std::string& args, const std::string& cwd,
                                                    const std::string& project_root, const PythonSyntaxCheck& check)
{
    // File system, allocation and thread-start failures may throw; they become an ordinary failed
    // result here. An empty check function falls back to the default, as calling it would throw.
    try {
        return Creation().Run(args, cwd, project_root, check ? check : PythonSyntaxCheck(DefaultPythonSyntaxCheck));
    } catch (const std::exception& e) {
        PythonCreateScriptResult r;
        r.chips = {"failed"};
        r.error = std::string("Could not create the Python script: ") + e.what();
        return r;
    }
}

PythonCreateScriptResult CreatePythonScriptArtifact(const std::string& args, const std::string& cwd,
                                                    const std::string& project_root)
{
    return CreatePythonScriptArtifact(args, cwd, project_root, DefaultPythonSyntaxCheck);
}

}  // namespace tool_handlers
