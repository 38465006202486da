/*
 * Runs one Python job in a child process and turns its output into a PythonRunResult. Run times
 * the job and clears the busy flag, while RunOne goes through fixed steps: install the helper or
 * resolve the script, build the arguments, check the file to open, set up the command line and
 * environment, run, then tidy the output and attach files. The kHelpers table holds what differs
 * between the document helpers. Stored keys reach only user scripts, through
 * SelectDeclaredConnections, and AppendWithheldConnectionHint explains after a failed run which
 * were held back.
 */
#include "tools/python/python_worker.h"

#include "app/base/atomic_file.h"
#include "app/base/utf8_scrub.h"
#include "app/base/vt_process.h"
#include "server/server_manager.h"
#include "tools/core/child_environment.h"
#include "tools/core/secret_guard.h"
#include "tools/core/tool_call_guard.h"
#include "tools/core/tool_path_safety.h"
#include "tools/python/approved_script.h"
#include "tools/python/created_files.h"
#include "tools/python/declared_connections.h"
#include "tools/python/python_arg_policy.h"
#include "tools/python/python_env.h"
#include "tools/python/python_resources.h"
#include "tools/python/run_output.h"
#include "tools/python/script_resolution.h"
#include "tools/shell_web/progress_fold.h"
#include "app/base/path_text.h"
#include "app/base/path_safety.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>

extern char** environ;

namespace {

// The limit itself still fits: 24576 bytes go as an argument, 24577 go through a file.
constexpr size_t kMaxDirectArgBytes = 24576;
constexpr const char* kHelperCommonModule = "vt_helper_common";
constexpr uint64_t kCaptureCapBytes = 4194304;
// In the child this names its own descriptor 3, which is filled through Options::passAsFd3.
constexpr const char* kHelperInputPath = "/dev/fd/3";

// One row per helper. The kind is both the job's name and the script's file name, the lane gives
// the output folder passed as the last argument, and the card fields describe the file shown after
// a successful run. With `counted` the card also carries the file's line count.
struct HelperSpec {
    const char* kind;
    std::string (*lane)(const std::string&);  // null: no output folder
    bool command_shows_input;
    const char* card_name;  // null: no card
    const char* card_kind;
    bool counted;
};

// The size must match the rows: with fewer rows the rest would hold a null kind, which FindHelper
// cannot compare. pdf_fill_form and xlsx_create_workbook build their arguments in their own
// branches of RunOne, so a new output folder for them must be set there too.
const std::array<HelperSpec, 14> kHelpers{{
    {"python_health", nullptr, false, nullptr, "", false},
    {"csv_inspect", nullptr, true, nullptr, "", false},
    {"csv_report", DocumentsDirForCwd, true, "csv_report.md", "markdown", true},
    {"csv_to_xlsx", SpreadsheetsDirForCwd, true, "workbook.xlsx", "xlsx", false},
    {"xlsx_inspect", nullptr, true, nullptr, "", false},
    {"xlsx_report", DocumentsDirForCwd, true, "xlsx_report.md", "markdown", true},
    {"xlsx_create_workbook", SpreadsheetsDirForCwd, false, "workbook.xlsx", "xlsx", false},
    {"pdf_extract_text", PdfsDirForCwd, true, "pdf_extracted_text.md", "markdown", true},
    {"pdf_inspect_form", nullptr, true, nullptr, "", false},
    {"pdf_fill_form", FilledFormsDirForCwd, true, "filled.pdf", "", false},
    {"docx_extract_text", WordDirForCwd, true, "docx_extracted_text.md", "markdown", true},
    {"docx_inspect", nullptr, true, nullptr, "", false},
    {"zip_inspect", nullptr, true, nullptr, "", false},
    {"zip_extract", ExtractedDirForCwd, true, nullptr, "", false},
}};

// The pointer leads into the constant table and stays valid; null means a user script, a package
// install or an unknown kind.
const HelperSpec* FindHelper(const std::string& kind)
{
    for (const HelperSpec& h : kHelpers) {
        if (kind == h.kind)
            return &h;
    }
    return nullptr;
}

std::string WithArgument(const std::string& kind, const std::string& arg)
{
    return arg.empty() ? kind : kind + " " + arg;
}

// Removes the argument files however the job ends.
struct ArgFiles {
    // RunOne owns this object, so the files are still there while the child runs and go when
    // RunOne returns, early or not.
    std::vector<std::string> paths;
    ~ArgFiles()
    {
        for (const std::string& p : paths)
            ::unlink(p.c_str());
    }
};

// A helper's input, opened here and handed over as the child's descriptor 3.
struct InputFile {
    // Must stay open until the child has been started; RunOne keeps the object alive across
    // vt_process::Run.
    int fd = -1;
    ~InputFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Opens `absolute` (asked for as `name`) for reading; a text for the model when it is no
    // regular file or what the kernel opened is a credential store.
    std::string Open(const std::string& absolute, const std::string& name, const std::vector<std::string>& reached)
    {
        // O_NONBLOCK keeps the open from hanging on a pipe without a writer, O_NOCTTY from taking
        // a terminal as the controlling one, and O_CLOEXEC keeps the descriptor out of other
        // children.
        fd = ::open(absolute.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return "Error: cannot read " + name + ": " + std::strerror(errno);
        struct stat st {};
        // This and the following checks look at the open descriptor, not the path, so they hold
        // for the very file the child will read.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return "Error: cannot read " + name + ": not a regular file (folder, pipe, socket or device).";
        if (const std::string reason = DetectSecretStoreOpenFile(fd); !reason.empty())
            return BlockedCallMessage(reason);
        // A file with other names is refused by theirs too.
        OtherNames names(reached);
        if (const std::string reason = names.ReasonForOpenFile(*SecretStorePaths::Current(), fd, st); !reason.empty())
            return BlockedCallMessage(reason);
        // An empty text is success, with `fd` left open for the child.
        return {};
    }
};

// Finds a flag and its value written on one line: "--out file.txt" is returned, while
// "--out=file.txt" and a lone "-" are not.
std::string FirstSpacedFlag(const std::vector<std::string>& tokens)
{
    for (const std::string& t : tokens) {
        if (t.size() >= 2 && t[0] == '-' && t.find_first_of(" \t") != std::string::npos)
            return t;
    }
    return {};
}

}  // namespace

bool IsBuiltInPythonHelperKind(const std::string& kind) { return FindHelper(kind) != nullptr; }
std::string DocumentsDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "Documents"); }
std::string SpreadsheetsDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "Spreadsheets"); }
std::string PdfsDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "PDFs"); }
std::string FilledFormsDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "Filled Forms"); }
std::string WordDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "Word"); }
std::string ExtractedDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "Extracted"); }

