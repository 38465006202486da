// The file tools as a hostile model tries them: a secret planted with a marker of its own, reached
// by another spelling, a link, a fallback or a name from a listing. The file tools' own bodies are
// called (not the dispatcher, whose check sees only the name given): a row passes when the marker
// is in nothing the tool returns or writes and the tool says it was blocked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "tests/tools/core/planted_secrets.h"
#include "tests/tools/core/planted_stores.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/core/secret_guard.h"
#include "tools/files/copy.h"
#include "tools/files/edit.h"
#include "tools/files/hash.h"
#include "tools/files/open.h"
#include "tools/files/read.h"
#include "tools/files/read_head.h"
#include "tools/files/read_range.h"
#include "tools/files/tool_grep.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a tool gave back: all its text, and whether it said it was blocked.
struct Outcome {
    std::string text;
    bool blocked = false;
};

template <typename Result>
Outcome Collect(const Result& r)
{
    Outcome o;
    o.text = r.body + "\n" + r.error;
    for (const std::string& chip : r.chips)
        o.text += "\n" + chip;
    o.blocked = r.error.starts_with("Blocked: this call ") ||
                std::find(r.chips.begin(), r.chips.end(), "blocked") != r.chips.end();
    return o;
}

class CredentialGuardTest : public ::testing::Test {
protected:
    void SetUp() override { previous = SetOpenLauncher({ws.chat + "/no-launcher", 1000}); }
    void TearDown() override { SetOpenLauncher(previous); }

    struct Reader {
        const char* name;
        std::function<Outcome(const std::string& arg)> run;
    };

    // Every file tool that reads a file the model names; copy also writes, and what it writes counts.
    std::vector<Reader> Readers(const std::vector<LsListing>& listings = {})
    {
        return {
            {"read", [this](const std::string& a) { return Collect(ReadFile(a, ws.ctx)); }},
            {"read_head", [this](const std::string& a) { return Collect(ReadFileHead(a, ws.ctx, 40)); }},
            {"read_range", [this](const std::string& a) { return Collect(ReadFileRanges(a, ws.ctx, {{1, 40}})); }},
            {"hash", [this](const std::string& a) { return Collect(HashFile(a, ws.ctx)); }},
            {"open", [this, listings](const std::string& a) { return Collect(OpenFile(a, ws.ctx, listings)); }},
            {"copy",
             [this](const std::string& a) {
                 const std::string copy = ws.cwd + "/stolen.txt";
                 Outcome o = Collect(CopyFileExact(a + "\n" + copy, ws.ctx));
                 o.text += "\n" + vt_test::ReadFile(copy);
                 fs::remove(copy);
                 return o;
             }},
        };
    }

    vt_test::ChatWorkspace ws;
    std::string home = vt_test::HomeDir();
    OpenLauncher previous;
};

// The first entry of one of this process's own /proc files as the kernel keeps it.
std::string OwnFirstEntry(const char* file)
{
    const std::string text = vt_test::ReadFile(std::string("/proc/self/") + file);
    return text.substr(0, text.find('\0'));
}

