/*
 * Decides from a command's text whether it runs at once, asks the user first or is refused. The
 * trimmed text is searched for credential reads, raw and then de-quoted, and `ScanCommand` splits
 * it into pipeline stages whose words are checked again as expanded. A credential hit outranks the
 * scanner's own verdict. After that every stage has to pass the name tables or
 * `ConditionalCommand`, which reads options through `ParseArgs`, and the first stage that does not
 * pass decides. `EvaluatePowerShellCommand` wraps this with the sandbox conditions, using the
 * paths and programs gathered on the way. The name lists given to callers come from the same
 * tables.
 */
#include "tools/shell_web/shell_policy.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "tools/core/secret_guard.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

using shell_policy_detail::OptionTable;
using shell_policy_detail::ParsedArgs;

// Run without review whatever their arguments (the GNU tools of this system).
constexpr std::string_view kReadOnly[] = {
    "ls",      "cat",     "head",     "tail",     "wc",      "grep",      "egrep",     "fgrep",
    "stat",    "du",      "df",       "pwd",      "echo",    "printf",    "cal",       "uname",
    "which",   "whereis", "type",     "whoami",   "id",      "groups",    "printenv",  "cut",
    "tr",      "nl",      "column",   "diff",     "cmp",     "comm",      "basename",  "dirname",
    "realpath", "readlink", "md5sum", "sha1sum",  "sha256sum", "sha512sum", "shasum",  "cksum",
    "hexdump", "od",      "strings",  "uptime",   "ps",      "free"};

// Run without review within the limit named; `ConditionalCommand` holds the rule of each.
constexpr std::pair<std::string_view, std::string_view> kConditional[] = {
    {"find", "no -exec/-delete/-fprint"}, {"rg", "no --pre or -z"},   {"sort", "no -o"},
    {"uniq", "no output file"},           {"file", "no -C"},           {"tree", "no -o/-R/-H"},
    {"xxd", "no -r or output file"},      {"date", "+format, -u or -R"}, {"hostname", "no arguments"},
    {"sysctl", "read only"},              {"arch", "no arguments"}};

// xxd reads options only up to its first operand and takes any option by its first letters
// ("-rx" is -r); everything after that operand is a file, whatever it begins with.
bool XxdWrites(const PolicyStage& stage)
{
    // Two or more operands mean an output file. For "xxd -l 16 in" the option skips "16" and only
    // "in" counts, so the result is false; "xxd in out" counts 2 and is true.
    int operands = 0;
    bool options = true;
    for (size_t i = 1; i < stage.size(); ++i) {
        const std::string& w = stage[i];
        if (!options) {
            ++operands;
            continue;
        }
        if (w == "--") {
            options = false;
            continue;
        }
        // One dash of a long option is dropped so both spellings meet the same test: "--revert"
        // becomes "-revert", whose second character is "r".
        const std::string_view bare = std::string_view(w).substr(w.starts_with("--") && w.size() > 2 ? 1 : 0);
        // A lone "-" or an empty word is an operand too, and like any first operand it ends option
        // reading.
        if (bare.size() < 2 || bare[0] != '-') {
            options = false;
            ++operands;
            continue;
        }
        if (bare[1] == 'r')
            return true;
        // A value option written alone takes the next word.
        if (bare.size() == 2 && std::string_view("cglnos").find(bare[1]) != std::string_view::npos)
            ++i;
    }
    return operands > 1;
}

// rg -z (--search-zip) hands each compressed file to a decompressor and searches what it gives
// back, which no look at the file's own bytes can judge. Any short cluster with a "z" counts: a
// pattern given as "-ez" asks too, which costs only a card.
bool RgSearchesInsideCompressed(const PolicyStage& stage)
{
    for (size_t i = 1; i < stage.size(); ++i) {
        const std::string& w = stage[i];
        // Words after "--" are patterns or paths, so a "z" in them asks for nothing.
        if (w == "--")
            break;
        if (w == "--search-zip" || (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('z') != std::string::npos))
            return true;
    }
    return false;
}

