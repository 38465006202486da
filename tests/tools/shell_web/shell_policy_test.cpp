// The shell command policy: which commands run at once, which wait for approval and which are
// refused, with the exact reasons; and the option reading behind the conditional commands.
#include <gtest/gtest.h>

#include "tools/shell_web/shell_policy.h"

namespace {

// Feeds command lines to both evaluators of the policy and compares the flags and the reason they
// return with what is expected. Check runs the tables of Case rows; the tests with loops of their
// own look at the list text, at reasons built from the command word and at the longer refusals. A
// decision has two flags, so the three kinds come out as auto_run alone, needs_review alone, or
// neither for a refusal. The last two tests call the dequoting and argument helpers directly.
enum Kind { kAuto, kReview, kRefused };

// For kAuto the reason must be the empty string, since Check compares it exactly. For the other
// kinds it is the whole text, except that a refusal starting with "this command " need only give
// the start of the real one.
struct Case {
    std::string command;
    Kind kind;
    std::string reason;
};

constexpr const char* kRedirect = "redirection other than 2>/dev/null or 2>&1 needs review";
constexpr const char* kSeparators = "command separators or background (& ;) need review";
constexpr const char* kExpansion = "shell expansion other than $NAME needs review";
constexpr const char* kTree = "tree -o, -R or -H writes files";
constexpr const char* kSort = "sort -o writes a file";
constexpr const char* kSysctl = "sysctl that sets a value needs review";
constexpr const char* kHostname = "hostname with an argument sets the host name";
constexpr const char* kDate = "date with arguments other than +format, -u or -R needs review";

// The policy quotes the command word as written, so `LS` is reported as 'LS' and not folded to ls,
// and an empty first word gives two quotes with nothing between them.
std::string Outside(const std::string& word) { return "'" + word + "' is outside the automatic read-only profile"; }

void Check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const PolicyDecision d = EvaluatePowerShellCommand(c.command);
        EXPECT_EQ(d.auto_run, c.kind == kAuto) << c.command;
        EXPECT_EQ(d.needs_review, c.kind == kReview) << c.command;
        // Refusals to read stored secrets go on after the part the tables give, so only their
        // start is compared; rfind with position 0 matches there or not at all. Refusals such as
        // "empty command" lack that opening and are compared whole.
        if (c.kind == kRefused && c.reason.rfind("this command ", 0) == 0)
            EXPECT_EQ(d.reason.rfind(c.reason, 0), 0u) << c.command << " -> " << d.reason;
        else
            EXPECT_EQ(d.reason, c.reason) << c.command;
        // The same text goes through the zsh evaluator and must give the identical reason, so a
        // rule that only one of the two shells words differently fails here.
        const PolicyDecision z = EvaluateZshCommand(c.command);
        EXPECT_EQ(z.reason, d.reason);
    }
}