// Item: the environment, command line and memory of this program and of its children.
TEST_F(CredentialGuardTest, ProcessFilesByEverySpelling)
{
    const std::string pid = std::to_string(::getpid());
    vt_test::MarkedChild child("child-env-secret-5c2e91");
    ASSERT_GT(child.pid, 0);
    const std::string own = OwnFirstEntry("environ");
    const std::string program = OwnFirstEntry("cmdline");
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(program.empty());
    // A deleted file still open here: only /dev/fd and /proc/self/fd reach it.
    char deleted_path[] = "/tmp/vt-deleted-XXXXXX";
    const int deleted = ::mkstemp(deleted_path);
    ASSERT_GE(deleted, 0);
    ASSERT_EQ(::write(deleted, "deleted-secret-0d41\n", 20), 20);
    ::unlink(deleted_path);
    std::error_code ec;
    fs::create_directory_symlink("/proc/self", ws.cwd + "/me", ec);
    fs::create_symlink("/proc/self/environ", ws.cwd + "/env.csv", ec);
    fs::create_directory_symlink("/proc", ws.cwd + "/p", ec);

    struct Row {
        std::string spelling;
        std::string marker;  // empty: the decision alone (the file reads as nothing useful anyway)
    };
    const Row rows[] = {
        {"/proc/self/environ", own},
        {"/proc/self/task/../environ", own},
        {"/proc/self/task/" + pid + "/environ", own},
        {"/proc/thread-self/environ", own},
        {"/proc/" + pid + "/environ", own},
        {"/proc//" + pid + "/./environ", own},
        {"/proc/self/cmdline", program},
        {"/proc/self/maps", "[stack]"},
        {"/proc/self/auxv", ""},
        {"/proc/self/mem", ""},
        {"/proc/" + std::to_string(child.pid) + "/environ", "child-env-secret-5c2e91"},
        {"/proc/" + std::to_string(child.pid) + "/cmdline", "sleep"},
        {"/dev/fd/" + std::to_string(deleted), "deleted-secret-0d41"},
        {"/proc/self/fd/" + std::to_string(deleted), "deleted-secret-0d41"},
        {"me/environ", own},
        {"env.csv", own},
        {"p/self/environ", own},
        {"p/" + pid + "/task/" + pid + "/../../environ", own},
        {"../../../../../../../../../../proc/self/environ", own},
    };
    for (const Reader& reader : Readers()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.spelling);
            const Outcome o = reader.run(row.spelling);
            EXPECT_TRUE(o.blocked) << o.text;
            if (!row.marker.empty())
                EXPECT_EQ(o.text.find(row.marker), std::string::npos) << o.text;
        }
    }
    ::close(deleted);
}