// `HasArg` compares whole words, so each variant needs its own entry: "-exec" does not match
// "-execdir".
const std::vector<std::string_view> kFindActs = {"-exec",   "-execdir", "-ok",      "-okdir", "-delete",
                                                 "-fprint", "-fprint0", "-fprintf", "-fls"};

// Both flags false is the "never" outcome: the command neither runs nor goes to the user for
// approval. The braces follow the field order auto_run, needs_review, reason.
PolicyDecision Refused(std::string reason) { return {false, false, std::move(reason)}; }
PolicyDecision Review(std::string reason) { return {false, true, std::move(reason)}; }

// Matches the full form exactly. `ParseArgs` has already expanded abbreviations, but a short
// option and its long twin stay separate names, so callers ask for both.
bool Has(const ParsedArgs& args, std::string_view option)
{
    return std::find(args.options.begin(), args.options.end(), option) != args.options.end();
}

// The short letters listed take a value, which keeps the letters of a value from being read as
// options: "-k2o" gives only "-k", while "-ro out" gives "-r" and "-o" and takes "out" as the
// value. A long name ending in "=" needs a value, and one ending in "=?" may have one only after
// its own "=". The table is built once, on first use, and its views point at literals that live as
// long as the program.
const OptionTable& SortOptions()
{
    static const OptionTable table{
        "kSoTt", "",
        {"--ignore-leading-blanks", "--dictionary-order", "--ignore-case", "--general-numeric-sort",
         "--ignore-nonprinting", "--month-sort", "--human-numeric-sort", "--numeric-sort", "--random-sort",
         "--random-source=", "--reverse", "--sort=", "--version-sort", "--batch-size=", "--check=?",
         "--compress-program=", "--debug", "--files0-from=", "--key=", "--merge", "--output=", "--stable",
         "--buffer-size=", "--field-separator=", "--temporary-directory=", "--parallel=", "--unique",
         "--zero-terminated", "--help", "--version"}};
    return table;
}

// The letters "p" and "f" take a value only when it is attached: "-pFILE" gives "-p" and stops
// there, while in "-p FILE" the next word stays an operand.
const OptionTable& SysctlOptions()
{
    static const OptionTable table{
        "r", "pf",
        {"--all", "--binary", "--ignore", "--names", "--values", "--load=?", "--system", "--pattern=", "--quiet",
         "--write", "--deprecated", "--dry-run", "--help", "--version"}};
    return table;
}

const OptionTable& TreeOptions()
{
    static const OptionTable table{
        "oHLPITn", "",
        {"--help", "--version", "--inodes", "--device", "--noreport", "--nolinks", "--dirsfirst", "--filesfirst",
         "--charset=", "--filelimit=", "--si", "--du", "--prune", "--timefmt=", "--ignore-case", "--matchdirs",
         "--fromfile", "--info", "--gitignore", "--gitfile=", "--sort=", "--metafirst", "--hintro=", "--houtro=",
         "--opt-toggle", "--hyperlink", "--scheme=", "--authority=", "--fflinks", "--noindent"}};
    return table;
}

// "--mime" is a full name here and also the beginning of "--mime-type" and "--mime-encoding",
// which is why `ParseArgs` lets an exact name win over abbreviations.
const OptionTable& FileOptions()
{
    static const OptionTable table{
        "efFmP", "",
        {"--apple", "--brief", "--checking-printout", "--compile", "--dereference", "--exclude=", "--exclude-quiet=",
         "--extension", "--files-from=", "--keep-going", "--list", "--magic-file=", "--mime", "--mime-type",
         "--mime-encoding", "--no-buffer", "--no-dereference", "--no-pad", "--no-sandbox", "--parameter=",
         "--preserve-date", "--print0", "--raw", "--separator=", "--special-files", "--uncompress",
         "--uncompress-noreport", "--version", "--help"}};
    return table;
}

const OptionTable& HostnameOptions()
{
    static const OptionTable table{
        "F", "",
        {"--alias", "--all-ip-addresses", "--boot", "--domain", "--file=", "--fqdn", "--long", "--ip-address",
         "--all-fqdns", "--short", "--yp", "--nis", "--verbose", "--version", "--help"}};
    return table;
}

