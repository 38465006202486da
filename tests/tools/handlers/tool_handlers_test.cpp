// The handlers of the file, shell, wait, pwd and connection tools on a real chat folder with a
// project attached: what reaches the bodies, the echoes, and the refusals made before any body.
#include <filesystem>

#include "app/base/secrets_backend.h"
#include "app/base/user_folders.h"
#include "projects/project_manager.h"
#include "tests/tools/core/planted_secrets.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/handlers/handler_helpers.h"

namespace {

namespace fs = std::filesystem;

struct ToolHandlers : vt_test::HandlerBench {
    ProjectInfo project;
    ProjectWorkflowInfo workflow;

    void AttachProject()
    {
        std::string error;
        ASSERT_TRUE(ProjectManager::CreateProject("Demo", project, error)) << error;
        ASSERT_TRUE(ProjectManager::CreateProjectWorkflow(project.root_path, "triage", workflow, error)) << error;
        context.project_root = project.root_path;
    }
};

TEST_F(ToolHandlers, ReadResolvesReferencesButARealPathWins)
{
    AttachProject();
    vt_test::WriteFile(workspace + "/triage", "the local file\n");
    DispatchOutcome o = Run("read", "triage");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);
    EXPECT_EQ(o.result.command_echo, "/read triage");
    EXPECT_NE(o.result.output.find("the local file"), std::string::npos) << o.result.error;
    EXPECT_EQ(o.result.title, "Read");
    EXPECT_EQ(o.result.icon, "\xF0\x9F\x93\x84");
    EXPECT_EQ(o.result.tool_kind, "read");

    fs::remove(workspace + "/triage");
    o = Run("read", "triage");
    EXPECT_EQ(o.result.command_echo, "/read " + workflow.path);
    EXPECT_EQ(o.result.error, "");

    // Two lines are never a reference; without a project a workflow name is passed on unchanged.
    EXPECT_EQ(tool_handlers::ResolveProjectFileArgForSinglePathTool("triage\nx", context), "triage\nx");
    context.project_root.clear();
    EXPECT_EQ(tool_handlers::ResolveProjectFileArgForSinglePathTool(" triage ", context), " triage ");
}

TEST_F(ToolHandlers, AMissingLanePathReadsTheLaneCopy)
{
    vt_test::WriteFile(chat + "/PDFs/extracted.md", "# Extracted\n");
    const DispatchOutcome o = Run("read", "PDFs/extracted.md");
    EXPECT_EQ(o.result.command_echo, "/read " + chat + "/PDFs/extracted.md");
    EXPECT_NE(o.result.output.find("# Extracted"), std::string::npos) << o.result.error;
}

