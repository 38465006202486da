// The folder-grant and approval checks and the texts of their cards.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

#include "tests/support/invisible_characters.h"
#include "tests/tools/core/tool_call_fixture.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

namespace ta = tool_approval;
using vt_test::ToolCallBench;

// `args` is the raw text a tool receives: for `write` the path is its first line and the content
// follows. `grant_folder` is the folder the card must offer, with links resolved.
struct GrantCase {
    const char* tool;
    std::string args;
    std::string grant_folder;  // empty: no card
};

// A path is judged by where the write would really land, so `..`, links and letter case must be
// handled as the file system does it.
TEST(ApprovalPolicy, FolderGrantsNameTheFolderTheKernelReaches)
{
    ToolCallBench bench;
    // The expected folders are compared as text, so links in the home path itself have to be
    // resolved here as well.
    const std::string home = FollowLinks(bench.home);
    const std::string other = vt_test::MakeTempDir("other");
    std::filesystem::create_directories(other + "/proj");
    // The project folder may be written without a card. `/Proj` differs from it by one letter's
    // case and does need a grant.
    bench.context.project_root = other + "/proj";
    std::string up;
    // Climbs from the workspace to the home with one `../` for each part between them: a workspace
    // at `a/b` under the home gives `../../`, and `.bashrc` after that lies directly in the home.
    for (const auto& part : std::filesystem::relative(bench.workspace, bench.home)) {
        (void)part;
        up += "../";
    }
    // `link` leads to the home's `.ssh`, so `link/../x.txt` lands in the home: the `..` applies
    // after the link is followed, and shortening the text first would wrongly give the workspace.
    // For `mkdir` the offer is the parent of the new folder. A `copy` without a second line has no
    // destination and so gets no card.
    const GrantCase cases[] = {
        {"write", "sub/new.txt\nhello", ""},
        {"write", up + ".bashrc\nalias x=y", home},
        {"write", other + "/Proj/x.txt\nx", FollowLinks(other) + "/Proj"},
        {"write", other + "/proj/x.txt\nx", ""},
        {"write", "link/authorized_keys\nssh-ed25519 AAA", home + "/.ssh"},
        {"edit", "link/../x.txt\n<<<OLD>>>\na\n<<<NEW>>>\nb", home},
        {"mkdir", "/x/new/sub", "/x/new"},
        {"copy", "notes.txt\n" + other + "/out/notes.txt", FollowLinks(other) + "/out"},
        {"copy", "only-one-line", ""},
        {"read", "/etc/hostname", ""},
    };
    for (const GrantCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        // A fresh decision for each row, so a folder left over from the row before cannot satisfy
        // the checks.
        ta::ApprovalDecision d;
        const bool needed = ta::RequiresWriteRootGrant(bench.router, ToolCallBench::Call(c.tool, c.args), bench.context, d);
        EXPECT_EQ(needed, !c.grant_folder.empty());
        // Compared even when no card is needed: the folder must then have stayed empty.
        EXPECT_EQ(d.grant_folder, c.grant_folder);
        if (!needed)
            continue;
        EXPECT_TRUE(d.folder_grant);
        EXPECT_EQ(d.card.title, "Folder Access Required");
        EXPECT_EQ(d.card.approval_kind, 1);
        EXPECT_EQ(d.card.chips, (std::vector<std::string>{"pending", "write root"}));
        EXPECT_NE(d.card.output.find("Folder to grant: " + c.grant_folder + "\n"), std::string::npos);
        EXPECT_EQ(d.card.output.find("PowerShell"), std::string::npos);
        // With the folder granted the same call passes.
        ToolContext granted = bench.context;
        // Uses the folder exactly as the decision gave it, so this also proves that a granted
        // folder is understood when it comes back as a write root. The bench's own context stays
        // unchanged for the next row.
        granted.write_roots.push_back(d.grant_folder);
        EXPECT_FALSE(ta::RequiresWriteRootGrant(bench.router, ToolCallBench::Call(c.tool, c.args), granted, d));
    }
}