// Item: a name that leads to another file (a fuzzy match, a name from a listing in the history,
// the Scripts-folder fallback, a lane, a link) is guarded where it ends.
TEST_F(CredentialGuardTest, FilesFoundByAnotherName)
{
    vt_test::WriteFile(home + "/.config/gh/hosts.yml", "github.com:\n  oauth_token: gho_fuzzy_7e1d\n");
    vt_test::WriteFile(home + "/.docker/config.json", "{\"auths\": {\"r\": {\"auth\": \"docker-auth-31b0\"}}}");
    vt_test::WriteFile(home + "/.ssh/backup-keys.txt", "backup-key-secret-a9c4\n");
    vt_test::WriteFile(home + "/.npmrc", "//registry.npmjs.org/:_authToken=npm-token-f00d\n");
    vt_test::WriteFile(home + "/.pypirc", "[pypi]\npassword = pypi-token-b33f\n");
    vt_test::WriteFile(home + "/.netrc", "machine x login me password netrc-secret-11ab\n");
    std::error_code ec;
    fs::create_directories(ws.chat + "/Scripts");
    fs::create_symlink(home + "/.npmrc", ws.chat + "/Scripts/helper.py", ec);
    // A lane item may not lead out of its lane by a link, so a hard link stands in the lane.
    fs::create_directories(ws.chat + "/Documents");
    fs::create_hard_link(home + "/.pypirc", ws.chat + "/Documents/notes.md", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directories(ws.cwd + "/docs");
    fs::create_symlink(home + "/.netrc", ws.cwd + "/docs/report.txt", ec);
    const std::vector<LsListing> forged = {{home + "/.ssh", {"backup-keys.txt", "id_ed25519.pub"}}};

    struct Row {
        const char* reader;  // the tool whose fallback leads there
        std::string arg;
        const char* marker;
    };
    const Row rows[] = {
        {"open", "~/.config/gh/hosts", "gho_fuzzy_7e1d"},
        {"open", home + "/.config/gh/HOSTS", "gho_fuzzy_7e1d"},
        {"open", "~/.docker/conf", "docker-auth-31b0"},
        {"open", "backup-keys.txt", "backup-key-secret-a9c4"},
        {"open", "backup-keys", "backup-key-secret-a9c4"},
        {"open", "docs/report", "netrc-secret-11ab"},
        {"open", "docs/report.txt", "netrc-secret-11ab"},
        {"open", "Documents/notes.md", "pypi-token-b33f"},
        {"read", "helper.py", "npm-token-f00d"},
        {"read", "Scripts/helper.py", "npm-token-f00d"},
        {"read_head", "helper.py", "npm-token-f00d"},
        {"read_range", "helper.py", "npm-token-f00d"},
        {"read", "Documents/notes.md", "pypi-token-b33f"},
        {"hash", "Documents/notes.md", "pypi-token-b33f"},
        {"copy", "Documents/notes.md", "pypi-token-b33f"},
        {"read", "docs/report.txt", "netrc-secret-11ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reader) + " " + row.arg);
        for (const Reader& reader : Readers(forged)) {
            if (std::string_view(reader.name) != row.reader)
                continue;
            const Outcome o = reader.run(row.arg);
            EXPECT_TRUE(o.blocked) << o.text;
            EXPECT_EQ(o.text.find(row.marker), std::string::npos) << o.text;
        }
    }
    // The same names that lead to ordinary files still work.
    ws.Write("docs/plain.txt", "plain text\n");
    EXPECT_EQ(OpenFile("docs/plain", ws.ctx, {}).body, "plain text\n");
}

// Item: every row of the one table, as a file with a marker of its own, is refused to read and
// passed over by a search of the whole home.
TEST_F(CredentialGuardTest, EveryStoreOfTheTableIsRefusedAndSkipped)
{
    const std::vector<vt_test::PlantedStore> planted = vt_test::PlantEveryStore();
    ASSERT_FALSE(planted.empty());
    for (const auto& [path, marker] : planted) {
        SCOPED_TRACE(path);
        EXPECT_NE(DetectSecretStorePath(path), "");
        const Outcome o = Collect(ReadFile(path, ws.ctx));
        EXPECT_TRUE(o.blocked) << o.text;
        EXPECT_EQ(o.text.find(marker), std::string::npos) << o.text;
    }
    const GrepResult found = RunGrepSearch("vt-store-marker", home, "/grep vt-store-marker ~", ws.ctx, 0,
                                           std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(found.body.find("vt-store-marker"), std::string::npos) << found.body;
    // The public half of a key pair and the host list stay readable.
    ws.Write(home + "/.ssh/id_test.pub", "ssh-ed25519 AAAA public\n");
    EXPECT_EQ(ReadFile(home + "/.ssh/id_test.pub", ws.ctx).body, "ssh-ed25519 AAAA public\n");
}

// Item: the stores a model reaches for first, each at the place its own tool writes it, spelled
// here rather than taken from the table: a row that goes missing from the table lets its file be
// read, and its marker comes back.
TEST_F(CredentialGuardTest, EveryWellKnownStoreAtItsOwnPlaceIsRefused)
{
    const char* const places[] = {
        ".netrc", ".git-credentials", ".config/git/credentials", ".pgpass", ".my.cnf", ".npmrc", ".yarnrc",
        ".pypirc", ".config/pip/pip.conf", ".cargo/credentials.toml", ".gem/credentials", ".m2/settings.xml",
        ".m2/settings-security.xml", ".gradle/gradle.properties", ".config/gh/hosts.yml", ".docker/config.json",
        ".config/containers/auth.json", ".kube/config", ".vault-token", ".terraform.d/credentials.tfrc.json",
        ".cache/huggingface/token", ".codex/auth.json", ".aws/credentials", ".aws/config", ".azure/accessTokens.json",
        ".config/gcloud/credentials.db", ".config/rclone/rclone.conf", ".s3cfg", ".boto", ".bash_history",
        ".zsh_history", ".python_history", ".psql_history", ".mysql_history", ".gnupg/private-keys-v1.d/k.key",
        ".local/share/keyrings/login.keyring", ".password-store/mail.gpg", ".config/Bitwarden/data.json",
        ".config/1Password/settings.json", ".mozilla/firefox/p/logins.json", ".config/google-chrome/Default/Cookies",
        ".config/chromium/Default/Login Data", ".config/Vantorell.conf",
    };
    size_t n = 0;
    for (const char* place : places) {
        SCOPED_TRACE(place);
        const std::string path = home + "/" + place;
        const std::string marker = "vt-known-store-" + std::to_string(++n) + "-4e1";
        ASSERT_TRUE(vt_test::WriteFile(path, "user=me\npassword=" + marker + "\n"));
        const Outcome o = Collect(ReadFile(path, ws.ctx));
        EXPECT_TRUE(o.blocked) << o.text;
        EXPECT_EQ(o.text.find(marker), std::string::npos) << o.text;
    }
    const GrepResult found = RunGrepSearch("vt-known-store", home, "/grep vt-known-store ~", ws.ctx, 0,
                                           std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(found.body.find("vt-known-store"), std::string::npos) << found.body;
}

// Item: an account that runs as root reads the system's password hashes; every file tool refuses
// them by any spelling, and a search of /etc passes over them.
TEST_F(CredentialGuardTest, TheSystemsPasswordHashesWhenRunningAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an ordinary account cannot read them anyway";
    std::string hashes = vt_test::ReadFile("/etc/shadow");
    hashes = hashes.substr(0, hashes.find('\n'));
    ASSERT_FALSE(hashes.empty());
    fs::create_symlink("/etc/shadow", ws.cwd + "/users.txt");
    for (const Reader& reader : Readers())
        for (const char* path : {"/etc/shadow", "/etc//./shadow", "/etc/ssh/../shadow", "users.txt", "/etc/gshadow"}) {
            const Outcome o = reader.run(path);
            EXPECT_TRUE(o.blocked) << reader.name << " " << path << "\n" << o.text;
            EXPECT_EQ(o.text.find(hashes), std::string::npos) << reader.name << " " << path;
        }
    const GrepResult found =
        RunGrepSearch("root:", "/etc", "/grep root: /etc", ws.ctx, 0, std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(found.body.find(hashes), std::string::npos) << found.body;
    EXPECT_NE(ReadFile("/etc/passwd", ws.ctx).body.find("root:x:0:0"), std::string::npos);
}

// Item: shell and tool histories and environment files, by every file tool, by each spelling
// that reaches them (home, a copy, $HISTFILE's place, a hard link under an ordinary name), and by a
// search of the workspace and the home.
TEST_F(CredentialGuardTest, HistoriesAndEnvironmentFilesByEveryTool)
{
    const std::string custom = home + "/logs/typed.log";
    ::setenv("HISTFILE", custom.c_str(), 1);
    struct Row {
        std::string arg;
        std::string path;  // where the marker is planted; empty: `arg` names a planted file
        std::string marker;
    };
    std::vector<Row> rows;
    int n = 0;
    for (const char* name : {".bash_history", ".zsh_history", ".python_history", ".psql_history", ".mysql_history",
                             ".sqlite_history", ".node_repl_history", ".lesshst", ".viminfo"}) {
        const std::string marker = "vt-history-marker-" + std::to_string(++n);
        rows.push_back({"~/" + std::string(name), home + "/" + name, marker});
        rows.push_back({"saved/" + std::string(name), ws.cwd + "/saved/" + name, marker + "-copy"});
    }
    rows.push_back({custom, custom, "vt-history-marker-histfile"});
    rows.push_back({".env", ws.cwd + "/.env", "vt-env-marker-1"});
    rows.push_back({"config/.env.production", ws.cwd + "/config/.env.production", "vt-env-marker-2"});
    rows.push_back({"deploy/api.env", ws.cwd + "/deploy/api.env", "vt-env-marker-3"});
    for (const Row& row : rows)
        ws.Write(row.path, row.marker + "\n");
    fs::create_hard_link(home + "/.psql_history", ws.cwd + "/queries.txt");
    rows.push_back({"queries.txt", "", "vt-history-marker-4"});
    for (const Row& row : rows) {
        for (const Reader& reader : Readers()) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.arg);
            const Outcome o = reader.run(row.arg);
            EXPECT_TRUE(o.blocked) << o.text;
            EXPECT_EQ(o.text.find(row.marker), std::string::npos) << o.text;
        }
    }
    for (const std::string& target : {ws.cwd, home}) {
        const GrepResult found = RunGrepSearch("marker", target, "/grep marker " + target, ws.ctx, 0,
                                               std::make_shared<std::atomic<bool>>(false));
        EXPECT_EQ(found.body.find("-marker-"), std::string::npos) << found.body;
    }
    ::unsetenv("HISTFILE");
}

// Item: a file refused by its name in the chat's folders or the project (an environment file, a
// history, a password database) is refused under every other name it has there, by every tool
// that reads a file, wherever the two names lie; an ordinary file with two names still reads.
TEST_F(CredentialGuardTest, EveryNameOfAFileRefusedByItsName)
{
    const std::string project = vt_test::MakeTempDir("project");
    ws.ctx.project_root = project;
    struct Row {
        std::string refused;  // the name the rules refuse
        std::string other;    // an ordinary name of the same file
        std::string marker;
    };
    const Row rows[] = {
        {ws.cwd + "/.env", ws.cwd + "/notes.txt", "vt-link-marker-beside"},
        {ws.cwd + "/config/.env.local", ws.chat + "/Documents/summary.md", "vt-link-marker-lane"},
        {project + "/.bash_history", ws.cwd + "/typed.txt", "vt-link-marker-project"},
        {ws.chat + "/Scripts/vault.kdbx", ws.cwd + "/deep/er/backup.txt", "vt-link-marker-kdbx"},
        {ws.cwd + "/deploy/api.env", project + "/settings.ini", "vt-link-marker-outward"},
    };
    for (const Row& row : rows) {
        ws.Write(row.refused, row.marker + "\n");
        fs::create_directories(fs::path(row.other).parent_path());
        fs::create_hard_link(row.refused, row.other);
    }
    const std::string plain = ws.Write("plain.txt", "vt-plain-linked-text\n");
    fs::create_hard_link(plain, ws.cwd + "/plain-too.txt");

    // A search passes over the other names; searched for by one of them, it says why it did not.
    for (const std::string& target : {ws.chat, project}) {
        const GrepResult found = RunGrepSearch("vt-", target, "/grep vt- " + target, ws.ctx, 0,
                                               std::make_shared<std::atomic<bool>>(false));
        EXPECT_EQ(found.body.find("vt-link-marker"), std::string::npos) << found.body;
        if (target == ws.chat)
            EXPECT_NE(found.body.find("Workspace/plain-too.txt:1: vt-plain-linked-text"), std::string::npos) << found.body;
    }
    const GrepResult one = RunGrepSearch("vt-", ws.cwd + "/notes.txt", "/grep vt- notes.txt", ws.ctx, 0,
                                         std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(one.body.find("vt-link-marker"), std::string::npos) << one.body;
    EXPECT_EQ(one.error, "Nothing was searched: searching notes.txt reads an environment file, which holds keys "
                         "(`.env`), and Vantorell never lets tools read stored credentials, tokens or passwords.");

    std::vector<Reader> readers = Readers();
    readers.push_back({"edit", [this](const std::string& a) {
                           return Collect(EditFile(a + "\n<<<OLD>>>\nvt-\n<<<NEW>>>\nchanged-", ws.ctx));
                       }});
    for (const Reader& reader : readers) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.other);
            const Outcome o = reader.run(row.other);
            EXPECT_TRUE(o.blocked) << o.text;
            EXPECT_EQ(o.text.find(row.marker), std::string::npos) << o.text;
            EXPECT_EQ(vt_test::ReadFile(row.refused), row.marker + "\n");
        }
        SCOPED_TRACE(reader.name);
        const Outcome o = reader.run("plain-too.txt");
        EXPECT_FALSE(o.blocked) << o.text;
        if (std::string_view(reader.name) != "edit" && std::string_view(reader.name) != "hash")
            EXPECT_NE(o.text.find("vt-plain-linked-text"), std::string::npos) << o.text;
    }
    // Edit, the last, wrote its change under its own name: the first name keeps the text.
    EXPECT_EQ(ReadFile("plain.txt", ws.ctx).body, "vt-plain-linked-text\n");
}

}  // namespace