TEST_F(ToolHandlers, ReadHeadRangeLsAndHashEchoes)
{
    std::string lines;
    for (int i = 1; i <= 60; ++i)
        lines += "line " + std::to_string(i) + "\n";
    vt_test::WriteFile(workspace + "/notes.txt", lines);
    vt_test::WriteFile(workspace + "/2024 report.txt", "annual\n");
    struct Case {
        const char* tool;
        std::string args;
        std::string echo;
    };
    const std::string digest(64, 'a');
    const std::vector<Case> cases = {
        {"read_head", "20\nnotes.txt", "/read_head 20 notes.txt"},
        {"read_head", "0 notes.txt", "/read_head 1 notes.txt"},
        {"read_head", "900 notes.txt", "/read_head 500 notes.txt"},
        {"read_head", "--HEAD 5 notes.txt", "/read_head 5 notes.txt"},
        {"read_head", "notes.txt", "/read_head 40 notes.txt"},
        {"read_head", "2024 report.txt", "/read_head 40 2024 report.txt"},
        {"read_range", "12-40 notes.txt", "/read_range 12:40 notes.txt"},
        {"read_range", "12:40 notes.txt", "/read_range 12:40 notes.txt"},
        {"read_range", "12:40\nnotes.txt", "/read_range 12:40 notes.txt"},
        {"read_range", "@12:40 notes.txt", "/read_range 12:40 notes.txt"},
        {"ls", "", "/ls"},
        {"ls", "project/inputs", "/ls project/inputs"},
        {"ls", "Skills", "/ls " + ProjectManager::GetSkillsDir()},
        {"hash", "a.bin\nb.bin", "/hash a.bin  vs b.bin"},
        {"hash", "a.bin " + digest, "/hash a.bin  vs " + digest},
        {"hash", "a.bin b.bin", "/hash a.bin b.bin"},
        {"pwd", "ignored", "/pwd"},
    };
    for (const Case& c : cases) {
        const DispatchOutcome o = Run(c.tool, c.args);
        EXPECT_EQ(o.kind, DispatchOutcome::kCompleted) << c.tool << " " << c.args;
        EXPECT_EQ(o.result.command_echo, c.echo) << c.tool << " " << c.args;
    }
    EXPECT_NE(Run("read_head", "2024 report.txt").result.output.find("annual"), std::string::npos);
    EXPECT_NE(Run("read_range", "12:13 notes.txt").result.output.find("line 13"), std::string::npos);
    EXPECT_EQ(Run("pwd", "").result.output, workspace + "\n");

    // A folder named Skills in the working directory wins over the key.
    fs::create_directories(workspace + "/Skills");
    EXPECT_EQ(Run("ls", "Skills").result.command_echo, "/ls Skills");

    // Handlers reached without their validator.
    const DispatchOutcome bad = Run("read_range", " 12:x notes.txt\n");
    EXPECT_EQ(bad.kind, DispatchOutcome::kCompleted);
    EXPECT_EQ(bad.result.chips, std::vector<std::string>{"failed"});
    EXPECT_EQ(bad.result.command_echo, "/read_range 12:x notes.txt");
    EXPECT_EQ(bad.result.error,
              "read_range range \"12:x\" must be two positive whole line numbers (1-based; 0 is not a line).");
}

TEST_F(ToolHandlers, LsNamesTheProjectFolders)
{
    AttachProject();
    fs::create_directories(project.root_path + "/Inputs");
    struct Case {
        const char* args;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"project/inputs", project.root_path + "/Inputs"},
        {"Project Outputs", project.root_path + "/Outputs"},
        {"project\\notes", project.root_path + "/Notes"},
        {"workflows", ProjectManager::ProjectWorkflowsPath(project.root_path)},
        {"sources", ProjectManager::ProjectSourcesPath(project.root_path)},
        {"project.md", project.root_path + "/PROJECT.md"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run("ls", c.args).result.command_echo, "/ls " + c.target) << c.args;
}

TEST_F(ToolHandlers, ChangingToolsEchoAndPresent)
{
    DispatchOutcome o = Run("write", "made.txt\nhello\n");
    EXPECT_EQ(o.result.command_echo, "/write made.txt");
    ASSERT_EQ(o.result.presented_files.size(), 1u) << o.result.error;
    EXPECT_EQ(o.result.presented_files[0].disk_path, workspace + "/made.txt");
    EXPECT_EQ(o.result.icon, "\xF0\x9F\x93\x9D");

    o = Run("write", "made.txt\nagain\n");  // exists: refused, nothing presented
    EXPECT_NE(o.result.error, "");
    EXPECT_TRUE(o.result.presented_files.empty());

    o = Run("copy", "'made.txt'\n\"copy.txt\"");
    EXPECT_EQ(o.result.command_echo, "/copy made.txt -> copy.txt");
    ASSERT_EQ(o.result.presented_files.size(), 1u) << o.result.error;
    EXPECT_EQ(vt_test::ReadFile(workspace + "/copy.txt"), "hello\n");

    o = Run("edit", "copy.txt\n<<<OLD>>>\nhello\n<<<NEW>>>\n");
    EXPECT_EQ(o.result.command_echo, "/edit copy.txt");
    EXPECT_EQ(o.result.error, "");
    EXPECT_EQ(vt_test::ReadFile(workspace + "/copy.txt"), "\n");

    // The echo keeps the name as the model spelled it.
    o = DispatchInvocation(Call("Mkdir", "sub/dir"), context, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o.result.command_echo, "/Mkdir sub/dir");
    EXPECT_TRUE(fs::is_directory(workspace + "/sub/dir")) << o.result.error;
    o = Run("delete", "sub/dir");
    EXPECT_EQ(o.result.command_echo, "/delete sub/dir");
    EXPECT_FALSE(fs::exists(workspace + "/sub/dir")) << o.result.error;
}