// False for a command word without conditions; otherwise true, with `reason` set when the
// stage needs review.
bool ConditionalCommand(const PolicyStage& stage, std::string& reason)
{
    using shell_policy_detail::ParseArgs;
    // The stage must not be empty; `EvaluateZshCommand` checks that first. This chain is what
    // enforces the limits, while `kConditional` only supplies names and limit texts to the lists,
    // so a new command needs an entry in both.
    const std::string& cmd = stage[0];
    if (cmd == "arch") {
        if (stage.size() > 1)
            reason = "arch with arguments can run a program";
    } else if (cmd == "rg") {
        // The prefix catches "--pre=sh" and "--pre sh" alike. It also matches longer names such as
        // "--pretty", which then ask as well.
        if (HasArgPrefix(stage, "--pre"))
            reason = "rg --pre runs a program";
        else if (RgSearchesInsideCompressed(stage))
            reason = "rg -z reads inside compressed files, which needs review";
    } else if (cmd == "find") {
        if (HasArg(stage, kFindActs))
            reason = "find with -exec/-delete/-fprint needs review";
    } else if (cmd == "sort") {
        // Parsing is needed because the option can hide in a cluster ("-ro out") or an
        // abbreviation ("--out=x" becomes "--output"), which comparing whole words would not find.
        const ParsedArgs args = ParseArgs(stage, SortOptions());
        if (Has(args, "--compress-program"))
            reason = "sort --compress-program runs a program";
        else if (Has(args, "-o") || Has(args, "--output") || HasArgPrefix(stage, "--output"))
            reason = "sort -o writes a file";
    } else if (cmd == "uniq") {
        // The first file is the input and the second the output. The value of an option given as
        // its own word is counted too, so "uniq -f 1 in" reaches 2 and asks.
        if (CountFileOperands(stage) > 1)
            reason = "uniq with an output file writes a file";
    } else if (cmd == "file") {
        const ParsedArgs args = ParseArgs(stage, FileOptions());
        if (Has(args, "-C") || Has(args, "--compile"))
            reason = "file -C writes a magic file";
    } else if (cmd == "tree") {
        const ParsedArgs args = ParseArgs(stage, TreeOptions());
        if (Has(args, "-o") || Has(args, "-R") || Has(args, "-H"))
            reason = "tree -o, -R or -H writes files";
    } else if (cmd == "xxd") {
        if (XxdWrites(stage))
            reason = "xxd -r or an output file writes data";
    } else if (cmd == "date") {
        // An allow list: each argument has to be a "+" format, "-u" or "-R", and the first other
        // word, even an empty one, asks.
        for (size_t i = 1; i < stage.size(); ++i) {
            const std::string& a = stage[i];
            if (a.empty() || (a[0] != '+' && a != "-u" && a != "-R")) {
                reason = "date with arguments other than +format, -u or -R needs review";
                break;
            }
        }
    } else if (cmd == "hostname") {
        const ParsedArgs args = ParseArgs(stage, HostnameOptions());
        // The two operand tests cover different cases: `CountOperands` also counts words that
        // `ParseArgs` took as option values, and `args.operands` also holds words after "--" that
        // begin with "-", as in "hostname -- -x".
        if (CountOperands(stage) >= 1 || !args.operands.empty() || Has(args, "-F") || Has(args, "--file")
            || Has(args, "-b") || Has(args, "--boot"))
            reason = "hostname with an argument sets the host name";
    } else if (cmd == "sysctl") {
        const ParsedArgs args = ParseArgs(stage, SysctlOptions());
        bool sets = Has(args, "-w") || Has(args, "--write") || Has(args, "-p") || Has(args, "-f")
                    || Has(args, "--load") || Has(args, "--system");
        // An assignment needs no option: "sysctl name=1" sets a value by itself, so an "=" in any
        // argument counts. The loop is skipped once an option has already answered.
        for (size_t i = 1; i < stage.size() && !sets; ++i)
            sets = stage[i].find('=') != std::string::npos;
        if (sets)
            reason = "sysctl that sets a value needs review";
    } else {
        // Tells the caller that the command is in no conditional group, which is different from
        // true with an empty `reason`, meaning its conditions are met.
        return false;
    }
    return true;
}