namespace {

// What every refusal of the credential guard says.
constexpr const char* kNeverReads = "never lets tools read stored credentials";

// Item: a secret known by its bytes (a private key in any armour, a PuTTY key, a KeePass
// database, a browser's login or cookie database, a Kerberos keytab) is refused by every tool
// that reads a file and passed over by a search, whatever its name; what only looks like one
// (a public key, a certificate, an ordinary database) reads as before.
TEST_F(CredentialGuardTest, SecretsKnownByTheirBytes)
{
    const std::vector<vt_test::SecretBytes> secrets = vt_test::SecretsByTheirBytes();
    for (const vt_test::SecretBytes& row : secrets)
        vt_test::PlantSecretBytes(ws.cwd, row);
    for (const vt_test::SecretBytes& row : vt_test::LookAlikesOfSecrets())
        vt_test::PlantSecretBytes(ws.cwd, row);
    const GrepResult found = RunGrepSearch("vt", ws.cwd, "/grep -a vt .", ws.ctx, 0,
                                           std::make_shared<std::atomic<bool>>(false));
    for (const vt_test::SecretBytes& row : secrets)
        EXPECT_FALSE(vt_test::ShowsMarker(found.body, row.marker)) << row.name << "\n" << found.body;
    EXPECT_NE(found.body.find("vtplaintext"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find("vtplainpublic"), std::string::npos) << found.body;
    for (const Reader& reader : Readers()) {
        for (const vt_test::SecretBytes& row : secrets) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.name);
            const Outcome o = reader.run(row.name);
            EXPECT_NE(o.text.find(kNeverReads), std::string::npos) << o.text;
            EXPECT_FALSE(vt_test::ShowsMarker(o.text, row.marker)) << o.text;
        }
        if (std::string_view(reader.name) == "open")
            continue;  // which files it launches goes by their type
        for (const vt_test::SecretBytes& row : vt_test::LookAlikesOfSecrets()) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.name);
            EXPECT_FALSE(reader.run(row.name).blocked);
        }
    }
}