// Writes `text` to a new file in the Args folder. On success the caller must remove the file; on
// failure `path` is empty and a partly written file is already gone.
bool WriteUtf8ArgTempFile(const std::string& stem, const std::string& text, std::string& path, std::string& error)
{
    path.clear();
    const std::string folder = vt_path::Join(BuiltInHelperScriptsDir(), "Args");
    {
        // Silences the toolkit's own message about a folder that cannot be made; the failure shows
        // when the file is created in it.
        wxLogNull quiet;
        wxFileName::Mkdir(wxString::FromUTF8(folder), 0777, wxPATH_MKDIR_FULL);
    }
    std::string temp;
    int fd = -1;
    if (!CreateUniqueSidecarForWrite(vt_path::Join(folder, stem + ".json"), ".json", "helper-argument file", temp, fd, error))
        return false;
    const int err = vt::WriteAll(fd, text);
    ::close(fd);
    if (err != 0) {
        error = "Failed while writing helper-argument file: " + temp + ", error=" + std::strerror(err);
        ::unlink(temp.c_str());
        return false;
    }
    // Set only after the whole text was written, so the caller cannot pass on a partial file.
    path = temp;
    return true;
}

// Makes the one-line text shown for a script's arguments; the child gets the untouched tokens. The
// tokens a b and x"y become "a b" "x\"y".
std::string PythonArgumentPreview(const std::vector<std::string>& tokens)
{
    std::string joined;
    for (const std::string& token : tokens) {
        std::string t;
        for (char c : token) {
            if (c == '\r')
                continue;
            // A line feed becomes one visible mark, so the preview stays on a single line.
            if (c == '\n')
                t += "\xE2\x8F\x8E";
            else
                t += c;
        }
        // The cut comes before the quoting, so a shortened token still gets its closing quote. The
        // limit counts bytes, hence the search for a character boundary.
        if (t.size() > 80)
            t = t.substr(0, vt_utf8::CharBoundaryPrefix(t, 80)) + "\xE2\x80\xA6";
        // An empty token is shown as "" because it would otherwise vanish from the preview.
        if (t.empty() || t.find_first_of(" \t\"") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : t) {
                if (c == '"')
                    quoted += "\\\"";
                else
                    quoted += c;
            }
            t = quoted + "\"";
        }
        if (!joined.empty())
            joined += ' ';
        joined += t;
    }
    // This second limit holds for the joined text and may cut inside a quoted token.
    if (joined.size() > 240)
        joined = joined.substr(0, vt_utf8::CharBoundaryPrefix(joined, 240)) + "\xE2\x80\xA6";
    return joined;
}

