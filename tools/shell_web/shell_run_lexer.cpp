/*
 * Reads shell text in one pass, left to right, and builds a Line from it. Run looks at the
 * character at i_ and either ends the current command, handles a redirection, or has ReadWord
 * collect a word, which hands quotes, "$" and backquotes to helpers that move the same i_ forward.
 * Commands gather in current_ until EndCommand moves them into line_, while the text of
 * substitutions is set aside in line_ to be read as lines of their own. Here-documents wait in
 * pending_ until the newline, because their bodies start only on the next line. Broken or unclosed
 * input never stops the pass: each helper takes what is left.
 */
#include "tools/shell_web/shell_run_lexer.h"

#include <utility>

namespace shell_run_files {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// These characters end a word only when unquoted. ReadWord tests them between pieces, so the quote
// readers can pass over them freely.
bool EndsWord(char c) { return IsBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')'; }
// A digit cannot start a name, so in "$1x" the name is empty and Dollar treats "1" as a
// one-character parameter.
bool IsNameChar(char c, bool first)
{
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

class Lexer {
public:
    Lexer(std::string_view text, const std::string& home) : s_(text), home_(home) {}

    // Moves line_ out at the end, so a Lexer serves for one Run.
    Line Run()
    {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (IsBlank(c)) {
                ++i_;
            } else if (c == '\\' && At(1) == '\n') {
                // A backslash before a newline joins the two lines, so the command goes on and no
                // here-document body is read yet.
                i_ += 2;
            } else if (c == '\n') {
                ++i_;
                // The command must be in line_.items before the bodies are read, since each
                // pending here-document finds its owner by index there.
                EndCommand(false);
                ReadHereDocuments();
            } else if (c == '#' && at_word_start_) {
                while (i_ < s_.size() && s_[i_] != '\n')
                    ++i_;
            } else if (c == ';') {
                ++i_;
                EndCommand(false);
            } else if (c == '&') {
                if (At(1) == '>') {
                    // "&>" and "&>>" send output to a file; their target is read past so that it
                    // does not become an argument. This test comes first, or the "&" would end the
                    // command.
                    i_ += At(2) == '>' ? 3 : 2;
                    SkipRedirectTarget();
                } else {
                    // Takes "&&" and zsh's "&|" and "&!" as one operator, otherwise a single "&".
                    i_ += (At(1) == '&' || At(1) == '|' || At(1) == '!') ? 2 : 1;
                    EndCommand(false);
                }
            } else if (c == '|') {
                // "|" and "|&" feed the next command's input, "||" does not.
                const bool pipe = At(1) != '|';
                i_ += (At(1) == '|' || At(1) == '&') ? 2 : 1;
                EndCommand(pipe);
            } else if (c == '(' && current_.words.size() == 1 && NextNonBlank(1) == ')') {
                // "name ()": a function is defined, nothing runs yet.
                i_ = s_.find(')', i_) + 1;
                // Dropping the name keeps the definition from being listed as a command called
                // "name".
                current_ = {};
            } else if (c == '(' || c == ')') {
                ++i_;
                EndCommand(false);
                LineItem item;
                item.kind = c == '(' ? LineItem::kSubshellOpen : LineItem::kSubshellClose;
                line_.items.push_back(std::move(item));
            } else if ((c == '<' || c == '>') && At(1) == '(') {
                // Capture expects i_ at the opening bracket. The word stays in the command as an
                // argument, not fixed, because the shell puts a path of its own choosing in its
                // place.
                ++i_;
                Word w;
                w.raw = std::string(1, c) + Capture('(', ')');
                w.text = w.raw;
                w.fixed = false;
                current_.words.push_back(std::move(w));
            } else if (c == '<' || c == '>') {
                Redirect();
            } else if (c >= '0' && c <= '9' && DigitsThenRedirect()) {
                // Needs no bounds check: DigitsThenRedirect has found a "<" or ">" after the
                // digits. In "2>log" the "2" is skipped and the next round reads ">log".
                while (s_[i_] >= '0' && s_[i_] <= '9')
                    ++i_;
            } else {
                Word w = ReadWord();
                if ((w.text == "{" || w.text == "}") && w.fixed && w.raw.size() == 1) {
                    EndCommand(false);  // a group runs in this shell: no folder of its own
                    continue;
                }
                current_.words.push_back(std::move(w));
            }
            // Decides whether "#" starts a comment and whether digits number a redirection.
            // Testing the end of the text first keeps s_[i_ - 1] in range when a helper has
            // stepped past the end.
            at_word_start_ = i_ == 0 || i_ >= s_.size() || IsBlank(s_[i_ - 1]) || s_[i_ - 1] == '\n' ||
                             s_[i_ - 1] == ';' || s_[i_ - 1] == '&' || s_[i_ - 1] == '|' || s_[i_ - 1] == '(';
        }
        EndCommand(false);
        return std::move(line_);
    }

private:
    // Gives '\0' past the end, so callers can look ahead without checking bounds.
    char At(size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    char NextNonBlank(size_t ahead) const
    {
        size_t j = i_ + ahead;
        while (j < s_.size() && IsBlank(s_[j]))
            ++j;
        return j < s_.size() ? s_[j] : '\0';
    }

    bool DigitsThenRedirect() const
    {
        // Digits count as a descriptor only when they stand at the start of a word.
        if (!at_word_start_)
            return false;
        size_t j = i_;
        while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9')
            ++j;
        return j < s_.size() && (s_[j] == '<' || s_[j] == '>');
    }

    void EndCommand(bool pipe_follows)
    {
        // Nothing is added for an empty command, as between two newlines, but a lone "< file" is
        // kept for its input.
        if (!current_.words.empty() || !current_.input.empty()) {
            LineItem item;
            item.command = std::move(current_);
            line_.items.push_back(std::move(item));
        }
        // Resets the moved-from command to a known empty state before piped_in is set for what
        // follows.
        current_ = {};
        current_.piped_in = pipe_follows;
    }

    // From an opening `open` at i_ to its balanced close; returns the text with both, adds the
    // inner text to the substitutions.
    std::string Capture(char open, char close)
    {
        // With i_ at the "(" of "$(ls x)", "ls x" goes to the substitutions and "(ls x)" is
        // returned. Exactly one substitution is added per call, which is why callers that only
        // need the matching bracket can pop the last one. Without a closing bracket the rest of
        // the text is taken.
        const size_t begin = i_;
        int depth = 0;
        for (; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (c == '\\') {
                ++i_;
            } else if (c == '\'') {
                // Brackets inside single quotes do not count. An unclosed quote moves i_ to the
                // last character, so the loop then ends.
                const size_t end = s_.find('\'', i_ + 1);
                i_ = end == std::string_view::npos ? s_.size() - 1 : end;
            } else if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                break;
            }
        }
        const size_t end = std::min(i_, s_.size());
        line_.substitutions.emplace_back(s_.substr(begin + 1, end > begin ? end - begin - 1 : 0));
        if (i_ < s_.size())
            ++i_;
        return std::string(s_.substr(begin, i_ - begin));
    }

    std::string Backquoted()
    {
        const size_t begin = ++i_;
        // An escaped character is stepped over in pairs, so "\`" does not close the substitution.
        // That step can pass the end, hence the clamp below.
        while (i_ < s_.size() && s_[i_] != '`')
            i_ += s_[i_] == '\\' ? 2 : 1;
        const size_t end = std::min(i_, s_.size());
        line_.substitutions.emplace_back(s_.substr(begin, end - begin));
        if (i_ < s_.size())
            ++i_;
        return "`" + std::string(s_.substr(begin, end - begin)) + "`";
    }

    // A "$" at i_, into `w`: $HOME is put in; a substitution is captured; anything else is an
    // expansion known only when the line runs.
    void Dollar(Word& w)
    {
        // Must come before the "$(" test, which would also match and list the arithmetic as a
        // command line.
        if (At(1) == '(' && At(2) == '(') {
            ++i_;
            w.fixed = false;
            Capture('(', ')');
            line_.substitutions.pop_back();  // arithmetic
            return;
        }
        if (At(1) == '(') {
            ++i_;
            w.fixed = false;
            Capture('(', ')');
            return;
        }
        if (At(1) == '{') {
            ++i_;
            // Capture is used here just to find the matching brace; what it adds to the
            // substitutions is no command line.
            const std::string inner = Capture('{', '}');
            line_.substitutions.pop_back();
            if (inner == "{HOME}") {
                w.text += home_;
                return;
            }
            w.fixed = false;
            return;
        }
        size_t j = i_ + 1;
        while (j < s_.size() && IsNameChar(s_[j], j == i_ + 1))
            ++j;
        // The whole name is read before comparing, so "$HOMEDIR" is not taken for $HOME followed
        // by "DIR".
        const std::string_view name = s_.substr(i_ + 1, j - i_ - 1);
        if (name == "HOME" && !home_.empty()) {
            w.text += home_;
        } else {
            // The name stays in the text, but the text is no longer what the shell sees: "$X/a.sh"
            // is kept as "$X/a.sh" and not fixed.
            w.fixed = false;
            w.text += '$';
            w.text += name;
            if (name.empty() && j < s_.size())
                ++j;  // $1, $?, $$, $@ ...
        }
        i_ = j;
    }

    // Glob characters are not checked here, so "*.sh" in double quotes stays fixed, as the shell
    // takes it literally.
    void DoubleQuoted(Word& w)
    {
        for (++i_; i_ < s_.size() && s_[i_] != '"';) {
            const char c = s_[i_];
            // Only these characters are escaped inside double quotes. Before any other the
            // backslash stays: "a\b" keeps all three characters, while a backslash and newline
            // vanish.
            if (c == '\\' && i_ + 1 < s_.size() && std::string_view("$`\"\\\n").find(s_[i_ + 1]) != std::string_view::npos) {
                if (s_[i_ + 1] != '\n')
                    w.text += s_[i_ + 1];
                i_ += 2;
            } else if (!Expansion(w)) {
                w.text += c;
                ++i_;
            }
        }
        ++i_;
    }

    // A "$" or "`" at i_, into `w`; false for any other character.
    bool Expansion(Word& w)
    {
        if (s_[i_] == '`') {
            w.fixed = false;
            Backquoted();
            return true;
        }
        if (s_[i_] != '$')
            return false;
        Dollar(w);
        return true;
    }

    // Stepping over the character after a backslash keeps an escaped quote from ending the string.
    void AnsiQuoted(Word& w)
    {
        for (i_ += 2; i_ < s_.size() && s_[i_] != '\''; ++i_) {
            if (s_[i_] == '\\') {
                w.fixed = false;  // an escape whose character only the shell decodes
                ++i_;
            }
            if (i_ < s_.size())
                w.text += s_[i_];
        }
        ++i_;
    }

    Word ReadWord()
    {
        Word w;
        const size_t begin = i_;
        // "~" stands for the home folder only when alone or before "/". An empty home leaves the
        // word not fixed, since its path cannot be known.
        if (s_[i_] == '~' && (At(1) == '/' || At(1) == '\0' || EndsWord(At(1)))) {
            w.text = home_;
            w.fixed = !home_.empty();
            ++i_;
        } else if (s_[i_] == '~' || s_[i_] == '=') {
            w.fixed = false;  // ~user, zsh's =program
        }
        while (i_ < s_.size() && !EndsWord(s_[i_])) {
            const char c = s_[i_];
            if (c == '\'') {
                const size_t end = s_.find('\'', i_ + 1);
                // Without a closing quote the rest of the text belongs to the word.
                const size_t stop = end == std::string_view::npos ? s_.size() : end;
                w.text.append(s_.substr(i_ + 1, stop - i_ - 1));
                i_ = stop + 1;
            } else if (c == '$' && At(1) == '\'') {
                AnsiQuoted(w);
            } else if (c == '"') {
                DoubleQuoted(w);
            } else if (c == '\\') {
                if (i_ + 1 < s_.size() && s_[i_ + 1] != '\n')
                    w.text += s_[i_ + 1];
                i_ += 2;
            } else if (!Expansion(w)) {
                // Globs, brace lists and zsh's qualifiers make the words only the shell knows.
                if (c == '*' || c == '?' || c == '[' || c == '{')
                    w.fixed = false;
                w.text += c;
                ++i_;
            }
            if (i_ < s_.size() && s_[i_] == '(' && !w.fixed) {
                // A "(" normally ends a word; after a word already not fixed it belongs to it.
                // "*.sh(.)" has its qualifier dropped, while "=(make x)" keeps "make x" as a
                // substitution.
                const bool process = w.text == "=";  // zsh's =(...) runs a command
                Capture('(', ')');
                if (!process)
                    line_.substitutions.pop_back();  // a glob qualifier
            }
        }
        // The steps over escapes and closing quotes can go past the end when the text stops early.
        i_ = std::min(i_, s_.size());
        w.raw = std::string(s_.substr(begin, i_ - begin));
        return w;
    }

    void SkipRedirectTarget()
    {
        while (i_ < s_.size() && IsBlank(s_[i_]))
            ++i_;
        // The word is thrown away, but a substitution inside it is still recorded, as in ">
        // $(name)", because the shell runs it.
        if (i_ < s_.size() && !EndsWord(s_[i_]))
            ReadWord();
    }

    void Redirect()
    {
        const char c = s_[i_];
        // The longest operator is tested first, or "<<<" would be read as a here-document.
        if (c == '<' && At(1) == '<' && At(2) == '<') {
            i_ += 3;
            SkipRedirectTarget();
            return;
        }
        if (c == '<' && At(1) == '<') {
            i_ += 2;
            const bool strip_tabs = At(0) == '-';
            if (strip_tabs)
                ++i_;
            while (i_ < s_.size() && IsBlank(s_[i_]))
                ++i_;
            // ReadWord removes the quotes, so <<'EOF' ends at a plain EOF line. The item count is
            // the index this command gets when it ends: in "cat a; sh <<E" one item is stored, so
            // the owner is 1.
            if (i_ < s_.size() && !EndsWord(s_[i_]))
                pending_.push_back({ReadWord().text, strip_tabs, line_.items.size()});
            return;
        }
        ++i_;
        if (c == '<' && (At(0) == '&' || At(0) == '>'))
            ++i_;
        else if (c == '>' && (At(0) == '>' || At(0) == '|' || At(0) == '!' || At(0) == '&'))
            ++i_;
        // True only for a plain "<": after "<&" or "<>" the last character read is not "<". In "sh
        // <&3" the "3" is read and dropped instead of being taken as a file.
        const bool input = c == '<' && s_[i_ - 1] == '<';
        while (i_ < s_.size() && IsBlank(s_[i_]))
            ++i_;
        if (i_ >= s_.size() || EndsWord(s_[i_]))
            return;
        Word target = ReadWord();
        if (input)
            current_.input.push_back(std::move(target));
    }

    // The bodies of the here-documents opened on the line just ended.
    void ReadHereDocuments()
    {
        // Bodies follow one another in the order their operators were written. Reading them here
        // moves i_ past them, so their lines are not taken as commands.
        for (const Pending& doc : pending_) {
            std::string body;
            while (i_ < s_.size()) {
                const size_t feed = std::min(s_.find('\n', i_), s_.size());
                std::string_view text = s_.substr(i_, feed - i_);
                i_ = feed + (feed < s_.size() ? 1 : 0);
                // Tabs go before the comparison, so an indented delimiter also ends a "<<-"
                // document.
                if (doc.strip_tabs)
                    while (!text.empty() && text.front() == '\t')
                        text.remove_prefix(1);
                if (text == doc.delimiter)
                    break;
                body.append(text).push_back('\n');
            }
            // With several here-documents on one command the last body replaces the earlier ones.
            if (doc.owner < line_.items.size())
                line_.items[doc.owner].command.here_document = std::move(body);
        }
        pending_.clear();
    }

    struct Pending {
        std::string delimiter;
        bool strip_tabs = false;
        // Index in line_.items of the command that reads the body.
        size_t owner = 0;
    };

    std::string_view s_;
    // Refers to the caller's string, as s_ does to its text, so both must outlive the Lexer.
    const std::string& home_;
    // May stand past the end after an escape or an unclosed quote; loops therefore compare with
    // "<".
    size_t i_ = 0;
    bool at_word_start_ = true;
    Line line_;
    SimpleCommand current_;
    std::vector<Pending> pending_;
};

}  // namespace

Line LexLine(std::string_view text, const std::string& home)
{
    // The Line owns copies of its strings, so it stays valid after the text is gone.
    return Lexer(text, home).Run();
}

}  // namespace shell_run_files