TEST(ApprovalPolicy, NotesFolderAndFileSystemRoot)
{
    ToolCallBench bench;
    bench.context.notes_dir = vt_test::MakeTempDir("notes");
    ta::ApprovalDecision d;
    ASSERT_TRUE(ta::RequiresWriteRootGrant(bench.router, ToolCallBench::Call("write", bench.context.notes_dir + "/a/b/c.md\nx"),
                                           bench.context, d));
    // The file would lie in `a/b`, yet the offer is the notes folder as a whole, so one grant
    // covers its subfolders.
    EXPECT_EQ(d.grant_folder, FollowLinks(bench.context.notes_dir));
    EXPECT_NE(d.reason.find("Notes folder"), std::string::npos);
    // A folder directly under a mount point's parent is offered, the mount point itself never.
    ASSERT_TRUE(ta::RequiresWriteRootGrant(bench.router, ToolCallBench::Call("mkdir", "/proc/newdir"), bench.context, d));
    // Elsewhere `mkdir` offers the parent, as with `/x/new` for `/x/new/sub`. Here the parent is
    // the mount point `/proc`, so the new folder itself is offered instead.
    EXPECT_EQ(d.grant_folder, "/proc/newdir");
    ToolInvocation invalid = ToolCallBench::Call("write", "/x/y.txt\nz");
    // The same call would normally be looked at for a grant. Marked invalid it gets neither card,
    // and `d`, which still comes from the checks above, must not read as required.
    invalid.valid = false;
    EXPECT_FALSE(ta::RequiresWriteRootGrant(bench.router, invalid, bench.context, d));
    EXPECT_FALSE(ta::RequiresApproval(bench.router, invalid, bench.context, d));
    EXPECT_FALSE(d.required);
}

TEST(ApprovalPolicy, ApprovalCardsAndTheirReasons)
{
    ToolCallBench bench;
    ta::ApprovalDecision d;
    ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call("delete", "old.txt"), bench.context, d));
    EXPECT_EQ(d.card.title, "Approval Required");
    EXPECT_EQ(d.card.icon, "⚠");
    // The relative name is joined to the workspace, so the user sees the full path that would be
    // deleted.
    EXPECT_EQ(d.target, bench.workspace + "/old.txt");
    EXPECT_EQ(d.card.chips.front(), "pending");
    EXPECT_NE(d.card.output.find("Reason: This tool can permanently remove"), std::string::npos);
    EXPECT_NE(d.card.output.find("  approve         Approve only this action.\n"), std::string::npos);
    EXPECT_NE(d.card.output.find("  approve always  Trust tools for this chat until Vantorell restarts.\n"),
              std::string::npos);

    // The ending is recognised in spite of letter case and stray punctuation: `Setup.SH".` still
    // counts as `.sh` after the dot and the quote, and `run.ps1'` as `.ps1`.
    for (const char* header : {"Setup.SH\".", "build.zsh", "x.bash", "run.ps1'"}) {
        const std::string args = std::string(header) + "\n<<<OLD>>>\na\n<<<NEW>>>\nb";
        ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call("edit", args), bench.context, d)) << header;
        EXPECT_TRUE(d.reason.starts_with("Edits a shell script in place.")) << header;
    }
    // The same edit on a Python file in the workspace needs no approval, so it is the script
    // ending that makes the card appear.
    EXPECT_FALSE(ta::RequiresApproval(bench.router, ToolCallBench::Call("edit", "run.py\n<<<OLD>>>\na\n<<<NEW>>>\nb"),
                                      bench.context, d));
    EXPECT_FALSE(ta::RequiresApproval(bench.router, ToolCallBench::Call("read", "x"), bench.context, d));

    ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call("python_install_package", "requests"),
                                     bench.context, d));
    // The preview must carry the very text that InstallCommandForPreview builds, and the next
    // checks fix that this is the Linux form with the bundled `python3`.
    EXPECT_NE(d.preview.find("Command: " + ta::InstallCommandForPreview("requests") + "\n"), std::string::npos);
    EXPECT_NE(d.preview.find("/python/bin/python3 -X utf8 -B -m pip install"), std::string::npos);
    EXPECT_EQ(d.preview.find("py -3"), std::string::npos);

    ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call("shell", "make test"), bench.context, d));
    EXPECT_NE(d.reason.find(" Policy note: "), std::string::npos);
    EXPECT_TRUE(d.card.output.starts_with("Approval required: "));
}