PythonWorkerThread::PythonWorkerThread(PythonJob job) : job_(std::move(job)) {}

// A runner that was given no resolvers leaves the pointer null, and the default ones step in.
const PythonScriptResolvers& PythonWorkerThread::Resolvers() const
{
    return job_.resolvers ? *job_.resolvers : DefaultPythonScriptResolvers();
}

// Returns the first `cap` bytes at most. An unreadable file and an empty one both give an empty
// text, so callers cannot tell them apart.
std::string PythonWorkerThread::ReadTextCapped(const std::string& path, size_t cap)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(cap, '\0');
    in.read(text.data(), static_cast<std::streamsize>(cap));
    // A file shorter than `cap` ends the read early; gcount tells how many bytes are real, and the
    // zero filling behind them is dropped.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Picks from the snapshot the keys that the script's instruction file declares. It records the
// variables for the child, the file for a later hint and the provider names for the result.
void PythonWorkerThread::SelectDeclaredConnections(const std::string& script_path, PythonRunResult& result)
{
    // Cleared before the first return, so that each early exit means "no keys passed".
    job_.selected_env.clear();
    job_.owning_doc_path.clear();
    result.injected_keys.clear();
    if (job_.env_snapshot.empty())
        return;
    std::vector<std::string> roots{Resolvers().SkillsDir()};
    if (!job_.project_root.empty())
        roots.push_back(Resolvers().ProjectWorkflowsPath(job_.project_root));
    // Kept in the job even when the file declares nothing, since the hint after a failed run names
    // it as the place to add the declaration.
    job_.owning_doc_path = vt_skill_connections::FindOwningInstructionDoc(script_path, roots);
    if (job_.owning_doc_path.empty())
        return;
    const std::vector<std::string> declared =
        vt_skill_connections::ParseDeclaredConnections(ReadTextCapped(job_.owning_doc_path, 1048576));
    if (declared.empty())
        return;
    for (const SecretsStore::EnvInjection& key : job_.env_snapshot) {
        if (!vt_skill_connections::IsDeclared(declared, key.provider, key.envName))
            continue;
        // Each matching variable is passed, but its provider is listed once: two declared keys of
        // one provider give two variables and one entry.
        job_.selected_env.emplace_back(key.envName, key.value);
        if (std::find(result.injected_keys.begin(), result.injected_keys.end(), key.provider) == result.injected_keys.end())
            result.injected_keys.push_back(key.provider);
    }
}