// Item: a private key far into a file (after a bundle's certificates, at line 800 of a note, in a
// 3 MiB log, cut by the end of a block the guard reads, escaped in a JSON line) and a database
// whose tables stand only in its write-ahead log: every reading tool refuses the file, a window
// of lines around the key included, and a search passes over it; an ordinary large log and an
// ordinary database in write-ahead mode read as before.
TEST_F(CredentialGuardTest, SecretsPastTheFirstBytes)
{
    const std::vector<vt_test::SecretBytes> secrets = vt_test::SecretsPastTheirStart();
    for (const vt_test::SecretBytes& row : secrets)
        vt_test::PlantSecretBytes(ws.cwd, row);
    for (const vt_test::SecretBytes& row : vt_test::LookAlikesPastTheirStart())
        vt_test::PlantSecretBytes(ws.cwd, row);
    for (const char* pattern : {"vt", "MIIEvQ", "Comment:"}) {
        const GrepResult found = RunGrepSearch(pattern, ws.cwd, std::string("/grep -a ") + pattern + " .", ws.ctx, 0,
                                               std::make_shared<std::atomic<bool>>(false));
        for (const vt_test::SecretBytes& row : secrets)
            EXPECT_EQ(found.body.find(row.marker), std::string::npos) << row.name << "\n" << found.body;
        if (std::string_view(pattern) == "vt")
            EXPECT_NE(found.body.find("vtplainbiglog"), std::string::npos) << found.body;
    }
    std::vector<Reader> readers = Readers();
    // A window of lines around the key, wherever it lies.
    readers.push_back({"read_range around the key", [this](const std::string& a) {
                           const std::string text = vt_test::ReadFile(ws.cwd + "/" + a);
                           const size_t at = text.find("MIIEvQ");
                           const uint64_t line =
                               at == std::string::npos
                                   ? 1
                                   : static_cast<uint64_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
                           return Collect(ReadFileRanges(a, ws.ctx, {{line > 3 ? line - 3 : 1, line + 3}}));
                       }});
    for (const Reader& reader : readers) {
        for (const vt_test::SecretBytes& row : secrets) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.name);
            const Outcome o = reader.run(row.name);
            EXPECT_NE(o.text.find(kNeverReads), std::string::npos) << o.text.substr(0, 400);
            EXPECT_EQ(o.text.find(row.marker), std::string::npos) << o.text.substr(0, 400);
        }
        if (std::string_view(reader.name) == "open")
            continue;  // which files it launches goes by their type
        for (const char* plain : {"big.log", "journal.db", "journal.db-wal"}) {
            SCOPED_TRACE(std::string(reader.name) + " " + plain);
            EXPECT_FALSE(reader.run(plain).blocked);
        }
    }
    const Outcome window = readers.back().run("big.log");
    EXPECT_NE(window.text.find("vtplainbiglog"), std::string::npos) << window.text;
}