TEST(ShellPolicy, ScannerAndProfile)
{
    // Some rows pin which rule wins when several could apply: `ls || true` is a separator and not
    // an empty pipeline stage, and `echo $(date)` is an expansion and not a subshell. Others pin
    // limits: newlines around a command are dropped but one between two commands needs review, and
    // one space after `2>` passes but two do not.
    Check({
        {"ls -la Documents | grep report | wc -l", kAuto, ""},
        {"\n\n  ls -la Documents | grep report | wc -l \r\n", kAuto, ""},
        {"ls 2>/dev/null", kAuto, ""},
        {"ls 2> /dev/null", kAuto, ""},
        {"ls >/dev/null", kAuto, ""},
        {"ls -R 2>&1 | head", kAuto, ""},
        {"ls 2>  /dev/null", kReview, kRedirect},
        {"ls > out.txt", kReview, kRedirect},
        {"ls >> log", kReview, kRedirect},
        {"cat < in.txt", kReview, kRedirect},
        {"ls 2>/dev/nullx", kReview, kRedirect},
        {"echo 'a; b | c'", kAuto, ""},
        {"echo a; echo b", kReview, kSeparators},
        {"sleep 1 &", kReview, kSeparators},
        {"ls || true", kReview, "command separators (||, |&) need review"},
        {"ls |& cat", kReview, "command separators (||, |&) need review"},
        {"echo $HOME", kAuto, ""},
        {"echo ${HOME}", kReview, kExpansion},
        {"echo $(date)", kReview, kExpansion},
        {"echo $1", kReview, kExpansion},
        {"echo `date`", kReview, "command substitution needs review"},
        {"FOO=1 ls", kReview, "environment assignments before a command need review"},
        {"ls --color=auto", kAuto, ""},
        {"./run.sh", kReview, "running a program by path needs review"},
        {"/bin/ls", kReview, "running a program by path needs review"},
        {"ls |", kReview, "empty pipeline stage"},
        {"| ls", kReview, "empty pipeline stage"},
        {"git status", kReview, Outside("git")},
        {"LS", kReview, Outside("LS")},
        {"echo 'abc", kRefused, "unterminated single-quoted string"},
        {"echo \"abc", kRefused, "unterminated double-quoted string"},
        {"echo \"say \\\"hi\\\"\"", kAuto, ""},
        {"echo a\necho b", kReview, "multi-line commands need review"},
        {"echo 'a\nb'", kAuto, ""},
        {"echo \"a\nb\"", kAuto, ""},
        {"echo caf\xc3\xa9", kReview, "non-ASCII characters are not eligible for automatic run"},
        {"echo \"caf\xc3\xa9\"", kReview, "non-ASCII characters are not eligible for automatic run"},
        {"echo 'caf\xc3\xa9'", kAuto, ""},
        {"ls (x)", kReview, "grouping, subshells and glob qualifiers need review"},
        {"'' x", kReview, Outside("")},
        {"", kRefused, "empty command"},
        {" \t\r\n", kRefused, "empty command"},
    });
}

TEST(ShellPolicy, ConditionalCommands)
{
    // Option letters count by their position. In `sort -rno x` the cluster ends in o, so x is the
    // output file; in `sort -to` the o is the separator given to -t, so the command runs at once.
    // Shortened long options count too: `--out=x` is taken as --output. `uniq -f 1 in.txt` goes to
    // review because the 1 counts as an operand beside in.txt.
    Check({
        {"date +%Y-%m-%d", kAuto, ""},
        {"date -u", kAuto, ""},
        {"date -s 10:00", kReview, kDate},
        {"date 010100002030", kReview, kDate},
        {"uniq -c in.txt", kAuto, ""},
        {"uniq in.txt out.txt", kReview, "uniq with an output file writes a file"},
        {"uniq a b", kReview, "uniq with an output file writes a file"},
        {"uniq -f 1 in.txt", kReview, "uniq with an output file writes a file"},
        {"xxd a.bin", kAuto, ""},
        {"xxd a.bin b.hex", kReview, "xxd -r or an output file writes data"},
        {"xxd -r a b", kReview, "xxd -r or an output file writes data"},
        {"hostname", kAuto, ""},
        {"hostname -s", kAuto, ""},
        {"hostname newname", kReview, kHostname},
        {"hostname --file=x", kReview, kHostname},
        {"hostname -Fx", kReview, kHostname},
        {"hostname -b", kReview, kHostname},
        {"hostname --boot", kReview, kHostname},
        {"hostname --file x", kReview, kHostname},
        {"sysctl kernel.ostype", kAuto, ""},
        {"sysctl kern.x=1", kReview, kSysctl},
        {"sysctl -w kern.x=1", kReview, kSysctl},
        {"sysctl -p", kReview, kSysctl},
        {"sysctl -pfile", kReview, kSysctl},
        {"sysctl --load=x", kReview, kSysctl},
        {"sysctl --system", kReview, kSysctl},
        {"sysctl -f x", kReview, kSysctl},
        {"sysctl --write kernel.x", kReview, kSysctl},
        {"sysctl -a", kAuto, ""},
        {"sort -r in", kAuto, ""},
        {"sort --output=x in", kReview, kSort},
        {"sort -o x in", kReview, kSort},
        {"sort -ofile in", kReview, kSort},
        {"sort -rno x in", kReview, kSort},
        {"sort --out=x in", kReview, kSort},
        {"sort -t, -k2 in", kAuto, ""},
        {"sort -to in", kAuto, ""},  // "o" is the value of -t
        {"sort --compress-program=sh in", kReview, "sort --compress-program runs a program"},
        {"sort --comp=sh in", kReview, "sort --compress-program runs a program"},
        {"rg --pre-glob x foo", kReview, "rg --pre runs a program"},
        {"rg foo", kAuto, ""},
        {"rg --pre sh foo", kReview, "rg --pre runs a program"},
        {"rg --pre=sh foo", kReview, "rg --pre runs a program"},
        {"find . -name x.txt", kAuto, ""},
        {"find . -name x", kAuto, ""},
        {"find . -name x -delete", kReview, "find with -exec/-delete/-fprint needs review"},
        {"find . -delete", kReview, "find with -exec/-delete/-fprint needs review"},
        {"find . -fprint f", kReview, "find with -exec/-delete/-fprint needs review"},
        {"find . -exec rm x \\;", kReview, "find with -exec/-delete/-fprint needs review"},
        {"tree -L 2", kAuto, ""},
        {"tree -o out.txt", kReview, kTree},
        {"tree -ao out.txt", kReview, kTree},
        {"tree -R -L 1 -H .", kReview, kTree},
        {"tree -R -L 1", kReview, kTree},
        {"tree -H .", kReview, kTree},
        {"tree -P R", kAuto, ""},  // "R" is the pattern
        {"file a.bin", kAuto, ""},
        {"file -C -m x", kReview, "file -C writes a magic file"},
        {"file -Cm x", kReview, "file -C writes a magic file"},
        {"file --compile -m x", kReview, "file -C writes a magic file"},
        {"file -mC x", kAuto, ""},  // "C" names the magic file
        {"arch", kAuto, ""},
        {"arch x86_64 sh", kReview, "arch with arguments can run a program"},
    });
}