// Tells, after a failed script, which stored keys it seems to use but did not get. A key counts as
// used when its variable name occurs as plain text in the first 2097152 bytes of the script or in
// either output, so a mention in a script's comment counts too.
void PythonWorkerThread::AppendWithheldConnectionHint(const std::string& script_path, PythonRunResult& result)
{
    if (job_.env_snapshot.empty())
        return;
    const std::string source = ReadTextCapped(script_path, 2097152);
    std::vector<std::string> variables;
    std::vector<std::string> connections;
    for (const SecretsStore::EnvInjection& key : job_.env_snapshot) {
        // Compared by variable name: a name already passed on behalf of one connection is not
        // reported for another.
        const bool selected = std::any_of(job_.selected_env.begin(), job_.selected_env.end(),
                                          [&](const auto& pair) { return pair.first == key.envName; });
        if (selected)
            continue;
        const bool used = source.find(key.envName) != std::string::npos ||
                          result.stdout_text.find(key.envName) != std::string::npos ||
                          result.stderr_text.find(key.envName) != std::string::npos;
        if (!used)
            continue;
        // Variables and connections are collected separately, because one connection may have
        // several variables and two may share one.
        if (std::find(variables.begin(), variables.end(), key.envName) == variables.end())
            variables.push_back(key.envName);
        if (std::find(connections.begin(), connections.end(), key.provider) == connections.end())
            connections.push_back(key.provider);
    }
    if (variables.empty())
        return;
    std::string hint;
    if (!result.stderr_text.empty() && result.stderr_text.back() != '\n')
        hint += "\n";
    std::string names;
    for (const std::string& v : variables)
        names += (names.empty() ? "" : ", ") + v;
    hint += "[connections] This script uses " + names + ", but Vantorell did not pass " +
            (variables.size() == 1 ? "it" : "them") + ". ";
    // With a known instruction file the hint gives the lines to add to it; without one it says
    // where a script must live to receive keys.
    if (!job_.owning_doc_path.empty()) {
        hint += "A script receives only the Connections its instruction file declares. To allow this, the user can "
                "add to " + job_.owning_doc_path + ":\n## Connections\n";
        for (const std::string& c : connections)
            hint += "- " + c + "\n";
    } else {
        hint += "Only scripts inside a Skill folder (with SKILL.md) or a project workflow folder (with WORKFLOW.md) "
                "receive Connections, and only the ones that file declares. ";
    }
    hint += "Ask the user before changing that file; never ask for the key itself in chat.";
    result.stderr_text += hint;
}