TEST_F(ToolHandlers, GrepStartsOnlyForAnExistingPath)
{
    vt_test::WriteFile(workspace + "/src/a.txt", "foo\n");
    DispatchOutcome o = Run("grep", "nothing here/x");
    EXPECT_EQ(o.kind, DispatchOutcome::kInvalid);
    EXPECT_EQ(o.result.error, "Path not found: " + workspace + "/here/x");
    EXPECT_TRUE(grep.starts.empty());

    o = Run("grep", "@context=2\nfoo bar\nsrc");
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    EXPECT_EQ(o.result.command_echo, "/grep -C 2 foo bar " + std::string("src"));
    ASSERT_EQ(grep.starts.size(), 1u);
    EXPECT_EQ(grep.starts[0], (std::vector<std::string>{"foo bar", workspace + "/src", o.result.command_echo, "2"}));

    grep.accept = false;
    o = Run("grep", "foo");
    EXPECT_EQ(o.kind, DispatchOutcome::kInvalid);
    EXPECT_EQ(o.result.error, "Could not start grep (already running?).");
    EXPECT_EQ(o.result.command_echo, "/grep foo");
    EXPECT_EQ(o.result.title, "Grep");
    EXPECT_EQ(o.result.icon, "");

    o = DispatchInvocation(Call("grep", "foo"), context, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o.result.error, "Grep executor not available in this context.");
}

TEST_F(ToolHandlers, ShellWaitAndConnectionAnswers)
{
    DispatchOutcome o = Run("shell", "echo 'unterminated");
    EXPECT_EQ(o.kind, DispatchOutcome::kInvalid);
    EXPECT_TRUE(o.result.error.starts_with("Command rejected by policy: ")) << o.result.error;
    EXPECT_EQ(o.result.chips, std::vector<std::string>{"blocked"});
    EXPECT_TRUE(cmd.commands.empty());

    o = Run("shell", "ls -la\n");
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    EXPECT_EQ(o.result.command_echo, "ls -la\n");
    EXPECT_EQ(cmd.commands, std::vector<std::string>{"ls -la\n"});
    // Whether the user approved the call goes with it: only an approved command may leave the sandbox.
    context.approved = true;
    Run("shell", "rm x");
    EXPECT_EQ(cmd.approved, (std::vector<bool>{false, true}));
    context.approved = false;
    cmd.accept = false;
    o = Run("shell", "ls");
    EXPECT_EQ(o.result.error, "Could not start the shell command (another command is already running).");
    EXPECT_EQ(o.result.chips, std::vector<std::string>{"error"});
    o = DispatchInvocation(Call("shell", "ls"), context, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o.result.error, "Shell executor not available in this context.");

    o = Run("wait", "30 build");
    EXPECT_EQ(o.kind, DispatchOutcome::kInvalid);
    EXPECT_EQ(o.result.command_echo, "/wait 30 build");
    EXPECT_EQ(o.result.error, "wait runs inside the agent loop only: it pauses the loop and resumes it "
                              "automatically. It is not available as a direct command.");

    o = Run("setup_connection", R"({"provider":"openai"})");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);
    EXPECT_EQ(o.result.error, "Connection setup is unavailable in this context.");
    EXPECT_EQ(o.result.command_echo, "Open connection setup");
    EXPECT_EQ(o.result.title, "Set up AI provider");
    context.setup_connection = [](const std::string& provider, const std::string& query) {
        return "Saved " + provider + " (" + query + ").";
    };
    o = Run("setup_connection", R"({"provider":"openai","model_query":"gpt"})");
    EXPECT_EQ(o.result.output, "Saved openai (gpt).");
    EXPECT_EQ(Run("setup_connection", "{").result.error, "Invalid setup request.");
}