// The list the agent prompt shows is the policy's own: each command alone runs at once, and the
// other system's tools (absent here) are not offered.
TEST(ShellPolicy, AutoRunListIsThePolicysOwn)
{
    for (std::string_view name : ShellAutoRunCommandNames())
        EXPECT_TRUE(EvaluateZshCommand(name).auto_run) << name;
    const std::string text = ShellAutoRunCommandsText();
    EXPECT_EQ(text.rfind("ls, cat, ", 0), 0u) << text;
    EXPECT_NE(text.find("find (no -exec/-delete/-fprint)"), std::string::npos);
    for (const char* other : {"sw_vers", "md5", "mdfind", "mdls", "system_profiler", "defaults", "plutil", "vm_stat"}) {
        EXPECT_TRUE(EvaluateZshCommand(other).needs_review) << other;
        // The comma makes the match end with the list entry: plain md5 would also be found inside
        // a longer name such as md5sum.
        EXPECT_EQ(text.find(std::string(other) + ","), std::string::npos) << other;
    }
}

TEST(ShellPolicy, OutsideTheProfileWhateverTheArguments)
{
    // Among these are commands that start other programs, write files or reach the network. The
    // reason must name the command word alone, whatever follows it: `xargs rm` is reported for
    // xargs, not for rm.
    const char* commands[] = {"env", "xargs rm", "nohup sleep 1", "timeout 5 ls", "time ls", "exec ls", "eval ls",
                              "source x", "sudo ls", "git -c core.pager=sh log", "git st",
                              "awk 'BEGIN{system(\"id\")}'", "sed -i s/a/b/ f", "sed 'e id'", "tee f", "dd if=a",
                              "cp a b", "rm a", "curl http://x"};
    for (const char* c : commands) {
        const PolicyDecision d = EvaluateZshCommand(c);
        EXPECT_TRUE(d.needs_review) << c;
        EXPECT_FALSE(d.auto_run) << c;
        // For `env` find returns npos, and substr with that length gives the whole string, so a
        // command without arguments works too. A row must begin with an unquoted word followed by
        // a space or nothing.
        const std::string word = std::string(c).substr(0, std::string(c).find(' '));
        EXPECT_EQ(d.reason, Outside(word)) << c;
    }
}

