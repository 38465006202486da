// The finder behind shell_run_files::Find, whose reading of each kind of command is shared out
// among files: the shells, interpreters and wrappers (shell_run_files.cpp), and the programs
// that read code by their own options or run a command line of their own (shell_run_programs.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/shell_web/shell_run_files.h"
#include "tools/shell_web/shell_run_lexer.h"

namespace shell_run_files::detail {

class RunFileLocator {
public:
    RunFileLocator(const std::vector<std::string>& search_path, const std::string& home)
        : path_(search_path), home_(home)
    {
    }

    void Text(std::string_view text, std::string base, int depth);

    RunFiles found;

private:
    void Unknown(std::string text);

    // Each file once: named again, it keeps how it was first named, unless it was only searched.
    void Add(RunKind kind, std::string path, bool python = false, bool on_path = false);

    // The path a relative name reaches from `base`; empty when the folder is not known.
    static std::string Resolve(const std::string& name, const std::string& base);

    static bool IsExecutableFile(const std::string& path);

    static bool IsFile(const std::string& path);

    // A search for `name` in `folders`: every place up to the one found is bound, so that a file
    // put into an earlier place after the card runs nothing; none found binds them all.
    void Search(const std::string& name, const std::vector<std::string>& folders, RunKind kind, bool executable,
                bool python = false);

    // A script named by `w` for an interpreter; bash looks on PATH when the folder has none.
    void Script(const Word& w, const std::string& base, RunKind kind, bool python, bool path_too);

    // Where an interpreter without a script operand reads its code from.
    void Input(const SimpleCommand& c, size_t from, const std::string& base, bool python, int depth, bool shell);

    // sh, bash, zsh ...: options, then "-c" text, a script, or the standard input.
    void Shell(const SimpleCommand& c, size_t at, const std::string& base, int depth, bool bash);

    void Python(const SimpleCommand& c, size_t at, const std::string& base, int depth);

    // perl, ruby, node: the first operand, unless the code is given with -e. The options that take
    // a word of their own are passed over (perl -I dir); a file preloaded by its path runs first
    // (ruby -r ./x.rb, node -r ./x.js), and ruby -C changes the folder first.
    void Interpreter(const SimpleCommand& c, size_t at, std::string_view name, std::string base, int depth);

    // The words after `find ... -exec` up to ";" or "+" form a command of their own.
    void FindExec(const SimpleCommand& c, size_t at, const std::string& base, int depth);

    void Program(const Word& w, const std::string& base, bool path_set);

    // The words [from, to) of `w` joined as one command line, as a program hands them to "sh -c".
    void AsLine(const std::vector<Word>& w, size_t from, size_t to, const std::string& base, int depth);

    // strace, ltrace: the command after the options; strace -o "|command" pipes into a command.
    size_t Tracer(const std::vector<Word>& w, size_t at, const std::string& base, int depth);

    // su, runuser: the user's shell runs -c's text, or the words after the user's name as its
    // script and arguments; a login (-, -l) starts in the user's home. runuser -u runs the
    // command after the name itself: true then, with `i` at it.
    bool UserShell(const std::vector<Word>& w, size_t& i, const std::string& base, int depth);

    // parallel: the command before ":::" runs once per argument after it, through a shell. What
    // comes from a file, the standard input or another computer, or fills a "{}" in the command,
    // is known only when it runs.
    void Parallel(const std::vector<Word>& w, size_t at, const std::string& base, int depth);

    // make: the makefiles named by -f, else the first of GNUmakefile, makefile and Makefile, in the
    // folder -C leads to. A variable that names makefiles makes them known only when it runs.
    void Make(const SimpleCommand& c, size_t at, std::string folder);

    // awk -f (and gawk's -i and -E): the program's files, which gawk also looks for in its library
    // folders; without one the program is in the command itself.
    void Awk(const SimpleCommand& c, size_t at, const std::string& base);

    // sed -f: the script files, wherever among the words (GNU sed takes options after operands).
    void Sed(const SimpleCommand& c, size_t at, const std::string& base);

    // npm run, test, start ...: the scripts of the package.json npm finds from the folder up, to
    // the first folder that holds one or a node_modules folder. A workspace's own is known only
    // when it runs.
    void Npm(const std::vector<Word>& w, size_t at, std::string folder);

    // Skips the wrappers that run the rest of the words as a command; false when none runs.
    bool SkipWrappers(const std::vector<Word>& w, size_t& i, std::string& base, bool& path_set, int depth);

    void Command(const SimpleCommand& c, std::string& base, int depth);

    const std::vector<std::string>& path_;
    const std::string& home_;
};

}  // namespace shell_run_files::detail