TEST_F(ToolHandlers, CredentialStoresAreRefusedBeforeAnyBody)
{
    const std::string home = vt_test::HomeDir();
    vt_test::WriteFile(home + "/.ssh/id_ed25519", "PRIVATE");
    vt_test::WriteFile(VtUserLocalDataDir() + "/secrets.json", "{}");
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"read", "~/.ssh/id_ed25519"},
        {"grep", "PRIVATE " + home + "/.ssh"},
        {"grep", "\"BEGIN KEY\" ~/.ssh"},
        {"grep", "-C 2 KEY\n~/.ssh"},
        {"open", VtUserLocalDataDir() + "/secrets.json"},
        {"copy", VtUserLocalDataDir() + "/secrets.json\nstolen.json"},
    };
    for (const auto& [tool, args] : calls) {
        const DispatchOutcome o = Run(tool, args);
        EXPECT_EQ(o.kind, DispatchOutcome::kInvalid) << tool;
        EXPECT_TRUE(o.result.error.starts_with("Blocked: this call ")) << tool << ": " << o.result.error;
        EXPECT_EQ(o.result.chips, std::vector<std::string>{"blocked"});
    }
    EXPECT_TRUE(grep.starts.empty());
    EXPECT_FALSE(fs::exists(workspace + "/stolen.json"));
}

// Another name for the same file: a hard link in the workspace reaches a store file without any
// path into the store, so the guard goes by what the name opens; a key outside the stores by what
// it holds, and a certificate with a key's name reads.
TEST_F(ToolHandlers, HardLinksToStoreFilesAndKeysAreRefused)
{
    const std::string home = vt_test::HomeDir();
    const std::string elsewhere = vt_test::MakeTempDir("elsewhere");
    const std::string endpoints = VtUserLocalDataDir() + "/endpoints.json";
    vt_test::WriteFile(home + "/.ssh/id_ed25519", "PRIVATE ssh");
    vt_test::WriteFile(home + "/.ssh/id_ed25519.pub", "ssh-ed25519 public");
    vt_test::WriteFile(VtUserLocalDataDir() + "/secrets.json", "PRIVATE secrets");
    vt_test::WriteFile(secrets_backend::DefaultFileStoreFolder() + "/openai", "PRIVATE key");
    vt_test::WriteFile(endpoints, R"({"extra_headers":{"X-Key":"PRIVATE header"}})");
    vt_test::WriteFile(elsewhere + "/deploy.pem", vt_test::PemBlock("PRIVATE KEY", "pem"));
    vt_test::WriteFile(elsewhere + "/data.csv", "a,b");
    vt_test::WriteFile(workspace + "/server.pem", "a user's own certificate");
    const std::pair<std::string, std::string> links[] = {
        {home + "/.ssh/id_ed25519", "notes-copy.txt"},
        {VtUserLocalDataDir() + "/secrets.json", "s.txt"},
        {secrets_backend::DefaultFileStoreFolder() + "/openai", "k"},
        {endpoints, "e.json"},
        {elsewhere + "/deploy.pem", "deploy.pem"},
        {elsewhere + "/data.csv", "data.csv"},
        {home + "/.ssh/id_ed25519.pub", "mine.pub"},
    };
    for (const auto& [target, name] : links) {
        std::error_code ec;
        fs::create_hard_link(target, workspace + "/" + name, ec);
        ASSERT_FALSE(ec) << target << ": " << ec.message();
    }
    const struct {
        const char* tool;
        std::string args;
        bool blocked;
    } cases[] = {
        {"read", "notes-copy.txt", true},
        {"read_head", "s.txt", true},
        {"read", "k", true},
        {"copy", "e.json\nout.json", true},
        {"read", endpoints, true},
        {"read", "deploy.pem", true},
        {"hash", "deploy.pem", true},
        {"read", "data.csv", false},
        {"read", "server.pem", false},
        {"read", "mine.pub", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const DispatchOutcome o = Run(c.tool, c.args);
        EXPECT_EQ(o.result.chips == std::vector<std::string>{"blocked"}, c.blocked) << o.result.error;
        EXPECT_EQ(o.result.output.find("PRIVATE"), std::string::npos);
        if (!c.blocked) {
            EXPECT_TRUE(o.result.error.empty()) << o.result.error;
        }
    }
    EXPECT_FALSE(fs::exists(workspace + "/out.json"));
}

}  // namespace
