// The files a shell command line would run or source, read from its text as zsh reads it: the
// script an interpreter is given (sh, bash, zsh, python3 ...), a program started by its path or
// found on PATH, a file sourced with "." or "source", the code a program reads by its options
// (make, awk -f, sed -f, npm run); through wrappers (env, nohup, exec, time, timeout, nice, xargs,
// watch, strace, flock, su -c, parallel ...), after "cd", inside "sh -c", "eval", "$(...)" and
// "find -exec".
// What cannot be known before the command runs (a name made by an expansion) is listed as such.
// Looks at the disk only to search PATH; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell_run_files {

enum class RunKind {
    kScript,    // read by an interpreter: sh x.sh, python3 x.py, sh < x.sh
    kSourced,   // read by the shell itself: . x.sh, source x.sh
    kRead,      // code a program reads by its own options or rules: make's makefile, awk -f, sed -f,
                // the scripts of npm's package.json
    kProgram,   // started as a program: ./x.sh, /abs/tool, a name found on PATH
    kSearched,  // a place searched before the file found: what appears there would run instead
};

struct RunFile {
    RunKind kind = RunKind::kScript;
    // Absolute, as the shell opens it: not normalised, so links and ".." resolve as the kernel
    // resolves them when the file is read.
    std::string path;
    // A Python script: the modules it imports from its own folder run with it.
    bool python = false;
    // Found by a search of PATH rather than named by its path.
    bool on_path = false;
};

struct RunFiles {
    std::vector<RunFile> files;
    // The parts of the command, as written, whose file is named in a way that is only known
    // when it runs (a variable, a glob, a command's output, an unknown folder).
    std::vector<std::string> unknown;
};

// `search_path`: the folders on PATH, in order; `home`: what "~" and $HOME stand for.
RunFiles Find(std::string_view command, const std::string& cwd, const std::vector<std::string>& search_path,
              const std::string& home);

// The PATH of a shell command's child for the parent's PATH (null: unset): /usr/local/bin, then
// the parent's absolute folders. An empty or relative entry ("::", ".", "bin") would make zsh
// look for a program in the folder the command runs in, where the model can put one under any
// name, so none is kept.
std::string ChildSearchPath(const char* inherited_path);
// The folders of a PATH value, in order.
std::vector<std::string> SplitSearchPath(std::string_view path);

}  // namespace shell_run_files
