// Calls that would read a credential store: refused before any handler runs (on the GUI thread
// and on the worker thread), with no grant or approval card offered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "app/base/background_work.h"
#include "tests/tools/core/tool_call_fixture.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_dispatch.h"

namespace {

using vt_test::ToolCallBench;

// Recording handlers, and the path arguments as the real tool families read them.
struct GuardBench : ToolCallBench {
    GuardBench()
    {
        for (const ToolEntryPoints& e : tool_handlers::BuiltinToolEntryPoints()) {
            const ToolSpec* spec = router.Find(e.name);
            if (!spec)
                continue;
            ToolSpec copy = *spec;
            copy.path_arguments = e.path_arguments;
            router.Register(std::move(copy));
        }
    }
};

struct GuardCase {
    const char* tool;
    std::string args;
    bool blocked;
};

TEST(GuardedCalls, CredentialReadsNeverReachTheHandler)
{
    GuardBench bench;
    const std::string secrets = VtUserLocalDataDir() + "/secrets.json";
    const std::string key_file = secrets_backend::DefaultFileStoreFolder() + "/openai";
    const std::string keyring = "~/.local/share/keyrings/login.keyring";
    const char* runtime_env = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = runtime_env && *runtime_env ? runtime_env : "/run/user/" + std::to_string(::getuid());
    const GuardCase cases[] = {
        {"read", "~/.ssh/id_ed25519", true},
        {"read", "$HOME/.ssh/../.ssh/id_ed25519", true},
        {"read", "keys/id_ed25519", true},
        {"read_head", "keys/id_rsa", true},
        {"read", "~/.ssh/id_ed25519.pub", false},
        {"read", "~/.ssh/known_hosts", false},
        {"read", "notes.txt", false},
        {"read", secrets, true},
        {"hash", secrets, true},
        {"hash", key_file + " " + std::string(64, 'a'), true},
        {"hash", "notes.txt\n" + secrets, true},
        {"hash", "\"~/.ssh/id_ed25519\"", true},
        {"hash", "notes.txt " + std::string(64, 'a'), false},
        {"read_head", "20 keys/id_rsa", true},
        {"read_head", "--head 5 ~/.ssh/id_rsa", true},
        {"read_range", "1:5 ~/.ssh/id_ed25519", true},
        {"read_range", "1:5\nlink/id_rsa", true},
        {"read_range", "1:5 notes.txt", false},
        {"ls", "~/.ssh", true},
        {"open", "keys/id_rsa", true},
        {"copy", "notes.txt\n~/.ssh/id_rsa\noverwrite", true},
        {"grep", "-C 2 KEY\nlink", true},
        {"grep", "@context=3\nKEY\n~/.ssh", true},
        {"grep", "token\n" + secrets, true},
        {"copy", keyring + "\nstolen.txt", true},
        {"read", keyring, true},
        {"grep", "BEGIN\n~/.ssh", true},
        {"grep", "BEGIN ~/.ssh", true},
        {"grep", "\"BEGIN KEY\" ~/.ssh/", true},
        {"grep", "BEGIN notes.txt", false},
        {"view_image", "~/.ssh", true},
        {"view_image", "notes.txt; ~/.ssh/id_rsa", true},
        {"pdf_fill_form", "keys/id_rsa\n{\"a\": \"b\"}", true},
        {"pdf_fill_form", "form.pdf\n{\"path\": \"~/.ssh/id_rsa\"}", false},
        {"pdf_extract_text", "keys/id_rsa", true},
        {"py", "print(open('/home/u/.ssh/id_rsa').read())", true},
        {"py", "import subprocess\nsubprocess.run(['secret-tool', 'lookup', 'service', 'x'])", true},
        {"py", "import secretstorage", true},
        {"py", "import ctypes\nctypes.CDLL('libsecret-1.so.0')", true},
        {"py", "bus.get_object('org.freedesktop.secrets', '/')", true},
        {"py", "os.system('kwallet-query -l kdewallet')", true},
        // The program's own environment, command line and memory, by any spelling.
        {"csv_inspect", "/proc/self/environ", true},
        {"csv_report", "/proc/self/task/../environ", true},
        {"csv_to_xlsx", "/proc/" + std::to_string(::getpid()) + "/environ", true},
        {"read", "/proc/thread-self/cmdline", true},
        {"read_head", "/proc/1/environ", true},
        {"hash", "/proc/self/mem", true},
        {"grep", "KEY\n/proc/self/maps", true},
        {"copy", "/dev/fd/0\nenv.txt", true},
        {"read", "/dev/stdin", true},
        {"read", "/proc/cpuinfo", false},
        // Token files of common tools and the program's own settings.
        {"read", "~/.npmrc", true},
        {"read", "~/.pypirc", true},
        {"read_range", "1:5 ~/.cargo/credentials.toml", true},
        {"grep", "token ~/.config/gcloud", true},
        {"open", "~/.terraform.d/credentials.tfrc.json", true},
        {"xlsx_inspect", "~/.m2/settings-security.xml", true},
        {"read", "~/.gem/credentials", true},
        {"read", "~/.config/hub", true},
        {"read", "~/.azure/msal_token_cache.json", true},
        {"read", "~/.config/Vantorell.conf", true},
        {"read", "~/.mozilla/firefox/p.default/cookies.sqlite", true},
        {"read", "~/.config/Bitwarden/data.json", true},
        {"read", "~/.cache/huggingface/token", true},
        {"read", "~/.config/github-copilot/hosts.json", true},
        {"read_range", "1:5 ~/.codex/auth.json", true},
        {"grep", "token ~/.config/configstore", true},
        {"copy", "~/.pulumi/credentials.json\nstolen.txt", true},
        {"hash", "~/.fly/config.yml", true},
        {"csv_inspect", "~/.config/sops/age/keys.txt", true},
        {"read", "~/.local/share/com.vercel.cli/auth.json", true},
        {"read", "~/.config/netlify/config.json", true},
        {"read", "~/.wrangler/config/default.toml", true},
        {"read", "~/.config/ngrok/ngrok.yml", true},
        {"read", "~/.config/stripe/config.toml", true},
        {"read", "~/.local/share/python_keyring/keyring_pass.cfg", true},
        {"read", "~/.config/fly/config.yml", false},
        {"read", runtime + "/containers/auth.json", true},
        {"read", runtime + "/containers/other.json", false},
    };
    vt_test::WorkerCapture capture;
    auto alive = vantorell_ui_event_post::MakeAliveFlag();
    ToolWorkerExecutor worker(&capture, alive, capture.Answer(), bench.router);
    size_t posted = 0;
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const ToolInvocation inv = ToolCallBench::Call(c.tool, c.args);
        tool_approval::ApprovalDecision decision;
        EXPECT_FALSE(tool_approval::RequiresWriteRootGrant(bench.router, inv, bench.context, decision));
        if (c.blocked) {
            EXPECT_FALSE(tool_approval::RequiresApproval(bench.router, inv, bench.context, decision));
        }

        const int before = bench.handler_calls->load();
        DispatchOutcome outcome;
        if (ShouldDispatchToolOnWorker(bench.router, c.tool)) {
            ASSERT_TRUE(worker.Start(inv, bench.context));
            ASSERT_TRUE(capture.WaitFor(++posted));
            outcome = capture.Results().back().outcome;
        } else {
            outcome = DispatchInvocation(bench.router, inv, bench.context, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        if (c.blocked) {
            EXPECT_EQ(outcome.kind, DispatchOutcome::kInvalid);
            EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"});
            EXPECT_TRUE(outcome.result.error.starts_with("Blocked: this call ")) << outcome.result.error;
            EXPECT_NE(outcome.result.error.find("Do not try another way to get the secret."), std::string::npos);
            EXPECT_EQ(bench.handler_calls->load(), before);
        } else {
            EXPECT_EQ(outcome.result.output, std::string("ran ") + c.tool);
            EXPECT_EQ(bench.handler_calls->load(), before + 1);
        }
    }
}

// A tool that reads files without path arguments would pass the guard unchecked.
TEST(GuardedCalls, EveryFileReadingToolNamesItsPathArguments)
{
    tool_handlers::InstallBuiltinTools();
    for (const ToolSpec* spec : GetGlobalRouter().All()) {
        const bool reads = (spec->safety.reads_outside_cwd && spec->name != "shell" && spec->name != "reminder_list") ||
                           spec->name == "copy";
        EXPECT_EQ(static_cast<bool>(spec->path_arguments), reads) << spec->name;
    }
}

TEST(GuardedCalls, ShellCommandsGoThroughTheSameDetector)
{
    ToolCallBench bench;
    tool_approval::ApprovalDecision decision;
    for (const char* command : {"secret-tool lookup service github", "cat ~/.ssh/id_ed25519",
                                "kwallet-query -r x kdewallet", "cp ~/.local/share/keyrings/login.keyring /tmp"})
        EXPECT_FALSE(tool_approval::RequiresApproval(bench.router, ToolCallBench::Call("shell", command), bench.context,
                                                     decision))
            << command;
    // A read-only inspection runs at once; a change is reviewed.
    EXPECT_FALSE(
        tool_approval::RequiresApproval(bench.router, ToolCallBench::Call("shell", "ls -la"), bench.context, decision));
    ASSERT_TRUE(tool_approval::RequiresApproval(bench.router, ToolCallBench::Call("shell", "touch notes.txt"),
                                                bench.context, decision));
    EXPECT_NE(decision.reason.find("This zsh command falls outside the automatic read-only inspection profile"),
              std::string::npos);
    EXPECT_EQ(decision.target, "zsh");
}

}  // namespace