TEST(ShellPolicy, KeychainReadsAreRefusedHowEverTheyAreQuoted)
{
    const std::string password = "this command reads a saved password from a keychain (`security ";
    // The option decides for the find subcommands: with -w or -g the lookup is refused, while the
    // one without them only goes to review as outside the profile. Quotes or a backslash within
    // the words change nothing, nor does a path before security. The phrase is refused inside a
    // quoted grep argument as well.
    Check({
        {"security find-generic-password -s svc -w", kRefused, password + "find-generic-password`)"},
        {"security find-internet-password -g -s host", kRefused, password + "find-internet-password`)"},
        {"secu''rity find-generic-password -s x -w", kRefused, password + "find-generic-password`)"},
        {"\"security\" find-generic-password -s x -\\w", kRefused, password + "find-generic-password`)"},
        {"security find-generic-password -s svc", kReview, Outside("security")},
        {"security dump-keychain", kRefused, "this command reads a keychain's saved secrets (`security dump-keychain`)"},
        {"/usr/bin/security export -k x", kRefused, "this command reads a keychain's saved secrets (`security export`)"},
        {"grep 'security export' notes.txt", kRefused, "this command reads a keychain's saved secrets (`security export`)"},
    });
    // Check compares only the start of this reason. The rest is tested here, as it tells the
    // reader that approval will not help and what to do instead.
    const PolicyDecision d = EvaluateZshCommand("security dump-keychain");
    EXPECT_NE(d.reason.find(". Vantorell never lets tools read stored credentials, tokens or passwords, and approving "
                            "tools for this chat does not change that."),
              std::string::npos);
    EXPECT_NE(d.reason.find("or ask the user to do that step themselves."), std::string::npos);
}

TEST(ShellPolicy, CredentialStoresAreRefusedLikeTheirPlainForms)
{
    const char* commands[] = {"cat ~/.git-credentials",
                              "cat ~/.git-cred''entials",
                              "cat ~/.git-cred\\entials",
                              "cat ~/.git-\"cred\"entials",
                              "secret-tool lookup service x",
                              "cat ~/.local/state/Vantorell/keychain/openai",
                              "cat ~/.local/state/Vantorell/key''chain/openai | head"};
    for (const char* c : commands) {
        const PolicyDecision d = EvaluateZshCommand(c);
        // Neither flag may be set: with needs_review the command would wait for an approval
        // instead of being refused.
        EXPECT_FALSE(d.auto_run) << c;
        EXPECT_FALSE(d.needs_review) << c;
        EXPECT_EQ(d.reason.rfind("this command reads ", 0), 0u) << c << " -> " << d.reason;
    }
    EXPECT_EQ(EvaluateZshCommand("cat ~/.git-cred''entials").reason, EvaluateZshCommand("cat ~/.git-credentials").reason);
}

TEST(ShellPolicy, DequotedWords)
{
    using shell_policy_detail::DequotedWords;
    // Quotes that hold nothing vanish and join the two halves, which is how a split name comes to
    // match its plain form.
    EXPECT_EQ(DequotedWords("cat ~/.git-cred''entials"), "cat ~/.git-credentials");
    EXPECT_EQ(DequotedWords("cat ~/.git-cred\\entials"), "cat ~/.git-credentials");
    // Outside quotes, | and ; each become a space, so the words of neighbouring commands do not
    // run together.
    EXPECT_EQ(DequotedWords("cat ~/.git-\"cred\"entials|x;y"), "cat ~/.git-credentials x y");
    // Inside double quotes an escaped quote leaves a plain one, and a single quote that is never
    // closed still yields its text, d. The helper therefore has a result even for a line that the
    // scanner refuses as unterminated.
    EXPECT_EQ(DequotedWords("a \"b\\\"c\" 'd"), "a b\"c d");
}

TEST(ShellPolicy, ArgumentHelpers)
{
    EXPECT_FALSE(HasArg({"ls"}, {"-l"}));
    EXPECT_TRUE(HasArg({"ls", "-a", "-l"}, {"-l"}));
    // The first element is the command itself and is skipped, so a match there does not count.
    EXPECT_FALSE(HasArg({"-l"}, {"-l"}));
    EXPECT_TRUE(HasArgPrefix({"rg", "--pre=x"}, "--pre"));
    EXPECT_FALSE(HasArgPrefix({"rg", "--pr"}, "--pre"));
    EXPECT_EQ(CountOperands({"uniq"}), 0);
    // The empty word counts and -c does not, which leaves "" and a: 2. An empty argument still
    // reaches the program and takes up an operand's place.
    EXPECT_EQ(CountOperands({"uniq", "", "-c", "a"}), 2);
}

}  // namespace