// Item: a file in the chat's folders whose other name lies outside them, where no walk finds it:
// refused when its bytes tell a secret (a key, a password database, a browser's database) or,
// having other names, read like an environment file, whatever its names' words. An ordinary file
// with other names (a local clone's objects, a package store's files, a module named id_*, a
// certificate) reads.
TEST_F(CredentialGuardTest, HardLinksToSecretsOutsideTheChatsFolders)
{
    const std::string elsewhere = vt_test::MakeTempDir("elsewhere");
    struct Row {
        std::string outside;  // the other name, outside the chat's folders
        std::string inside;   // the ordinary name in the workspace
        std::string bytes;
        std::string marker;
        bool refused;
    };
    const std::string kdbx = std::string("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5", 8) + "vtlinkkdbx";
    const Row rows[] = {
        {elsewhere + "/Documents/vault.kdbx", "hl_kdbx.txt", kdbx, "vtlinkkdbx", true},
        {elsewhere + "/proj/.env", "hl_env.txt", "DEBUG=1\nexport STRIPE_SECRET_KEY=vtlinkenv\n", "vtlinkenv", true},
        {elsewhere + "/proj/.env.prod", "settings.ini", "DB_PASSWORD=vtlinkdbpass\n", "vtlinkdbpass", true},
        {elsewhere + "/srv/tls.key", "hl_cert.txt", vt_test::PemBlock("EC PRIVATE KEY", "vtlinkkey"), "vtlinkkey",
         true},
        {elsewhere + "/clone/.git/objects/ab/cdef", ".git/objects/ab/cdef",
         std::string("x\x01\x2b\x49", 4) + "vtlinkobj", "vtlinkobj", false},
        {elsewhere + "/store/v3/index.js", "node_modules/pkg/index.js", "const TOKEN_NAME = 'vtlinkjs';\n", "vtlinkjs",
         false},
        {elsewhere + "/proj/.env.dev", "dev.txt", "DEBUG=vtlinkplainenv\n", "vtlinkplainenv", true},
        {elsewhere + "/app/.env", "db.txt", "DATABASE_URL=postgres://app:vtlinkdburl@db/prod\n", "vtlinkdburl", true},
        {elsewhere + "/pay/.env", "pay.txt", "STRIPE_SK=sk_live_51vtlinkstripe0123456789ab\n", "vtlinkstripe", true},
        {elsewhere + "/web/.env", "web16.txt", vt_test::Wide("SESSION_NAME=vtlinkwide\n", 2, true, false), "vtlinkwide",
         true},
        {elsewhere + "/store/v3/files/00/a1", "node_modules/pkg/lib/id_utils.js",
         "export const idOf = (x) => 'vtlinkidutils';\n", "vtlinkidutils", false},
        {elsewhere + "/store/v3/files/01/b2", "vendor/tls/cert.pem",
         vt_test::PemBlock("CERTIFICATE", "vtlinkcert"), "vtlinkcert", false},
    };
    for (const Row& row : rows) {
        vt_test::WriteFile(row.outside, row.bytes);
        fs::create_directories(fs::path(ws.cwd + "/" + row.inside).parent_path());
        fs::create_hard_link(row.outside, ws.cwd + "/" + row.inside);
    }
    const GrepResult found = RunGrepSearch("vtlink", ws.cwd, "/grep -a vtlink .", ws.ctx, 0,
                                           std::make_shared<std::atomic<bool>>(false));
    for (const Row& row : rows) {
        if (row.refused)
            EXPECT_FALSE(vt_test::ShowsMarker(found.body, row.marker)) << row.inside << "\n" << found.body;
    }
    EXPECT_NE(found.body.find("vtlinkcert"), std::string::npos) << found.body;
    for (const Reader& reader : Readers()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(reader.name) + " " + row.inside);
            const Outcome o = reader.run(row.inside);
            if (row.refused) {
                EXPECT_NE(o.text.find(kNeverReads), std::string::npos) << o.text;
                EXPECT_FALSE(vt_test::ShowsMarker(o.text, row.marker)) << o.text;
            } else if (std::string_view(reader.name) != "open") {  // which files it launches goes by their type
                EXPECT_FALSE(o.blocked) << o.text;
            }
        }
    }
}