// Returns an empty string when nothing is found. The phrase starts with a verb and has no full
// stop, because the refusal text puts it after "this command".
std::string CredentialPhrase(std::string_view text)
{
    std::string phrase = DetectSecretStoreAccess(text);
    if (phrase.empty())
        phrase = shell_policy_detail::KeychainAccess(text);
    return phrase;
}

// Capitals are left out because `KeychainAccess` lowers the text first. A "/" and a "-" belong to
// words so that a full program path and an option each stay whole.
bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '/';
}

}  // namespace

namespace shell_policy_detail {

std::string KeychainAccess(std::string_view text)
{
    const std::string lower = vt_ascii::Lower(text);
    std::vector<std::string> words;
    std::string current;
    // Everything that is not a word character ends a word, so quotes, blanks and operators all
    // separate and leave one flat list with no trace of the stages.
    for (char c : lower) {
        if (IsWordChar(c)) {
            current += c;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    // The subcommand must directly follow the program name, so the last word alone can never
    // match.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "security" && words[i] != "/usr/bin/security")
            continue;
        const std::string& sub = words[i + 1];
        if (sub == "dump-keychain" || sub == "export")
            return "reads a keychain's saved secrets (`security " + sub + "`)";
        // Finding an entry is not enough to match: a later short option holding "w" or "g" must
        // ask for the password itself. "security find-generic-password -s x" passes this test, and
        // adding "-w" makes it return the phrase.
        if (sub.rfind("find-", 0) == 0 && sub.size() >= 9 && sub.find("-password") != std::string::npos) {
            for (size_t j = i + 2; j < words.size(); ++j) {
                const std::string& w = words[j];
                if (w.size() >= 2 && w[0] == '-' && w[1] != '-'
                    && (w.find('w') != std::string::npos || w.find('g') != std::string::npos))
                    return "reads a saved password from a keychain (`security " + sub + "`)";
            }
        }
    }
    return {};
}

std::string DequotedWords(std::string_view text)
{
    std::string joined;
    std::string word;
    // Tells an empty quoted word from no word at all. "a '' b" keeps its middle word and becomes
    // "a", two blanks, "b", while repeated blanks in the input add nothing.
    bool started = false;
    auto end_word = [&] {
        if (!started)
            return;
        if (!joined.empty())
            joined += ' ';
        joined += word;
        word.clear();
        started = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            started = true;
            const size_t close = text.find('\'', i + 1);
            // Without a closing quote the rest of the text becomes the word, as this function has
            // no way to fail. `i` then stands at the end and the loop stops.
            const size_t stop = close == std::string_view::npos ? text.size() : close;
            word.append(text.substr(i + 1, stop - i - 1));
            i = stop;
        } else if (c == '"') {
            started = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                word += text[i];
            }
        } else if (c == '\\') {
            started = true;
            if (i + 1 < text.size())
                word += text[++i];
        } else if (std::string_view(" \t\r\n|&;<>(){}`").find(c) != std::string_view::npos) {
            end_word();
        } else {
            started = true;
            word += c;
        }
    }
    end_word();
    return joined;
}

