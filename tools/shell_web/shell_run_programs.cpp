// The programs that read code by their own options or rules (make, awk -f, sed -f, npm run) and
// the wrappers that hand a command line of their own to a shell (strace -o |, su -c, parallel).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "tools/shell_web/shell_run_locator.h"
#include "tools/shell_web/shell_run_options.h"

namespace shell_run_files::detail {

// One word that is not fixed makes the whole line unknown, because its expansion could change how
// the line splits. The words are joined without their quotes, so a word "sh x.sh" is split again
// into a command and its script. An empty range adds nothing.
void RunFileLocator::AsLine(const std::vector<Word>& w, size_t from, size_t to, const std::string& base, int depth)
{
    to = std::min(to, w.size());
    if (from >= to)
        return;
    if (std::all_of(w.begin() + static_cast<std::ptrdiff_t>(from), w.begin() + static_cast<std::ptrdiff_t>(to),
                    [](const Word& word) { return word.fixed; }))
        Text(Joined(w, from, false, to), base, depth + 1);
    else
        Unknown(Joined(w, from, true, to));
}

size_t RunFileLocator::Tracer(const std::vector<Word>& w, size_t at, const std::string& base, int depth)
{
    const bool strace = w[at].text == "strace";
    // The value-taking options must be listed, or a value would pass for the traced command: in
    // "strace -o log ./x" the scan has to step over "log" and stop at "./x". Options after that
    // word belong to the traced command.
    const Options options =
        strace ? ScanOptions(w, at + 1, "abeEIoOpPsSuUX",
                             {"--output", "--trace", "--signal", "--env", "--attach", "--user", "--string-limit",
                              "--trace-path", "--summary-sort-by", "--columns", "--const-print-style"})
               : ScanOptions(w, at + 1, "aADeFlnopsuwx", {"--output", "--library", "--align", "--indent", "--config"});
    for (const OptionValue& o : options.values)
        if (strace && (o.name == "-o" || o.name == "--output") &&
            (o.value.text.starts_with('|') || o.value.text.starts_with('!'))) {
            // The first character only marks the value as a command: "|sh x.sh" is read as the
            // line "sh x.sh". A plain file name starts nothing and is passed over.
            if (o.value.fixed)
                Text(o.value.text.substr(1), base, depth + 1);
            else
                Unknown(o.value.raw);
        }
    // The caller goes on from here with the traced command itself.
    return options.end;
}

bool RunFileLocator::UserShell(const std::vector<Word>& w, size_t& i, const std::string& base, int depth)
{
    const auto scan = [&](bool permute) {
        return ScanOptions(w, i + 1, "cCsgGuw",
                           {"--command", "--session-command", "--shell", "--group", "--supp-group", "--user",
                            "--whitelist-environment"},
                           permute);
    };
    // runuser -u takes the words after the name as its command; otherwise options may follow it.
    Options options = scan(false);
    // Looks only at options before the first operand, so a "-u" belonging to the command that
    // runuser starts is not mistaken for its own.
    const bool run_command = w[i].text == "runuser" &&
                             std::any_of(options.values.begin(), options.values.end(), [](const OptionValue& o) {
                                 return o.name == "-u" || o.name == "--user";
                             });
    if (run_command) {
        i = options.end;
        return true;
    }
    // The second scan lets options follow the user's name, so the "-c" in "su bob -c 'sh x.sh'" is
    // found.
    options = scan(true);
    bool login = false;
    for (size_t k = i + 1; k < w.size(); ++k)
        login = login || In(w[k].text, {"-", "-l", "--login"});
    // A login shell starts in a home folder not known here, so an empty folder is passed on, which
    // marks it as unknown.
    const std::string folder = login ? std::string() : base;
    std::vector<size_t> operands;
    // ScanOptions counts a lone "-" as an operand. Without it the user's name is first and a
    // script second: "su - bob x.sh" leaves "bob" and "x.sh".
    for (const size_t k : options.operands)
        if (w[k].text != "-")
            operands.push_back(k);
    bool command = false;
    for (const OptionValue& o : options.values) {
        if (In(o.name, {"-c", "-C", "--command", "--session-command"})) {
            // Once a command text is given, further operands are arguments for the shell, so the
            // script check below is skipped.
            command = true;
            if (o.value.fixed)
                Text(o.value.text, folder, depth + 1);
            else
                Unknown(o.value.raw);
        } else if (o.name == "-s" || o.name == "--shell") {
            // The named shell is itself a program that gets started, and it is looked for from the
            // caller's folder, not the login one.
            Program(o.value, base, false);
        }
    }
    // A second operand that starts with "-" is an option for the shell, not a script.
    if (!command && operands.size() > 1 && !w[operands[1]].text.starts_with('-'))
        Script(w[operands[1]], folder, RunKind::kScript, false, false);
    // Nothing is left for the caller to read as a command.
    return false;
}

void RunFileLocator::Parallel(const std::vector<Word>& w, size_t at, const std::string& base, int depth)
{
    // As with the tracers, values must be stepped over to find the command: in "parallel -j 4 sh
    // ::: a.sh" it starts at "sh", not "4".
    const Options options =
        ScanOptions(w, at + 1, "aCdEIjLlnNPSsW",
                    {"--arg-file", "--colsep", "--delimiter", "--eof", "--replace", "--jobs", "--max-lines",
                     "--max-args", "--max-replace-args", "--sshlogin", "--max-chars", "--workdir", "--joblog",
                     "--results", "--tmpdir", "--timeout", "--retries", "--halt", "--delay", "--tagstring"});
    size_t separator = options.end;
    while (separator < w.size() && w[separator].text != ":::")
        ++separator;
    bool known = separator < w.size();
    // Every word must be fixed, and a second separator such as ":::", "::::" or ":::+" makes the
    // runs unknown. A "{" matters only up to the separator, where it may be a placeholder; in an
    // argument it is plain text.
    for (size_t k = options.end; k < w.size(); ++k)
        known = known && w[k].fixed && (k == separator || !w[k].text.starts_with(":::")) &&
                (k > separator || w[k].text.find('{') == std::string::npos);
    // These options take arguments from a file, run the command on other computers or change its
    // folder.
    for (const OptionValue& o : options.values)
        known = known && !In(o.name, {"-a", "--arg-file", "-S", "--sshlogin", "-W", "--workdir"});
    if (!known) {
        Unknown(Joined(w, at, true));
        return;
    }
    const std::string command = Joined(w, options.end, false, separator);
    // Each argument makes a line of its own: "parallel sh ::: a.sh b.sh" is read as "sh 'a.sh'"
    // and then "sh 'b.sh'".
    for (size_t k = separator + 1; k < w.size(); ++k) {
        std::string argument = w[k].text;
        // With no command before ":::" each argument is a whole command line and must stay
        // unquoted to be split into words.
        if (!command.empty()) {
            std::string quoted = "'";
            // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
            // quote and opens them again: it's becomes 'it'\''s'.
            for (char ch : argument)
                quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
            argument = command + " " + quoted + "'";
        }
        Text(argument, base, depth + 1);
    }
}

void RunFileLocator::Make(const SimpleCommand& c, size_t at, std::string folder)
{
    const std::vector<Word>& w = c.words;
    // All words are checked, from the first on, because the assignment can stand before the
    // program's name or among its arguments.
    for (const Word& word : w)
        if (word.raw.starts_with("MAKEFILES=") || word.raw.starts_with("MAKEFLAGS=") ||
            word.raw.starts_with("GNUMAKEFLAGS=")) {
            Unknown(Joined(w, 0, true) + " (its makefiles are set by a variable)");
            return;
        }
    const Options options = ScanOptions(w, at + 1, "CfIoW",
                                        {"--directory", "--file", "--makefile", "--include-dir", "--old-file",
                                         "--assume-old", "--what-if", "--new-file", "--assume-new"},
                                        true);
    // Kept until all options are read, because make changes folder before it opens a makefile:
    // "make -f x.mk -C sub" reads sub/x.mk.
    std::vector<Word> named;
    for (const OptionValue& o : options.values) {
        // Each -C starts from the folder the one before it led to, so "-C a -C b" ends in a/b. A
        // folder that is not fixed becomes empty, that is, unknown.
        if (o.name == "-C" || o.name == "--directory")
            folder = o.value.fixed ? Resolve(o.value.text, folder) : std::string();
        else if (In(o.name, {"-f", "--file", "--makefile"}))
            named.push_back(o.value);
    }
    if (folder.empty()) {
        Unknown(Joined(w, at, true));
        return;
    }
    for (const Word& file : named) {
        if (file.text == "-")
            Input(c, at, folder, false, 0, false);
        else
            Script(file, folder, RunKind::kRead, false, false);
    }
    // Makefiles named by -f replace the default names, so those are not searched.
    if (!named.empty())
        return;
    for (const char* name : {"GNUmakefile", "makefile", "Makefile"}) {
        const std::string path = Resolve(name, folder);
        if (IsFile(path)) {
            Add(RunKind::kRead, path);
            return;
        }
        // A missing name is still recorded, since a file appearing there would be read instead.
        // With only Makefile present, GNUmakefile and makefile are listed as searched and Makefile
        // as read.
        Add(RunKind::kSearched, path);
    }
}

void RunFileLocator::Awk(const SimpleCommand& c, size_t at, const std::string& base)
{
    // Options with values must all be known: in "awk -F : -f x.awk" the ":" would otherwise count
    // as the first operand and end the scan before -f.
    const Options options = ScanOptions(c.words, at + 1, "fvFWEil",
                                        {"--file", "--exec", "--include", "--load", "--assign",
                                         "--field-separator", "--source"});
    for (const OptionValue& o : options.values) {
        // These options can be repeated, and each file named is added.
        if (In(o.name, {"-f", "--file", "-E", "--exec", "-i", "--include"})) {
            // "-" stands for the standard input, so the code comes from whatever feeds the
            // command.
            if (o.value.text == "-")
                Input(c, at, base, false, 0, false);
            else if (!o.value.fixed || o.value.text.find('/') != std::string::npos || base.empty())
                Script(o.value, base, RunKind::kRead, false, false);
            else
                Search(o.value.text, {base, "/usr/local/share/awk", "/usr/share/awk"}, RunKind::kRead, false);
        } else if (o.name == "-l" || o.name == "--load") {
            Unknown(o.name + " " + o.value.raw + " (an extension found when it runs)");
        } else if (o.name == "-W" && o.value.text.starts_with("e") && options.end < c.words.size()) {
            // In "mawk -W exec x.awk" the option takes "exec" and the scan stops at x.awk, the
            // program file.
            Script(c.words[options.end], base, RunKind::kRead, false, false);  // mawk -W exec file
        }
    }
}

void RunFileLocator::Sed(const SimpleCommand& c, size_t at, const std::string& base)
{
    // "-e" is listed so that its script text is not read as an operand or options. In "sed -nf
    // x.sed in.txt" the cluster ends in "f", so the next word, x.sed, is its value.
    const Options options =
        ScanOptions(c.words, at + 1, "efl", {"--expression", "--file", "--line-length"}, true);
    for (const OptionValue& o : options.values)
        if (o.name == "-f" || o.name == "--file") {
            if (o.value.text == "-")
                Input(c, at, base, false, 0, false);
            else
                Script(o.value, base, RunKind::kRead, false, false);
        }
}

// First settles which subcommand runs and in which folder, then walks up from that folder to the
// package.json.
void RunFileLocator::Npm(const std::vector<Word>& w, size_t at, std::string folder)
{
    const Options options =
        ScanOptions(w, at + 1, "Cw", {"--prefix", "--workspace", "--script-shell", "--userconfig"}, true);
    if (options.operands.empty())
        return;
    const Word& command = w[options.operands.front()];
    if (!command.fixed) {
        Unknown(Joined(w, at, true));
        return;
    }
    // These are the subcommands, with their aliases, that run scripts from package.json.
    if (!In(command.text, {"run", "run-script", "rum", "urn", "test", "tst", "t", "start", "stop", "restart"}))
        return;
    // Options are applied in order, so a script shell is looked for from the folder reached so
    // far.
    for (const OptionValue& o : options.values) {
        if (o.name == "-C" || o.name == "--prefix")
            folder = o.value.fixed ? Resolve(o.value.text, folder) : std::string();
        else if (o.name == "--script-shell")
            Program(o.value, folder, false);
    }
    // Stops at "--", since the words after it go to the script. Comparing whole words also catches
    // "-ws", which the option scan reads as "-w" with the value "s".
    for (size_t k = at + 1; k < w.size() && w[k].text != "--"; ++k)
        if (In(w[k].text, {"-w", "--workspace", "-ws", "--workspaces"}) || w[k].text.starts_with("--workspace=")) {
            Unknown(Joined(w, at, true) + " (a workspace's package.json)");
            return;
        }
    if (folder.empty()) {
        Unknown(Joined(w, at, true));
        return;
    }
    // Links are resolved first so that cutting off the last part of the path gives the real parent
    // folder. If this fails, the path is used as it is.
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    }
    // The limit ends the walk even if the path no longer gets shorter.
    for (int up = 0; up < 64; ++up) {
        // The root is left out of the join, or the path would start with "//".
        const std::string path = (folder == "/" ? std::string() : folder) + "/package.json";
        if (IsFile(path)) {
            Add(RunKind::kRead, path);
            return;
        }
        Add(RunKind::kSearched, path);
        struct stat st {};
        // Tested only after this folder's package.json is recorded, because the folder that holds
        // node_modules is itself still searched.
        if (folder == "/" || (::stat((folder + "/node_modules").c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return;
        // "/a/b" becomes "/a"; for "/a" the slash is at 0, so at least one character is kept and
        // the result is "/", not an empty path.
        folder = folder.substr(0, std::max<size_t>(1, folder.rfind('/')));
    }
}

}  // namespace shell_run_files::detail