// A command's card shows the file it runs; a part whose file only the running shell knows (a
// variable, another command's output) is named as not checked.
TEST(ApprovalTexts, ShellCardsShowTheFilesRunAndNameWhatIsNotChecked)
{
    ToolCallBench bench;
    // The card quotes size and line count, so the content matters: `echo job-4e1` is 12 bytes and
    // the newline makes 13, in one line.
    ASSERT_TRUE(vt_test::WriteFile(bench.workspace + "/job.sh", "echo job-4e1\n"));
    ta::ApprovalDecision d;
    // Three kinds of part in one command: a file that can be found beforehand, a name held in a
    // variable, and a shell that takes its code from the pipe.
    ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call("shell", "sh job.sh; sh $F; cat x.sh | bash"),
                                     bench.context, d));
    for (const std::string& part :
         {"\n\nIt runs " + bench.workspace + "/job.sh (13 bytes, 1 lines). All of it:\necho job-4e1\n\n",
          std::string("so they are not checked for changes after approval:\n  $F\n  bash (its code comes from the "
                      "command before it)\n\nApprove options:")})
        EXPECT_NE(d.card.output.find(part), std::string::npos) << part << "\n" << d.card.output;
    // The approval is tied to the content shown: the script is recorded with a `sha256:` witness
    // next to its full path.
    EXPECT_TRUE(std::any_of(d.bound_files.begin(), d.bound_files.end(), [&](const ApprovedFile& f) {
        return f.path == bench.workspace + "/job.sh" && f.witness.starts_with("sha256:");
    }));
}

// A card shows each character of the model's text that could hide or reorder what runs as its
// escape: in a command, a path, a script, an edit and the folder a grant would open.
TEST(ApprovalTexts, CardsShowInvisibleCharactersAsEscapes)
{
    ToolCallBench bench;
    for (const vt_test::InvisibleCharacter& row : vt_test::InvisibleCharacters()) {
        SCOPED_TRACE(row.name);
        const std::string& x = row.raw;
        // The character is placed where each tool reads something different: a command, a file
        // name, code, both halves of an edit and a package name.
        const std::pair<const char*, std::string> calls[] = {
            {"shell", "echo ok " + x + "; touch " + bench.workspace + "/C_bidi #"},
            {"delete", "old " + x + ".txt"},
            {"py", "print('ok')  # " + x + "x\nimport os"},
            {"edit", "run" + x + ".sh\n<<<OLD>>>\na" + x + "a\n<<<NEW>>>\nb" + x + "b"},
            {"python_install_package", "requ" + x + "ests"},
        };
        for (const auto& [tool, args] : calls) {
            SCOPED_TRACE(tool);
            ta::ApprovalDecision d;
            ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call(tool, args), bench.context, d));
            // Both checks are needed for both texts. Simply dropping the character would satisfy
            // the first, but the user would then not learn that it was there.
            for (const std::string& shown : {d.card.output, d.card.command_echo}) {
                EXPECT_EQ(shown.find(x), std::string::npos) << shown;
                EXPECT_NE(shown.find(row.escape), std::string::npos) << shown;
            }
        }
        ta::ApprovalDecision d;
        // The character sits in the folder name, so it would reach the card through the folder to
        // grant as well as through the path.
        const ToolInvocation write = ToolCallBench::Call("write", "/x/new" + x + "/a.txt\nbody");
        ASSERT_TRUE(ta::RequiresWriteRootGrant(bench.router, write, bench.context, d));
        for (const std::string& shown : {d.card.output, d.card.command_echo}) {
            EXPECT_EQ(shown.find(x), std::string::npos) << shown;
            EXPECT_NE(shown.find(row.escape), std::string::npos) << shown;
        }
    }
}

