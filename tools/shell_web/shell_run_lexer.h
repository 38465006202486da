// Splits a zsh command line into simple commands of words as the shell would see them, for
// finding the files the line runs. Never fails: what it cannot read literally it marks as known
// only when the line runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell_run_files {

struct Word {
    std::string text;   // quotes and escapes resolved, "~" and $HOME put in
    std::string raw;    // as written
    bool fixed = true;  // false: an expansion, glob or substitution decides what the shell sees
};

struct SimpleCommand {
    std::vector<Word> words;
    std::vector<Word> input;  // the files of "<" redirections, in order
    std::string here_document;
    bool piped_in = false;    // reads the output of the command before it
};

// One step of the line: a simple command, or the start or end of a subshell "( ... )".
struct LineItem {
    enum Kind { kCommand, kSubshellOpen, kSubshellClose } kind = kCommand;
    SimpleCommand command;
};

struct Line {
    std::vector<LineItem> items;
    // The texts of "$(...)", `...`, "<(...)", ">(...)" and "=(...)": command lines of their own.
    std::vector<std::string> substitutions;
};

Line LexLine(std::string_view text, const std::string& home);

}  // namespace shell_run_files
