/*
 * Works out, without running the command, which files a shell command line would execute or
 * source. Find starts a RunFileLocator on the line; Text has it split into simple commands, and
 * Command strips wrappers such as env or timeout, records the program and hands shells and
 * interpreters to methods that pick out their scripts. Results gather in `found`: paths through
 * Add, what cannot be settled beforehand through Unknown. The current folder travels along as
 * `base`, which cd changes for later commands; when it is empty the folder is not known and a
 * relative name cannot be resolved.
 */
#include "tools/shell_web/shell_run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "tools/shell_web/shell_run_locator.h"
#include "tools/shell_web/shell_run_options.h"

namespace shell_run_files {

namespace {

// Lines inside lines ("sh -c", "eval", "$(...)") are followed this deep.
constexpr int kMaxDepth = 4;

// zsh runs these itself: no search of PATH finds them.
constexpr std::string_view kBuiltins[] = {
    "alias", "autoload", "bg",     "bindkey", "break",   "cd",      "chdir",   "continue", "declare", "dirs",
    "disable", "disown", "echo",   "emulate", "enable",  "exit",    "export",  "false",    "fc",      "fg",
    "float",  "functions", "getopts", "hash", "history", "integer", "jobs",    "kill",     "let",     "limit",
    "local",  "logout",  "popd",   "print",   "printf",  "pushd",   "pushln",  "pwd",      "read",    "readonly",
    "rehash", "return",  "sched",  "set",     "setopt",  "shift",   "suspend", "test",     "times",   "trap",
    "true",   "type",    "typeset", "ulimit", "umask",   "unalias", "unfunction", "unhash", "unlimit", "unset",
    "unsetopt", "vared", "wait",   "whence",  "where",   "which",   "zmodload", "zparseopts", "zstyle", "[",
    "[[",     "]]",      ":",      "for",     "case",    "select",  "function", "repeat", "fi", "done", "esac"};

// Words that come before the command they start.
constexpr std::string_view kPrefixWords[] = {"!", "time", "nocorrect", "noglob", "-", "then", "do", "else",
                                             "elif", "if", "while", "until", "coproc", "builtin"};

// Compared with the base name of the program, so /bin/sh counts as well as sh.
constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "dash", "ksh", "ksh93", "mksh", "rbash", "yash"};

// Taking the array by reference lets N be deduced, so callers can pass a named table or a braced
// list of literals.
template <size_t N>
bool In(std::string_view word, const std::string_view (&list)[N])
{
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::string BaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only digits and dots may follow the prefix: "python", "python3" and "python3.11" pass,
// "python3-config" does not.
bool IsPython(std::string_view name)
{
    if (!name.starts_with("python"))
        return false;
    for (char c : name.substr(6))
        if (!((c >= '0' && c <= '9') || c == '.'))
            return false;
    return true;
}

// Tests the raw word, so the value may hold an expansion and quotes around the name rule it out.
// The part before the first "=" must be a plain variable name: "A1=x" passes, "1A=x" and
// "--file=x" do not.
bool IsAssignment(const Word& w)
{
    const size_t eq = w.raw.find('=');
    if (eq == 0 || eq == std::string::npos)
        return false;
    for (size_t i = 0; i < eq; ++i) {
        const char c = w.raw[i];
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

}  // namespace

namespace detail {

void RunFileLocator::Text(std::string_view text, std::string base, int depth)
{
    // The line itself is depth 0, so depths 0 to 4 are split and a text at depth 5 is reported
    // whole as unknown. This also bounds the recursion.
    if (depth > kMaxDepth) {
        Unknown(std::string(text));
        return;
    }
    const Line line = LexLine(text, home_);
    for (const std::string& inner : line.substitutions)
        Text(inner, base, depth + 1);
    // Folders to return to when a subshell ends. From /w, "(cd a; ./b); ./c" saves /w, moves to
    // /w/a and finds /w/a/b, then restores /w and finds /w/c.
    std::vector<std::string> outer;
    for (const LineItem& item : line.items) {
        if (item.kind == LineItem::kSubshellOpen) {
            outer.push_back(base);
        } else if (item.kind == LineItem::kSubshellClose) {
            // A close without a matching open leaves the folder alone; back() on an empty vector
            // would be undefined.
            if (!outer.empty()) {
                base = outer.back();
                outer.pop_back();
            }
        } else {
            // `base` goes in by reference, so a cd here holds for the commands after it in this
            // text.
            Command(item.command, base, depth);
        }
    }
}

void RunFileLocator::Unknown(std::string text)
{
    if (std::find(found.unknown.begin(), found.unknown.end(), text) == found.unknown.end())
        found.unknown.push_back(std::move(text));
}

// Keeps one entry per path. The first real use decides the kind, and a later use can only add the
// python mark.
void RunFileLocator::Add(RunKind kind, std::string path, bool python, bool on_path)
{
    for (RunFile& f : found.files) {
        if (f.path != path)
            continue;
        // A place that was merely looked at gives way to a real use of the same path. The reverse
        // never happens: a later kSearched entry leaves a program or script as it was.
        if (f.kind == RunKind::kSearched)
            f = {kind, std::move(path), python, on_path};
        f.python = f.python || python;
        return;
    }
    found.files.push_back({kind, std::move(path), python, on_path});
}

// Joins by text alone and does not touch the disk, so ".." and symbolic links stay in the result.
// An empty result means a relative name in an unknown folder, and callers must check for it.
std::string RunFileLocator::Resolve(const std::string& name, const std::string& base)
{
    if (name.starts_with('/'))
        return name;
    if (base.empty())
        return {};
    // A leading "./" passes no link: ./x.sh and x.sh are one name.
    std::string_view rest = name;
    // Drops each leading "./" with its extra slashes: ".//./x.sh" becomes "./x.sh", then "x.sh".
    // The min covers a name with nothing after the slashes, where the search returns npos.
    while (rest.starts_with("./"))
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('/', 1)));
    return (base.ends_with('/') ? base : base + "/") + std::string(rest);
}

// The regular file test is needed because a folder one may enter passes X_OK too. stat follows
// links, so a link to a program counts.
bool RunFileLocator::IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool RunFileLocator::IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Walks the folders in order and stops at the first hit, as a PATH lookup does. If no folder has
// the name, only the searched places are recorded.
void RunFileLocator::Search(const std::string& name, const std::vector<std::string>& folders, RunKind kind,
                            bool executable, bool python)
{
    for (const std::string& folder : folders) {
        const std::string path = Resolve(name, folder);
        if (path.empty())
            continue;
        if (executable ? IsExecutableFile(path) : IsFile(path)) {
            Add(kind, path, python, true);
            return;
        }
        // A miss is kept as well: a file that appears here later would be found before the ones in
        // the folders after it.
        Add(RunKind::kSearched, path);
    }
}

// Records a script operand. With `path_too` a bare name that is not in the folder is also looked
// up on PATH; without it the path is recorded even if no such file exists yet.
void RunFileLocator::Script(const Word& w, const std::string& base, RunKind kind, bool python, bool path_too)
{
    if (!w.fixed) {
        Unknown(w.raw);
        return;
    }
    const std::string path = Resolve(w.text, base);
    if (path.empty()) {
        Unknown(w.raw);
        return;
    }
    if (!path_too || w.text.find('/') != std::string::npos || IsFile(path)) {
        Add(kind, path, python);
        return;
    }
    // The folder leads the list although the file is not there now, so Search records that place
    // as looked at before it goes on to PATH.
    std::vector<std::string> places{base};
    places.insert(places.end(), path_.begin(), path_.end());
    Search(w.text, places, kind, false, python);
}

// Handles an interpreter that reads its code from standard input. A redirected file comes first,
// then a here-document, then a pipe; with none of them there is nothing to record.
void RunFileLocator::Input(const SimpleCommand& c, size_t from, const std::string& base, bool python, int depth,
                           bool shell)
{
    if (!c.input.empty()) {
        Script(c.input.back(), base, RunKind::kScript, python, false);
    } else if (!c.here_document.empty()) {
        // Only a shell's here-document can be split as a shell line. For other interpreters the
        // code is in the command itself and names no script file.
        if (shell)
            Text(c.here_document, base, depth + 1);
    } else if (c.piped_in) {
        Unknown(Joined(c.words, from, true) + " (its code comes from the command before it)");
    }
}

// `at` is the index of the shell's own name. The loop leaves `i` on the first operand, which is
// the code after -c, the script otherwise, or an argument when -s is given.
void RunFileLocator::Shell(const SimpleCommand& c, size_t at, const std::string& base, int depth, bool bash)
{
    const std::vector<Word>& w = c.words;
    bool inline_text = false;
    bool from_input = false;
    size_t i = at + 1;
    for (; i < w.size(); ++i) {
        const std::string& t = w[i].text;
        if (t == "--" || t == "-") {
            ++i;
            break;
        }
        if (t.size() < 2 || (t[0] != '-' && t[0] != '+'))
            break;
        if (t == "--rcfile" || t == "--init-file") {
            if (i + 1 < w.size())
                Script(w[++i], base, RunKind::kSourced, false, false);
            continue;
        }
        if (t[1] == '-')
            continue;
        // Letters can be bundled, so the whole word is searched: "-lc" counts as -c. The code is
        // not taken here because more options may stand between -c and its text.
        inline_text = inline_text || t.find('c') != std::string::npos;
        // -s: the code comes from the standard input, the operands are its arguments.
        from_input = from_input || (t[0] == '-' && t.find('s') != std::string::npos);
        // A bundle ending in o or O takes the next word as an option name. In "bash -euo pipefail
        // -c 'x'" this skips pipefail, which would otherwise be taken for the script.
        if ((t.back() == 'o' || t.back() == 'O') && i + 1 < w.size())
            ++i;
    }
    if (inline_text) {
        if (i < w.size() && w[i].fixed)
            Text(w[i].text, base, depth + 1);
        else if (i < w.size())
            Unknown(Joined(w, at, true));
        return;
    }
    // Only bash and rbash pass `bash` as true, which lets a bare script name be looked up on PATH
    // as well.
    if (i < w.size() && !from_input)
        Script(w[i], base, RunKind::kScript, false, bash);
    else
        Input(c, at, base, false, depth, true);
}

// Reads options up to the first one that settles where the code comes from: -c, -m, "-" or a
// script operand. Words after that belong to the program and must not be read as options.
void RunFileLocator::Python(const SimpleCommand& c, size_t at, const std::string& base, int depth)
{
    const std::vector<Word>& w = c.words;
    for (size_t i = at + 1; i < w.size(); ++i) {
        const std::string& t = w[i].text;
        if (t == "--") {
            if (i + 1 < w.size())
                Script(w[i + 1], base, RunKind::kScript, true, false);
            return;
        }
        if (t == "-" || t.size() < 2 || t[0] != '-') {
            if (t == "-")
                Input(c, at, base, true, depth, false);
            else
                Script(w[i], base, RunKind::kScript, true, false);
            return;
        }
        if (t[1] == '-')
            continue;
        // Letters are read one by one because they can be bundled: "-um" is -u followed by -m.
        for (size_t k = 1; k < t.size(); ++k) {
            if (t[k] == 'c')
                return;  // the code is in the command itself
            if (t[k] == 'm') {
                Unknown(Joined(w, at, true) + " (a module found when it runs)");
                return;
            }
            if (t[k] == 'W' || t[k] == 'X') {
                // -W and -X take a value. In "-Wignore" it is attached and nothing is skipped; in
                // "-W ignore" the letter ends the word, so the next word is skipped. The break
                // keeps an attached value from being read as letters.
                i += k + 1 == t.size() ? 1 : 0;
                break;
            }
        }
    }
    Input(c, at, base, true, depth, false);
}

// Covers perl, ruby and node. Each gets its own list of options that take a value, since the same
// letter differs between them: -E is code for perl but not for ruby.
void RunFileLocator::Interpreter(const SimpleCommand& c, size_t at, std::string_view name, std::string base, int depth)
{
    const std::vector<Word>& w = c.words;
    const Options options = name == "perl"   ? ScanOptions(w, at + 1, "eEI")
                            : name == "ruby" ? ScanOptions(w, at + 1, "eICEr")
                                             : ScanOptions(w, at + 1, "eprC",
                                                           {"--eval", "--print", "--require", "--import",
                                                            "--loader", "--experimental-loader", "--conditions",
                                                            "--input-type", "--title", "--env-file"});
    bool inline_code = false;
    for (const OptionValue& o : options.values) {
        if (In(o.name, {"-e", "--eval", "--print"}) || (o.name == "-E" && name == "perl") ||
            (o.name == "-p" && name != "perl")) {
            inline_code = true;
        } else if (o.name == "-C" && name == "ruby") {
            // ruby changes folder before it loads the script, so the options and the operand that
            // follow resolve from here. A value that is not fixed makes the folder unknown.
            base = o.value.fixed ? Resolve(o.value.text, base) : std::string();
        } else if (In(o.name, {"--require", "--import", "--loader", "--experimental-loader"}) ||
                   (o.name == "-r" && name != "perl")) {
            const std::string& v = o.value.text;
            // A bare name is looked up among installed modules, so no path can be given for it.
            // Names starting with "/", "./" or "../" are files and go to Script.
            if (o.value.fixed && !(v.starts_with('/') || v.starts_with("./") || v.starts_with("../")))
                Unknown(o.name + " " + o.value.raw + " (a module found when it runs)");
            else
                Script(o.value, base, RunKind::kScript, false, false);
        }
    }
    // When the code is in an option, the first operand is an argument for it and not a script.
    if (inline_code)
        return;
    if (options.end < w.size())
        Script(w[options.end], base, RunKind::kScript, false, false);
    else
        Input(c, at, base, false, depth, false);
}

// Each -exec or similar action is cut out as a command of its own, up to ";" or "+", and goes back
// through Command, so wrappers and shells inside it are followed too.
void RunFileLocator::FindExec(const SimpleCommand& c, size_t at, const std::string& base, int depth)
{
    const std::vector<Word>& w = c.words;
    for (size_t i = at + 1; i < w.size(); ++i) {
        if (!In(w[i].text, {"-exec", "-execdir", "-ok", "-okdir"}))
            continue;
        const bool in_found_folder = w[i].text.ends_with("dir");
        SimpleCommand sub;
        for (++i; i < w.size() && w[i].text != ";" && w[i].text != "+"; ++i)
            sub.words.push_back(w[i]);
        // The -execdir and -okdir forms run in the folder of each file found, which is not known
        // beforehand; the empty base makes a relative name there unknown.
        std::string sub_base = in_found_folder ? std::string() : base;
        Command(sub, sub_base, depth + 1);
    }
}

void RunFileLocator::Program(const Word& w, const std::string& base, bool path_set)
{
    // A name with a slash is never searched on PATH, so it is recorded as it resolves, whether or
    // not the file exists.
    if (w.text.find('/') != std::string::npos) {
        const std::string path = Resolve(w.text, base);
        if (path.empty())
            Unknown(w.raw);
        else
            Add(RunKind::kProgram, path);
        return;
    }
    if (In(w.text, kBuiltins))
        return;
    // The command would be looked up on its own PATH, so a search of `path_` could name the wrong
    // file.
    if (path_set) {
        Unknown(w.raw + " (PATH is set for this command)");
        return;
    }
    Search(w.text, path_, RunKind::kProgram, true);
}

// Moves `i` past assignments and wrappers to the program's word. True means w[i] exists and is
// that word; false means nothing is left for the caller. In "env -C /srv PATH=/x ./a.sh" the env
// branch sets `base` to /srv and stops at index 3, the next round sets `path_set`, and `i` ends at
// 4, so the program resolves to /srv/a.sh.
bool RunFileLocator::SkipWrappers(const std::vector<Word>& w, size_t& i, std::string& base, bool& path_set, int depth)
{
    while (i < w.size()) {
        if (IsAssignment(w[i])) {
            path_set = path_set || w[i].raw.starts_with("PATH=");
            ++i;
            continue;
        }
        const std::string& t = w[i].text;
        // The text is not known before the command runs, so it cannot be matched with a wrapper;
        // Command reports it as unknown.
        if (!w[i].fixed)
            return true;
        if (In(t, kPrefixWords) || t == "nohup") {
            ++i;
        } else if (t == "command") {
            const size_t next = FirstOperand(w, i + 1, "");
            for (size_t k = i + 1; k < next; ++k)
                if (w[k].text.find_first_of("vV") != std::string::npos)
                    return false;  // only says what the name is
            i = next;
        } else if (t == "exec") {
            i = FirstOperand(w, i + 1, "a");
        } else if (t == "env") {
            // env's options are walked here because some change the result: -C moves the folder
            // and -S holds a whole command in one string. Assignments after the options are left
            // to the outer loop.
            size_t k = i + 1;
            for (; k < w.size(); ++k) {
                const std::string& o = w[k].text;
                if (o == "-C" || o == "--chdir") {
                    base = k + 1 < w.size() && w[k + 1].fixed ? Resolve(w[k + 1].text, base) : std::string();
                    ++k;
                } else if (o.starts_with("--chdir=")) {
                    base = w[k].fixed ? Resolve(o.substr(8), base) : std::string();
                } else if (o == "-S" || o.starts_with("--split-string")) {
                    Unknown(Joined(w, i, true));
                    return false;
                } else if (o == "-u" || o == "--unset") {
                    ++k;
                } else if (o == "--") {
                    ++k;
                    break;
                } else if (!(o.size() > 1 && o[0] == '-')) {
                    break;
                }
            }
            i = k;
        } else if (t == "timeout") {
            // The first operand is the duration, so the command starts one word later: in "timeout
            // -k 5 30 make", 5 belongs to -k and 30 is the duration.
            i = FirstOperand(w, i + 1, "sk", {"--signal", "--kill-after"}) + 1;
        } else if (t == "nice") {
            i = FirstOperand(w, i + 1, "n", {"--adjustment"});
        } else if (t == "stdbuf") {
            i = FirstOperand(w, i + 1, "ioe", {"--input", "--output", "--error"});
        } else if (t == "setsid" || t == "ionice" || t == "chrt" || t == "taskset") {
            i = FirstOperand(w, i + 1, t == "ionice" ? "cnp" : "");
            if (t == "chrt" || t == "taskset")
                ++i;  // the priority or the mask
        } else if (t == "xargs") {
            i = FirstOperand(w, i + 1, "adEeIiLlnPs",
                             {"--arg-file", "--delimiter", "--eof", "--replace", "--max-lines", "--max-args",
                              "--max-procs", "--max-chars", "--process-slot-var"});
        } else if (t == "sudo" || t == "doas") {
            i = FirstOperand(w, i + 1, "CDghpRrTtUu");
        } else if (t == "strace" || t == "ltrace") {
            i = Tracer(w, i, base, depth);
        } else if (t == "watch") {
            // By default watch gives its words to a shell as one line; with -x or --exec it runs
            // them directly, and only then does the loop go on to them.
            const size_t command = FirstOperand(w, i + 1, "nq", {"--interval", "--equexit"});
            bool exec = false;
            for (size_t k = i + 1; k < command; ++k)
                exec = exec || w[k].text == "--exec" ||
                       (w[k].text.starts_with('-') && !w[k].text.starts_with("--") &&
                        w[k].text.find('x') != std::string::npos);
            if (!exec) {
                AsLine(w, command, w.size(), base, depth);  // its words joined, for "sh -c"
                return false;
            }
            i = command;
        } else if (t == "flock") {
            // The first operand is the lock file. After it comes either -c with one string for a
            // shell, or the command as separate words.
            const size_t file = FirstOperand(w, i + 1, "wE", {"--timeout", "--wait", "--conflict-exit-code"});
            if (file + 1 < w.size() && In(w[file + 1].text, {"-c", "--command"})) {
                AsLine(w, file + 2, file + 3, base, depth);
                return false;
            }
            i = file + 1;
        } else if (t == "su" || t == "runuser") {
            if (!UserShell(w, i, base, depth))
                return false;
        } else if (t == "parallel") {
            Parallel(w, i, base, depth);
            return false;
        } else {
            return true;
        }
    }
    return false;
}

// `base` is the folder of the surrounding line, and only the cd family writes to it. Everything
// else uses the copy `own_base`.
void RunFileLocator::Command(const SimpleCommand& c, std::string& base, int depth)
{
    const std::vector<Word>& w = c.words;
    size_t i = 0;
    std::string own_base = base;  // env -C changes the folder of this command only
    bool path_set = false;
    if (!SkipWrappers(w, i, own_base, path_set, depth))
        return;
    // w[i] is valid here because SkipWrappers returns true only while `i` is inside the list.
    if (!w[i].fixed) {
        Unknown(Joined(w, i, true));
        return;
    }
    // The cd family, ".", source and eval are compared with the full word, since only the shell's
    // own versions act on the shell. Interpreters are compared by base name, so /usr/bin/python3
    // counts.
    const std::string& program = w[i].text;
    const std::string name = BaseName(program);
    if (program == "cd" || program == "chdir" || program == "pushd" || program == "popd") {
        // Plain means no operand or one fixed operand that is not an option. "cd -", "cd a b" and
        // popd depend on state not tracked here, so the folder becomes unknown until an absolute
        // cd sets it again.
        const bool plain = i + 1 == w.size() || (i + 2 == w.size() && w[i + 1].fixed && w[i + 1].text != "-" &&
                                                 !w[i + 1].text.starts_with('-'));
        if (program == "popd" || !plain)
            base.clear();
        else
            base = i + 1 == w.size() ? home_ : Resolve(w[i + 1].text, base);
        return;
    }
    if (program == "." || program == "source") {
        if (i + 1 >= w.size())
            return;
        const Word& file = w[i + 1];
        if (!file.fixed || file.text.find('/') != std::string::npos) {
            Script(file, own_base, RunKind::kSourced, false, false);
            return;
        }
        // zsh: "." looks on PATH only, "source" in the folder first.
        std::vector<std::string> places;
        if (program == "source")
            places.push_back(own_base);
        places.insert(places.end(), path_.begin(), path_.end());
        Search(file.text, places, RunKind::kSourced, false);
        return;
    }
    if (program == "eval") {
        for (size_t k = i + 1; k < w.size(); ++k)
            if (!w[k].fixed) {
                Unknown(Joined(w, i, true));
                return;
            }
        Text(Joined(w, i + 1, false), own_base, depth + 1);
        return;
    }
    // The interpreter is recorded as a program first, then the branches below add what it is given
    // to run.
    Program(w[i], own_base, path_set);
    // The applet name stands in for the shell's name, so options are read from the word after it:
    // "busybox sh x.sh" records x.sh.
    if (name == "busybox" && i + 1 < w.size() && In(w[i + 1].text, kShells)) {
        Shell(c, i + 1, own_base, depth, false);
    } else if (In(name, kShells)) {
        Shell(c, i, own_base, depth, name == "bash" || name == "rbash");
    } else if (IsPython(name)) {
        Python(c, i, own_base, depth);
    } else if (In(name, {"perl", "ruby", "node", "nodejs"})) {
        Interpreter(c, i, name == "nodejs" ? "node" : name, own_base, depth);
    } else if (name == "find") {
        FindExec(c, i, own_base, depth);
    } else if (name == "make" || name == "gmake") {
        Make(c, i, own_base);
    } else if (In(name, {"awk", "gawk", "mawk", "nawk"})) {
        Awk(c, i, own_base);
    } else if (name == "sed" || name == "gsed") {
        Sed(c, i, own_base);
    } else if (name == "npm") {
        Npm(w, i, own_base);
    }
}

}  // namespace detail

// `cwd` is the folder the line starts in; if it is empty, relative names stay unknown until the
// line changes to an absolute folder.
RunFiles Find(std::string_view command, const std::string& cwd, const std::vector<std::string>& search_path,
              const std::string& home)
{
    detail::RunFileLocator finder(search_path, home);
    finder.Text(command, cwd, 0);
    return std::move(finder.found);
}

// Puts /usr/local/bin first and keeps only absolute folders: "/usr/bin:bin:/bin" gives
// "/usr/local/bin:/usr/bin:/bin". A null or empty value falls back to the four system folders.
std::string ChildSearchPath(const char* inherited_path)
{
    std::string path = "/usr/local/bin";
    for (const std::string& folder :
         SplitSearchPath(inherited_path && *inherited_path ? inherited_path : "/usr/bin:/bin:/usr/sbin:/sbin"))
        if (folder[0] == '/')
            path.append(":").append(folder);
    return path;
}

// Keeps order and duplicates but drops empty entries: "/a::/b:" gives /a and /b. ChildSearchPath
// relies on this when it reads the first character of each folder.
std::vector<std::string> SplitSearchPath(std::string_view path)
{
    std::vector<std::string> folders;
    for (std::string_view rest = path; !rest.empty();) {
        const std::string_view folder = rest.substr(0, rest.find(':'));
        // The extra 1 removes the colon. The last folder has none, so min keeps the count within
        // the view.
        rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
        if (!folder.empty())
            folders.emplace_back(folder);
    }
    return folders;
}

}  // namespace shell_run_files