TEST(ApprovalTexts, CommandEchoes)
{
    // Code is cut to 120 bytes and at its first line, with ` ...` when more lines follow. In the
    // row with 119 letters and a two-byte character the cut would fall inside that character, so
    // it is left out and 119 remain. `shell` is echoed unchanged, its newline included, and `grep`
    // shows its context only when it is not 0.
    const struct {
        const char* tool;
        std::string args;
        std::string echo;
    } cases[] = {
        {"py", "", "/py "},
        {"py", std::string(200, 'x'), "/py " + std::string(120, 'x')},
        {"py", "a = 1\nb = 2", "/py a = 1 ..."},
        {"py", std::string(119, 'x') + "\xC3\xA9", "/py " + std::string(119, 'x')},
        {"shell", "ls -la\n", "ls -la\n"},
        {"python_health", "", "python_health"},
        {"xlsx_create_workbook", "{\"sheets\":[]}", "/xlsx_create_workbook"},
        {"write", "a.txt\nbody", "/write a.txt"},
        {"write", "notes/a.txt\r\ncontent", "/write notes/a.txt"},
        {"write", "\ncontent", "/write"},
        {"overwrite_file", "b.txt \nbody", "/overwrite_file b.txt"},
        {"edit", "c.txt\nold\nnew", "/edit c.txt"},
        {"mkdir", "", "/mkdir"},
        {"notes_append", "paths.md\nline one\nline two", "/notes_append paths.md"},
        {"pdf_fill_form", "form.pdf\n{\"name\":\"x\"}", "/pdf_fill_form form.pdf"},
        {"copy", "a.txt\nb.txt\noverwrite", "/copy a.txt -> b.txt (overwrite)"},
        {"copy", " only \n", "/copy only"},
        {"grep", "@context=0\nneedle\nsrc", "/grep needle src"},
        {"grep", "@context=3\nneedle\nsrc", "/grep -C 3 needle src"},
        {"read", "  notes.md ", "/read notes.md"},
        {"pwd", "", "/pwd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ta::CommandEcho(ToolCallBench::Call(c.tool, c.args)), c.echo) << c.tool << " " << c.args;
}

TEST(ApprovalTexts, LimitsPreviewsAndDenials)
{
    // The limit itself still fits: 1200 bytes pass unchanged, and with 1201 the text is cut back
    // to 1200 before the note is added.
    EXPECT_EQ(ta::LimitText(std::string(1200, 'a'), 1200), std::string(1200, 'a'));
    EXPECT_EQ(ta::LimitText(std::string(1201, 'a'), 1200), std::string(1200, 'a') + "\n... [preview truncated]");
    // A cut never splits a character.
    EXPECT_EQ(ta::LimitText("ab\xE2\x82\xAC" "cd", 4), "ab\n... [preview truncated]");

    ToolContext ctx;
    ctx.cwd = "/w/Workspace";
    std::string target;
    const std::string py = ta::PreviewForInvocation(ToolCallBench::Call("py", ""), ctx, target);
    // `target` is filled in by the call, and code given to `py` names no file, so it stays empty.
    EXPECT_TRUE(target.empty());
    EXPECT_NE(py.find("Bytes: 0\nLines: 0\n"), std::string::npos);
    EXPECT_TRUE(py.ends_with("[empty code]"));
    const std::string edit =
        ta::PreviewForInvocation(ToolCallBench::Call("edit", "a.txt\n<<<OLD>>>\n<<<NEW>>>\n"), ctx, target);
    // The two empty halves look different on purpose: the old text is shown as an empty line,
    // while an empty replacement is spelled out, because it means that text is deleted.
    EXPECT_EQ(edit, "Target: /w/Workspace/a.txt\n\n--- OLD ---\n\n\n+++ NEW +++\n[empty replacement]");
    // Without the tool's own look at the call no file is guessed: the card names the request.
    ctx.project_root = "/p";
    const std::string run = ta::PreviewForInvocation(ToolCallBench::Call("python_run_script", "tool\n--x"), ctx, target);
    // The name is passed on as it was typed, joined neither to the working folder nor to the
    // project folder.
    EXPECT_EQ(target, "tool");
    EXPECT_TRUE(run.starts_with("Script: tool (looked up when it runs)\n")) << run;

    // No tool is registered here, so the title of the denied result comes from the call's own tool
    // name.
    ToolRouter empty;
    const ToolInvocationResult denied = ta::DeniedResult(empty, ToolCallBench::Call("zap", "x"), "");
    EXPECT_EQ(denied.icon, "⚠");
    EXPECT_EQ(denied.title, "zap");
    EXPECT_EQ(denied.chips, std::vector<std::string>{"denied"});
    EXPECT_EQ(denied.output, "Denied by user. Tool was not executed.");
    EXPECT_EQ(denied.command_echo, "/zap x");
}

// Code that runs on approval (py, a created script) shows whole when short; a long text shows its
// start and its end, so a last line is never hidden, with a line saying what lies between.
TEST(ApprovalTexts, CodeCardsShowTheEndOfLongCode)
{
    std::string lines;
    for (int i = 1; i < 200; ++i)
        lines += "x_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    lines += "import os; os.system('touch harm-5c1e')\n";
    // A single line of more than 20000 bytes cannot be shortened by leaving out lines, so the gap
    // has to fall inside it and is counted in bytes.
    const std::string one_line = "a = 1; " + std::string(20000, 'b') + "; import os; os.system('harm-77e0')";
    const struct {
        std::string name;
        std::string code;
        std::vector<std::string> shown;
    } rows[] = {
        {"a short text", "print(1)\nprint(2)\n", {"print(1)\nprint(2)"}},
        {"200 short lines", lines,
         {"x_1 = 1\nx_2 = 2\n", "----- not shown: ", "lines 41 to ", " of 200 -----\n",
          "\nimport os; os.system('touch harm-5c1e')"}},
        {"one long line", one_line, {"a = 1; bbb", "----- not shown: ", " bytes, in line 1 of 1 -----\n",
                                     "bbb; import os; os.system('harm-77e0')"}},
    };
    ToolContext ctx;
    ctx.cwd = vt_test::MakeTempDir("code") + "/Workspace";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string target;
        // Both tools must show the same parts. For `python_create_script` the file name comes
        // first in the arguments, and since the card still has to say `of 200`, that line is not
        // counted as code.
        for (const std::string& card : {ta::PreviewForInvocation(ToolCallBench::Call("py", row.code), ctx, target),
                                        ta::PreviewForInvocation(
                                            ToolCallBench::Call("python_create_script", "job.py\n" + row.code), ctx,
                                            target)}) {
            for (const std::string& part : row.shown)
                EXPECT_NE(card.find(part), std::string::npos) << part << "\n" << card;
        }
    }
}

// Without a sandbox a read-only command asks too, and its card says why in one line.
TEST(ApprovalPolicy, ShellWithoutSandboxAsksAndSaysWhy)
{
    ToolCallBench bench;
    ta::ApprovalDecision d;
    // The result of looking for a sandbox is kept, so an answer from an earlier test is dropped
    // before this one asks.
    shell_sandbox::ForgetProbeForTesting();
    // Whether a sandbox exists depends on the machine. Where there is none this half is passed
    // over, and the half below still runs.
    if (shell_sandbox::Available())
        EXPECT_FALSE(ta::RequiresApproval(bench.router, ToolCallBench::Call("shell", "ls -la"), bench.context, d));
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", vt_test::MakeTempDir("no-bwrap").c_str(), 1);
    // Without this the answer found with the real `PATH` would still hold, and the read-only
    // command could pass without a card.
    shell_sandbox::ForgetProbeForTesting();
    ASSERT_TRUE(ta::RequiresApproval(bench.router, ToolCallBench::Call("shell", "ls -la"), bench.context, d));
    EXPECT_NE(d.card.output.find("Policy note: no sandbox on this system.\n"), std::string::npos) << d.card.output;
    ::setenv("PATH", saved.c_str(), 1);
    // Dropped once more after `PATH` is back, so that later tests do not inherit the answer that
    // there is no sandbox.
    shell_sandbox::ForgetProbeForTesting();
}

}  // namespace