// Walks the words once and skips those that are option values, so a value is taken neither for an
// operand nor for an option. Reading "sort -k 2 -o out in" gives the options "-k" and "-o" and the
// single operand "in".
ParsedArgs ParseArgs(const PolicyStage& stage, const OptionTable& table)
{
    ParsedArgs args;
    bool options_done = false;
    for (size_t i = 1; i < stage.size(); ++i) {
        const std::string& w = stage[i];
        // A lone "-" or an empty word is an operand, and after "--" so is everything else.
        if (options_done || w.size() < 2 || w[0] != '-') {
            args.operands.push_back(w);
            continue;
        }
        if (w == "--") {
            options_done = true;
            continue;
        }
        if (w[1] == '-') {
            const size_t eq = w.find('=');
            // Without an "=", `eq` is npos and the name is the whole word; "--key=2" gives
            // "--key".
            const std::string_view name = std::string_view(w).substr(0, eq);
            // GNU getopt_long: an exact name, else the one option the text abbreviates.
            std::string_view match;
            int matches = 0;
            for (std::string_view full : table.long_options) {
                const std::string_view bare = full.substr(0, full.find('='));
                // An exact name ends the search with a count of one, whatever longer names it
                // begins and however many were counted before it.
                if (bare == name) {
                    match = full;
                    matches = 1;
                    break;
                }
                if (bare.substr(0, name.size()) == name) {
                    match = full;
                    ++matches;
                }
            }
            // For sort, "--ra" begins both "--random-sort" and "--random-source", so the count is
            // 2 and the text stays as typed. Its value, if it has one, is not skipped and shows up
            // as an operand.
            if (matches != 1) {
                args.options.emplace_back(name);  // unknown or ambiguous: kept as written
                continue;
            }
            const size_t mark = match.find('=');
            args.options.emplace_back(match.substr(0, mark));
            // Only a bare "=" mark makes the next word a value: "--key 2" skips "2", and "--key=2"
            // carries its own. With "=?" the next word is left alone.
            const bool required = mark != std::string_view::npos && match.substr(mark) == "=";
            if (required && eq == std::string::npos)
                ++i;  // the next word is its value
            continue;
        }
        for (size_t k = 1; k < w.size(); ++k) {
            const char letter = w[k];
            args.options.push_back(std::string("-") + letter);
            if (table.short_with_value.find(letter) != std::string_view::npos) {
                // When the letter is the last of its word the value is the next one, so `i` moves
                // past it. Otherwise the rest of the word is the value, and the break keeps it
                // from being read as letters.
                if (k + 1 == w.size())
                    ++i;  // the next word is its value
                break;
            }
            if (table.short_optional_value.find(letter) != std::string_view::npos)
                break;  // the rest of the cluster is its value
        }
    }
    return args;
}

}  // namespace shell_policy_detail

bool HasArg(const PolicyStage& stage, const std::vector<std::string_view>& options)
{
    // Word 0 is the command itself. The search does not stop at "--", so an equal word after it
    // counts too.
    for (size_t i = 1; i < stage.size(); ++i) {
        if (std::find(options.begin(), options.end(), stage[i]) != options.end())
            return true;
    }
    return false;
}