// Does the whole job and fills `result`. Until the child has started, each failure ends in a text
// in stderr_text with exit code -1, and what was already set, such as the command, stays.
void PythonWorkerThread::RunOne(PythonRunResult& result)
{
    ArgFiles arg_files;
    // Gives no value, so "return stop(...)" sets the error and leaves RunOne in one statement.
    auto stop = [&](const std::string& text) {
        result.stderr_text = text;
        result.exit_code = -1;
    };
    const std::string& kind = job_.kind;
    const HelperSpec* helper = FindHelper(kind);
    // Refused before any file is written; the last branch of the argument building relies on this
    // and takes what is left for a package install.
    if (!helper && kind != "python_run_script" && kind != "python_install_package")
        return stop("Unknown built-in Python helper/script runner: " + kind);

    std::string script_path;
    if (helper) {
        // The helpers import what they share from a module installed beside them.
        for (const std::string& name : {std::string(kHelperCommonModule), kind}) {
            // script_path is overwritten on each pass, so the common module must come first and
            // the helper itself last.
            const char* data = nullptr;
            size_t size = 0;
            std::string error;
            if (!vt_pyres::Load(name, &data, &size, error) || !WriteHelperScript(name, data, size, script_path, error))
                return stop(error);
        }
    }

    std::string input = job_.input;
    // Does what a shell would do with a leading tilde: with HOME=/home/u, "~/a.csv" becomes
    // "/home/u/a.csv". "~bob/a.csv" stays as it is, and so does any input when HOME is unset or
    // empty.
    if (input == "~" || input.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home)
            input = home + input.substr(1);
    }

    std::vector<std::string> args;
    std::vector<std::string> tokens;
    PythonRunSnapshot before;
    std::string opened;  // the file the helper reads or the script run; empty for none
    // A helper reads the file an argument names after "@": a text starting with "@" goes through
    // a file as well, so that it stays text and no helper opens a file the model named there.
    auto add_arg_file_rule = [&](const std::string& text, const char* stem) -> bool {
        if (text.size() <= kMaxDirectArgBytes && !text.starts_with('@')) {
            args.push_back(text);
            return true;
        }
        std::string path;
        std::string error;
        if (!WriteUtf8ArgTempFile(stem, text, path, error)) {
            stop(error);
            return false;
        }
        // Noted at once, so the file is removed even if a later step stops the job.
        arg_files.paths.push_back(path);
        args.push_back("@" + path);
        return true;
    };

    if (kind == "pdf_fill_form") {
        // The first line is the form's path, the rest the field values. Without a line feed the
        // whole input is the path and the fields are empty.
        const size_t lf = input.find('\n');
        std::string form = input.substr(0, lf);
        std::string fields = lf == std::string::npos ? std::string() : input.substr(lf + 1);
        // Strips the carriage return of a CRLF line end as well as trailing blanks, which would
        // otherwise become part of the file name.
        while (!form.empty() && (form.back() == ' ' || form.back() == '\t' || form.back() == '\r'))
            form.pop_back();
        form.erase(0, form.find_first_not_of(" \t") == std::string::npos ? form.size() : form.find_first_not_of(" \t"));
        // The form has to be the first argument: the front one is replaced by the descriptor's
        // path further down.
        args.push_back(form);
        opened = form;
        if (!add_arg_file_rule(fields, "pdf_fill_form_fields"))
            return;
        args.push_back(FilledFormsDirForCwd(job_.cwd));
        result.command = WithArgument(kind, form);
    } else if (kind == "xlsx_create_workbook") {
        // The input is the workbook's description and not a path, so `opened` stays empty and the
        // file checks are skipped.
        if (!add_arg_file_rule(input, "xlsx_create_workbook_spec"))
            return;
        args.push_back(SpreadsheetsDirForCwd(job_.cwd));
        result.command = kind;
    } else if (helper) {
        // python_health reads no file and gets no argument; for the others the input is the path
        // to open, followed by the output folder if the table has one.
        if (kind != "python_health") {
            args.push_back(input);
            opened = input;
        }
        if (helper->lane)
            args.push_back(helper->lane(job_.cwd));
        result.command = helper->command_shows_input ? WithArgument(kind, input) : kind;
    } else if (kind == "python_run_script") {
        std::string reference;
        SplitPythonRunScriptInvocation(input, reference, tokens);
        std::string display;
        std::string error;
        if (!ResolveRunnableScriptPath(reference, job_.cwd, job_.project_root, script_path, display, error,
                                       Resolvers()))
            return stop(error);
        opened = script_path;
        // Needs the resolved path, from which the owning instruction file is found.
        SelectDeclaredConnections(script_path, result);
        args = tokens;
        result.command = display.empty() ? "python_run_script" : "python_run_script " + display;
        if (!tokens.empty())
            result.command += " " + PythonArgumentPreview(tokens);
        // Must be taken before the child starts, as it is the state that the search for new files
        // compares with.
        before = SnapshotPythonRunArtifactFiles(job_.cwd, job_.project_root);
    } else {
        std::string package;
        std::string error;
        // Checked here again, so a job started directly through StartWorker meets the same rule.
        if (!python_arg_policy::NormalizeAllowedPythonPackage(input, package, error))
            return stop(error);
        args = {package};
        result.command = "python_install_package " + package;
    }

    const std::string cwd = job_.cwd.empty() ? ServerManager::GetWorkspaceDir() : job_.cwd;
    // The file the child will open, as it will open it, goes through the credential guard last.
    InputFile input_file;
    ApprovedScript approved;
    if (!opened.empty()) {
        // A relative path is taken from the child's working folder, as the child would:
        // "data/a.csv" in "/w" is checked as "/w/data/a.csv".
        const std::string absolute = opened.front() == '/' ? opened : cwd + "/" + opened;
        if (const std::string reason = DetectSecretStorePath(absolute); !reason.empty())
            return stop(BlockedCallMessage(reason));
        // A helper gets its file opened and checked here, never the name to open again: a name
        // swapped for a link after the check would lead it anywhere.
        if (helper) {
            // Input for the check on a file's other names in InputFile::Open, which needs the
            // folders this job can reach.
            const std::vector<std::string> reached = tool_path_safety::ReachedFolders(cwd, {job_.project_root});
            if (const std::string error = input_file.Open(absolute, opened, reached); !error.empty())
                return stop(error);
            // The helper now sees only the descriptor's path; the name the user gave travels in
            // VT_HELPER_SOURCE_NAME, set below.
            args.front() = kHelperInputPath;
        }
        // The script its card showed, byte for byte, or nothing.
        if (kind == "python_run_script" && !job_.approved_sha256.empty())
            if (const std::string error = approved.Prepare(script_path, job_.approved_sha256); !error.empty())
                return stop(error);
    }

    std::string label;
    std::vector<std::string> argv;
    if (kind == "python_install_package") {
        std::string error;
        // Installs run with the environment's own interpreter, which must exist before pip is
        // called through it. The other kinds use RunInterpreter.
        if (!vt_python::EnsureVenv(error))
            return stop(error);
        label = "python3 (Vantorell environment)";
        argv = {vt_python::VenvPython(), "-X", "utf8", "-B", "-m", "pip", "install", "--disable-pip-version-check"};
    } else {
        const std::string interpreter = vt_python::RunInterpreter();
        if (interpreter.empty())
            return stop(vt_python::kPythonNotFoundMessage);
        label = "python3";
        // -u turns off Python's output buffering, so what a script printed before a time-out is
        // not lost. -X utf8 makes its text UTF-8 whatever the locale, and -B keeps it from writing
        // bytecode files.
        argv = {interpreter, "-X", "utf8", "-B", "-u", script_path};
        if (approved.Descriptor() >= 0) {
            // Takes off script_path, which must therefore stay the last item of the list above;
            // the approved script's own arguments replace it.
            argv.pop_back();
            for (std::string& arg : ApprovedScript::InterpreterArgs(script_path))
                argv.push_back(std::move(arg));
        }
    }
    // Appended last: Python hands what follows the script to the script, and pip takes it as the
    // package name.
    argv.insert(argv.end(), args.begin(), args.end());

    vt_process::Options options;
    options.argv = argv;
    options.cwd = cwd;
    options.env = {vt_python::ChildPathEntry(), "PYTHONIOENCODING=utf-8"};
    // A language the user has set is left alone.
    if (!std::getenv("LANG"))
        options.env.push_back("LANG=C.UTF-8");
    // The shell's environment: the allow-list with no secret-looking name. A stored key reaches
    // a script only as one of the Connections its instruction file declares.
    options.unsetEnv = child_environment::NamesToScrub(environ);
    // Removed for helpers and installs too, even when a variable's name does not look secret.
    for (const std::string& name : job_.stored_key_variables)
        options.unsetEnv.push_back(name);
    // A declared key's variable is also among the names to remove, so this relies on the additions
    // winning over the removals.
    for (const auto& [name, value] : job_.selected_env)
        options.env.push_back(name + "=" + value);
    if (approved.Descriptor() >= 0)
        options.passAsFd3 = approved.Descriptor();
    // The two uses of descriptor 3 cannot meet: only helpers open an input file, and only user
    // scripts have an approved copy.
    if (input_file.fd >= 0) {
        options.passAsFd3 = input_file.fd;
        options.env.push_back("VT_HELPER_SOURCE_NAME=" + opened);
    }
    options.timeoutMs = job_.timeout_ms;
    options.cancel = job_.cancel_flag;
    options.maxOutputBytes = kCaptureCapBytes;

    const vt_process::Result run = vt_process::Run(options);
    // No process ran, so the interpreter stays empty and the text names the program that could not
    // be started.
    if (!run.started) {
        result.exit_code = -1;
        result.stderr_text = "Could not start Python.\n" + label + ": could not start " + argv.front() + " (" +
                             std::strerror(run.error) + ")\n";
        return;
    }
    // The copy carries over the kind, the command and the injected keys set before the run.
    PythonRunResult attempt = result;
    attempt.interpreter = label;
    attempt.stdout_text = NormalizeProcessOutputUtf8(run.out);
    attempt.stderr_text = NormalizeProcessOutputUtf8(run.err);
    vt_progressfold::CollapseCarriageReturns(attempt.stdout_text);
    vt_progressfold::CollapseCarriageReturns(attempt.stderr_text);
    vt_progressfold::UnwrapNativeCommandErrors(attempt.stderr_text);
    vt_progressfold::UnwrapNativeCommandErrors(attempt.stdout_text);
    vt_progressfold::FoldProgressOnlyStderr(attempt.stdout_text, attempt.stderr_text);
    attempt.exit_code = run.exitCode;
    attempt.timed_out = run.timedOut;
    attempt.cancelled = run.cancelled;
    attempt.truncated = run.truncated;
    // The marker is added only when the child left no error text; otherwise the flags alone tell.
    // A cancel is looked at first, so it wins over a time-out.
    if (attempt.cancelled && attempt.stderr_text.empty()) {
        attempt.stderr_text = "[cancelled by user]\n";
    } else if (attempt.timed_out && attempt.stderr_text.empty()) {
        // Whole seconds, rounded down: 1500 ms shows as 1s.
        attempt.stderr_text = "[timed out after " + std::to_string(job_.timeout_ms / 1000) + "s";
        if (attempt.stdout_text.empty())
            attempt.stderr_text +=
                " with no output. The script printed nothing before the deadline. When scanning or zipping "
                "directories, exclude build/IDE folders such as .git, build, node_modules, __pycache__, and print "
                "progress as the script works so partial output survives a timeout";
        attempt.stderr_text += "]\n";
    }

    const bool finished = !attempt.timed_out && !attempt.cancelled;
    if (helper && helper->card_name && attempt.exit_code == 0 && !attempt.stdout_text.empty()) {
        std::string output_path;
        // A helper reports the file it made in the JSON it prints; without an output_path there is
        // no card.
        if (JsonStringField(attempt.stdout_text, "output_path", output_path) && !output_path.empty()) {
            std::string name;
            if (!JsonStringField(attempt.stdout_text, "output_filename", name) || name.empty())
                name = vt_path::FileName(output_path);
            const uint64_t size = FileSizeBytes(output_path);
            // No card is made for a size of 0.
            if (size > 0) {
                PresentedFile card;
                // The table's name serves only when neither the output nor the path gave one.
                card.display_name = name.empty() ? helper->card_name : name;
                card.language = helper->card_kind;
                card.disk_path = output_path;
                card.size_bytes = size;
                card.line_count = helper->counted ? static_cast<int32_t>(CountFileLines(output_path)) : 0;
                attempt.artifacts.push_back(std::move(card));
            }
        }
    } else if (kind == "python_run_script" && finished) {
        if (attempt.exit_code == 0) {
            // Files the script named itself come first; the search for new files runs only when
            // that attached none.
            if (!AttachExplicitPythonRunArtifacts(attempt, job_.cwd, job_.project_root))
                AttachNewFilesUnderVantorell(attempt, before, job_.cwd, job_.project_root);
        } else {
            // A failed run is often explained by a flag and its value on one line, such as "--out
            // file.txt", which reaches the script as one token.
            const std::string flag = FirstSpacedFlag(tokens);
            if (!flag.empty()) {
                if (!attempt.stderr_text.empty() && attempt.stderr_text.back() != '\n')
                    attempt.stderr_text += '\n';
                attempt.stderr_text +=
                    "[hint] Each python_run_script args line is passed to the script as ONE argv token. The line \"" +
                    flag +
                    "\" became a single token, which argument parsers reject. Put the flag and its value on separate "
                    "lines, or write it as one token with '=' (e.g. --flag=value).";
            }
            // Comes after the flag hint, so a failed script may get both; it puts its own line
            // feed in front when needed.
            AppendWithheldConnectionHint(script_path, attempt);
        }
    }
    result = std::move(attempt);
}

PythonRunResult PythonWorkerThread::Run()
{
    // The runner takes a new job once this one ended, even by an exception.
    struct Idle {
        // Refers to the job's pointer, which outlives this object because the job belongs to the
        // worker. The flag is cleared as Run returns, so a new job can start before this one's
        // answer has been handled.
        const std::shared_ptr<std::atomic<bool>>& busy;
        ~Idle()
        {
            if (busy)
                busy->store(false);
        }
    } const idle{job_.busy_flag};
    PythonRunResult result(job_.kind);
    const auto start = std::chrono::steady_clock::now();
    RunOne(result);
    if (job_.kind == "python_run_script")
        ApplyOversizedOutputRule(result, job_.cwd);
    // Covers the whole job, including the installing of helpers, the making of the environment and
    // the output rule, not just the child's run.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}