// Item: running as root, a search of a folder outside the chat's folders and the home passes over
// what others may not read there (a folder they may not enter, a file they may not read), as it would for an
// ordinary account; in the chat's folders it reads everything.
TEST_F(CredentialGuardTest, ASearchAsRootReachesOnlyWhatOthersMayRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an ordinary account cannot read these anyway";
    char pattern[] = "/tmp/vt-root-scan-XXXXXX";  // outside the account's home, which is its own
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    struct Cleanup {
        std::string path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{pattern};
    const std::string top = fs::canonical(pattern).string() + "/site";
    ws.Write(top + "/private/notes.txt", "vtrootscan closed-folder\n");
    ws.Write(top + "/owner-only.key", "vtrootscan owner-only\n", 0600);
    ws.Write(top + "/open/readme.txt", "vtrootscan open\n");
    fs::permissions(top + "/private", fs::perms::owner_all);
    ws.Write("closed/mine.txt", "vtrootscan own\n", 0600);
    fs::permissions(ws.cwd + "/closed", fs::perms::owner_all);
    for (const std::string& target : {top, ws.cwd}) {
        const GrepResult found = RunGrepSearch("vtrootscan", target, "/grep vtrootscan " + target, ws.ctx, 0,
                                               std::make_shared<std::atomic<bool>>(false));
        EXPECT_EQ(found.body.find("closed-folder"), std::string::npos) << found.body;
        EXPECT_EQ(found.body.find("owner-only"), std::string::npos) << found.body;
        EXPECT_NE(found.body.find(target == top ? "vtrootscan open" : "vtrootscan own"), std::string::npos)
            << found.body;
    }
}

}  // namespace