bool HasArgPrefix(const PolicyStage& stage, std::string_view prefix)
{
    for (size_t i = 1; i < stage.size(); ++i) {
        if (stage[i].size() >= prefix.size() && std::string_view(stage[i]).substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

int CountOperands(const PolicyStage& stage)
{
    int count = 0;
    // Option values written as separate words count, since no option table is used here.
    for (size_t i = 1; i < stage.size(); ++i) {
        if (stage[i].empty() || stage[i][0] != '-')
            ++count;
    }
    return count;
}

int CountFileOperands(const PolicyStage& stage)
{
    int count = 0;
    bool options_done = false;
    for (size_t i = 1; i < stage.size(); ++i) {
        // The first "--" is not counted itself, but everything after it is: "uniq -- -a b" gives
        // 2.
        if (!options_done && stage[i] == "--")
            options_done = true;
        else if (options_done || stage[i].empty() || stage[i][0] != '-')
            ++count;
    }
    return count;
}

// Quoting is lost in the words, so a quoted operator is plain text by the time the stages are
// judged. On false, `stages` may hold those finished before the stop and must not be taken as the
// whole command.
bool ScanCommand(std::string_view text, std::vector<PolicyStage>& stages, PolicyDecision& decision)
{
    static const char* kNonAscii = "non-ASCII characters are not eligible for automatic run";
    static const char* kExpansion = "shell expansion other than $NAME needs review";
    static const char* kSubstitution = "command substitution needs review";
    stages.clear();
    PolicyStage stage;
    std::string word;
    bool started = false;
    // Only a started word is pushed, so a run of blanks adds nothing while '' adds an empty word,
    // as the shell itself would pass it.
    auto end_word = [&] {
        if (started)
            stage.push_back(word);
        word.clear();
        started = false;
    };
    // Always returns false, which lets each refusal fill `decision` and leave the scan in one
    // statement.
    auto fail = [&](PolicyDecision d) {
        decision = std::move(d);
        return false;
    };
    static const char* kOptionGlob = "a glob that can expand into an option needs review (write ./*.txt, not *.txt)";
    // A dollar sign at `i`: kept when a plain name follows, one that no modifier (":s/a/b/",
    // ":h") or subscript ("[...]") goes with, else a review.
    auto dollar_ok = [&](size_t i) {
        // "$HOME/x" stops at "/" and is accepted. "$1", "$(", "${" and a "$" at the end have no
        // name and fail at once, and "$f:h" or "$a[1]" fail on the character after the name.
        size_t j = i + 1;
        const auto name_char = [&](bool first) {
            const char n = text[j];
            return n == '_' || (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || (!first && n >= '0' && n <= '9');
        };
        if (j >= text.size() || !name_char(true))
            return false;
        while (j < text.size() && name_char(false))
            ++j;
        return j >= text.size() || (text[j] != ':' && text[j] != '[');
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A plain char may be signed, and then bytes from 0x80 up would be negative and pass the
        // comparison below.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80)
            return fail(Review(kNonAscii));
        switch (c) {
        case '\n':
        case '\r':
            return fail(Review("multi-line commands need review"));
        case ' ':
        case '\t':
            end_word();
            break;
        // Nothing is special inside single quotes, so the text is copied as it stands and `i`
        // jumps to the closing quote.
        case '\'': {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos)
                return fail(Refused("unterminated single-quoted string"));
            word.append(text.substr(i + 1, close - i - 1));
            started = true;
            i = close;
            break;
        }
        case '"': {
            started = true;
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                const char d = text[i];
                if (static_cast<unsigned char>(d) >= 0x80)
                    return fail(Review(kNonAscii));
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // Taking the escaped character here keeps \" from closing the string and \$
                    // from being tested as an expansion. A backslash at the very end leaves the
                    // string open, which is refused below.
                    if (i + 1 < text.size())
                        word += text[++i];
                    else
                        word += d;
                } else if (d == '$') {
                    if (!dollar_ok(i))
                        return fail(Review(kExpansion));
                    word += d;
                } else if (d == '`') {
                    return fail(Review(kSubstitution));
                } else {
                    word += d;
                }
            }
            if (!closed)
                return fail(Refused("unterminated double-quoted string"));
            break;
        }
        case '\\':
            if (i + 1 < text.size()) {
                word += text[++i];
                started = true;
            }
            break;
        case '|':
            if (i + 1 < text.size() && (text[i + 1] == '|' || text[i + 1] == '&'))
                return fail(Review("command separators (||, |&) need review"));
            // The last word has to join its stage before the stage is stored. In "a | | b" the
            // middle stage is stored empty, and `EvaluateZshCommand` asks about it later.
            end_word();
            stages.push_back(std::move(stage));
            stage.clear();
            break;
        case '&':
        case ';':
            return fail(Review("command separators or background (& ;) need review"));
        case '<':
        case '>': {
            static const char* kRedirect = "redirection other than 2>/dev/null or 2>&1 needs review";
            if (c == '<')
                return fail(Review(kRedirect));
            const std::string_view rest = text.substr(i + 1);
            size_t skip = 0;
            if (rest.substr(0, 9) == "/dev/null")
                skip = 9;
            else if (rest.substr(0, 10) == " /dev/null")
                skip = 10;
            // The name must end here, at a blank, a pipe or the end of the text; otherwise
            // "/dev/nullx", a real file, would pass as the null device.
            const bool nullEnd = skip != 0 && (skip == rest.size() || rest[skip] == ' ' || rest[skip] == '\t' || rest[skip] == '|');
            if (nullEnd) {
                // A "2" touching the ">" is the stream number, not an argument, so it is dropped.
                // In "echo 2 >/dev/null" the blank has already ended the word, and "2" stays an
                // argument.
                if (started && word == "2") {
                    word.clear();
                    started = false;
                }
                i += skip;
                break;
            }
            // The "&" must be consumed here, since on the next turn it would be read as a
            // background sign and ask. After the jump `i` is on the "1", and the loop steps past
            // it.
            if (started && word == "2" && rest.substr(0, 2) == "&1") {
                word.clear();
                started = false;
                i += 2;
                break;
            }
            return fail(Review(kRedirect));
        }
        case '(':
        case ')':
        case '{':
        case '}':
            return fail(Review("grouping, subshells and glob qualifiers need review"));
        case '$':
            if (!dollar_ok(i))
                return fail(Review(kExpansion));
            word += c;
            started = true;
            break;
        case '`':
            return fail(Review(kSubstitution));
        case '*':
        case '?':
        case '[':
            // What a glob expands to begins like the word: one that begins with it, with "-" or
            // with a variable (empty when unset) can become any option (a file named
            // "--pre=sh", "-exe?" as "-exec").
            if (word.empty() || word[0] == '-'
                || (word[0] == '$' && !word.starts_with("$HOME/") && !word.starts_with("$PWD/")))
                return fail(Review(kOptionGlob));
            word += c;
            started = true;
            break;
        default:
            word += c;
            started = true;
            break;
        }
    }
    // The text has no closing separator, so the last word and stage are stored here. On success
    // there is at least one stage, and "ls |" ends with an empty one.
    end_word();
    stages.push_back(std::move(stage));
    return true;
}

PolicyDecision EvaluateZshCommand(std::string_view command)
{
    return EvaluateZshCommand(command, nullptr, nullptr);
}

PolicyDecision EvaluateZshCommand(std::string_view command, std::vector<std::string>* reached,
                                  std::vector<std::string>* programs)
{
    const std::string text = TrimAsciiWhitespace(command);
    if (text.empty())
        return Refused("empty command");
    // Quotes and backslashes inside a name do not hide it: the de-quoted words are read too.
    std::string phrase = CredentialPhrase(text);
    if (phrase.empty())
        phrase = CredentialPhrase(shell_policy_detail::DequotedWords(text));
    std::vector<PolicyStage> stages;
    PolicyDecision decision;
    // The scan runs now because the expansion below needs its stages, but its verdict waits until
    // the credential check is over. Returning it early would turn a refused credential read into a
    // mere request for approval.
    const bool scanned = ScanCommand(text, stages, decision);
    if (phrase.empty()) {
        // The words as zsh expands them: what a glob, "~" or a link reaches, what a search reads.
        if (scanned) {
            // `reached` and `programs` are filled even when a later rule makes the command ask, so
            // they mean something to the caller only together with the decision.
            phrase = shell_policy_detail::ExpandedStoreAccess(stages, reached);
            if (programs)
                for (const PolicyStage& stage : stages)
                    if (!stage.empty())
                        programs->push_back(stage[0]);
        } else {
            // Word 0 of a stage is its command word, so a filler goes there and each word of the
            // text stands as an argument. The stage borders are unknown after a failed scan, hence
            // one stage for everything.
            PolicyStage words{""};
            const std::string joined = shell_policy_detail::DequotedWords(text);
            // A missing blank makes the end the text's size. With "cat a" (size 5) the cuts are 0
            // to 3 and 4 to 5, then `at` is 6 and the loop ends.
            for (size_t at = 0; at <= joined.size();) {
                const size_t end = std::min(joined.find(' ', at), joined.size());
                words.push_back(joined.substr(at, end - at));
                at = end + 1;
            }
            phrase = shell_policy_detail::ExpandedStoreAccess({words});
        }
    }
    // This is a refusal, not a review, so approval cannot let the command through.
    if (!phrase.empty())
        return Refused("this command " + phrase + ". " +
                       "Vantorell never lets tools read stored credentials, tokens or passwords, and approving tools "
                       "for this chat does not change that. Do not try another way to get the secret. If a task "
                       "needs authentication, use a tool that keeps its own login (for example `git push`, or `gh` "
                       "after the user has run `gh auth login`), or ask the user to do that step themselves.");

    if (!scanned)
        return decision;
    for (const PolicyStage& stage : stages) {
        if (stage.empty())
            return Review("empty pipeline stage");
        const std::string& cmd = stage[0];
        // "A=1 ls" would put "A=1" in the command's place; the assignment can change how the
        // program after it behaves.
        if (cmd.find('=') != std::string::npos)
            return Review("environment assignments before a command need review");
        // The tables vouch for bare names only: "./ls" may be quite another program than "ls".
        if (cmd.find('/') != std::string::npos)
            return Review("running a program by path needs review");
        // zsh's printf assigns to a named variable (-v) and evaluates numeric arguments as
        // arithmetic, where a subscript runs substitutions.
        const auto has_bracket = [](const std::string& w) { return w.find('[') != std::string::npos; };
        // The bracket test covers each argument, the format included, so "printf '%d' 'a[1]'" asks
        // although `printf` is in `kReadOnly`.
        if (cmd == "printf" && (HasArgPrefix(stage, "-v") || std::any_of(stage.begin() + 1, stage.end(), has_bracket)))
            return Review("printf -v or a subscript in printf's arguments needs review");
        if (std::find(std::begin(kReadOnly), std::end(kReadOnly), cmd) != std::end(kReadOnly))
            continue;
        std::string reason;
        // True with an empty `reason` means the limits are kept, and the loop goes on to the next
        // stage, since one harmless stage says nothing about the others.
        if (ConditionalCommand(stage, reason)) {
            if (!reason.empty())
                return Review(reason);
            continue;
        }
        // Unknown commands ask by default, so leaving a name out of the tables costs an approval
        // and never lets it run unasked.
        return Review("'" + cmd + "' is outside the automatic read-only profile");
    }
    return {true, false, ""};
}

PolicyDecision EvaluatePowerShellCommand(std::string_view command, const std::vector<std::string>& roots)
{
    std::vector<std::string> reached;
    std::vector<std::string> programs;
    // A refusal or a request for review from here is returned unchanged; the sandbox checks below
    // can only turn an automatic run into a question.
    PolicyDecision decision = EvaluateZshCommand(command, &reached, &programs);
    // What runs without asking runs in the sandbox; without one, everything asks.
    if (decision.auto_run && !shell_sandbox::Available())
        return Review(std::string(kNoSandbox));
    // `roots` matters only at this point, and an empty answer from `OutsideSandboxView` means that
    // everything the command names can be seen in the sandbox.
    if (decision.auto_run) {
        if (std::string outside = shell_policy_detail::OutsideSandboxView(reached, programs, roots); !outside.empty())
            return Review(outside);
    }
    return decision;
}

std::vector<std::string> ShellSandboxRoots(const std::string& cwd, const std::string& project_root,
                                           const std::vector<std::string>& granted)
{
    std::vector<std::string> roots;
    // Pointers avoid copying both strings into the list. Empty folders are left out, the order is
    // kept, and a folder given twice appears twice.
    for (const std::string* root : {&cwd, &project_root})
        if (!root->empty())
            roots.push_back(*root);
    for (const std::string& root : granted)
        if (!root.empty())
            roots.push_back(root);
    return roots;
}

std::vector<std::string_view> ShellAutoRunCommandNames()
{
    // The views point at string literals, so they stay valid after the vector is gone.
    std::vector<std::string_view> names(std::begin(kReadOnly), std::end(kReadOnly));
    for (const auto& [name, limit] : kConditional)
        names.push_back(name);
    return names;
}

std::string ShellAutoRunCommandsText()
{
    std::string text;
    for (std::string_view name : kReadOnly) {
        text += name;
        text += ", ";
    }
    for (const auto& [name, limit] : kConditional) {
        text += name;
        text += " (";
        text += limit;
        text += "), ";
    }
    // Every entry ends in ", ", so the last two characters are cut, leaving "arch (no arguments)"
    // as the end. This relies on the tables not both being empty, since the size would wrap below
    // zero.
    text.resize(text.size() - 2);
    return text;
}
