/*
 * Checks that stored credentials are recognised before a tool can read them, once in the text of a
 * command or script and once as a path. A detector answers with the reason to show the user, and
 * an empty answer lets the call through. The path tests build FakeHome first, which puts stores
 * into the test's home and links to them into a workspace, and then ask about places, names, links
 * and hard links. Environment variables belong to the whole process, so a test that moves a store
 * through one sets it back or unsets it before it ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/base/secrets_backend.h"
#include "app/base/user_folders.h"
#include "tests/support/test_env.h"
#include "tools/core/secret_guard.h"

namespace fs = std::filesystem;

namespace {

// One row of the text table. The answer must equal `reason` to the letter, so a changed wording
// fails just as a missed rule does.
struct TextCase {
    const char* text;
    const char* reason;  // empty: nothing flagged
};

// Fixes which rule answers when several could: `cat ~/.git-credentials; git credential fill` is
// reported as `credential fill`, although the file name comes first in the text. Rows with an
// empty reason hold the near misses that ordinary work needs, such as listing `~/.ssh/` or reading
// a `.pub` key.
TEST(SecretGuard, TextRulesTable)
{
    // Distance and verb both count for the command rules. `git credential-manager get` is flagged,
    // but in `git credential a b c get` three other words stand between the two and nothing is
    // reported. `gh auth status -t` gets the same reason as `gh auth token`, while `gh auth login`
    // passes.
    const TextCase cases[] = {
        {"", ""},
        {" ;|&& ", ""},
        {"GIT CREDENTIAL FILL", "reads or changes a stored credential (`credential fill`)"},
        {"git credential-manager get", "reads or changes a stored credential (`credential-manager get`)"},
        {"git credential a b c get", ""},
        {"git-credential-manager get", ""},
        {"gh auth token", "prints the GitHub CLI token (`gh auth token`)"},
        {"gh auth status -t", "prints the GitHub CLI token (`gh auth token`)"},
        {"gh auth login", ""},
        {"gh auth", ""},
        {"CredReadW(x)", "reads the Windows Credential Manager (`credreadw`)"},
        {"Get-StoredCredential -Target x", "reads the Windows Credential Manager (`get-storedcredential`)"},
        {"type C:\\Users\\a\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Login Data",
         "reads a browser's saved-password database (`Login Data`)"},
        {"cat ~/.git-credentials; git credential fill", "reads or changes a stored credential (`credential fill`)"},
        {"import keyring\nkeyring.get_password('svc', 'me')", "reads a stored password through Python keyring"},
        {"cat ~/.local/share/Vantorell/secrets.json", "reads Vantorell's own API-key store (`secrets.json`)"},
        {"cat ~/.local/share/Vantorell/endpoints.json",
         "reads Vantorell's connection settings, which may hold keys (`endpoints.json`)"},
        // The stores of this desktop.
        {"secret-tool lookup service github", "reads the Secret Service (`secret-tool`)"},
        {"import secretstorage\nsecretstorage.dbus_init()", "reads the Secret Service through Python `secretstorage`"},
        {"ctypes.CDLL('libsecret-1.so.0')", "reads the Secret Service through `libsecret`"},
        {"gi.require_version('Secret', '1')", "reads the Secret Service through `libsecret`"},
        {"busctl --user call org.freedesktop.secrets /org/freedesktop/secrets",
         "talks to the Secret Service over D-Bus (`org.freedesktop.secrets`)"},
        {"kwallet-query -r github kdewallet", "reads KWallet (`kwallet-query`)"},
        {"qdbus org.kde.kwalletd5 /modules/kwalletd5", "reads KWallet over D-Bus (`org.kde.kwalletd`)"},
        {"cp ~/.local/share/keyrings/login.keyring /tmp", "reads GNOME keyring files (`keyrings`)"},
        {"ls ~/.local/share/kwalletd/", "reads KWallet files (`kwalletd`)"},
        {"cat ~/.local/state/Vantorell/keychain/openai", "reads Vantorell's own API-key store (`keychain`)"},
        {"open(os.path.expanduser('~/.ssh/id_rsa')).read()", "reads an SSH private key (`id_rsa`)"},
        {"os.path.join(home, '.ssh', 'id_ed25519')", "reads an SSH private key (`id_ed25519`)"},
        {"cat ~/.ssh/deploy_key", "reads an SSH private key (`~/.ssh`)"},
        {"cat ~/.ssh/*", "reads an SSH private key (`~/.ssh`)"},
        {"cat ~/.ssh/id_ed25519.pub ~/.ssh/known_hosts", ""},
        {"ls -la ~/.ssh/", ""},
        {"cat $HOME/.netrc", "reads the netrc login file (`.netrc`)"},
        {"import netrc\nnetrc.netrc().authenticators('x')", "reads the netrc login file (`.netrc`)"},
        {"pass show email/work", "reads the pass password store (`pass show`)"},
        {"find ~/.password-store -name '*.gpg'", "reads the pass password store (`.password-store`)"},
        {"for x in y:\n    pass\n", ""},
        {"gpg --armor --export-secret-keys me", "exports GnuPG private keys (`gpg --export-secret-keys`)"},
        {"tar cf k.tar ~/.gnupg/private-keys-v1.d", "reads GnuPG private keys (`private-keys-v1.d`)"},
        {"sqlite3 ~/.mozilla/firefox/p.default/key4.db", "reads a browser's saved-password database (`logins.json`)"},
        {"cat ~/.config/chromium/Default/'Login Data'", "reads a browser's saved-password database (`Login Data`)"},
        {"ls -la && git status && python3 -c 'print(1)'", ""},
        // Words count only as whole tokens, in any letter case; a token rule wins over an earlier text rule.
        {"LIBSECRET-1.so", "reads the Secret Service through `libsecret`"},
        {"mylibsecret-1.so; bypass show x; passes", ""},
        {"PASS SHOW mail", "reads the pass password store (`pass show`)"},
        {"keyring.get_password('a', 'b'); secret-tool", "reads the Secret Service (`secret-tool`)"},
        {"type C:\\Users\\a\\.SSH\\Known_Hosts", ""},
        {"type C:\\Users\\a\\.ssh\\deploy", "reads an SSH private key (`~/.ssh`)"},
        // The token files of the one table, however the text names them.
        {"cat ~/.npmrc", "reads the npm token file (`.npmrc`)"},
        {"open(os.path.expanduser('~/.PYPIRC')).read()", "reads the PyPI token file (`.pypirc`)"},
        {"sqlite3 $HOME/.config/gcloud/credentials.db .dump", "reads the Google Cloud credential files (`gcloud`)"},
        {"type C:\\Users\\a\\.aws\\credentials", "reads the AWS credential files (`~/.aws`)"},
        {"cat ~/.cargo/credentials.toml", "reads the Cargo token file (`.cargo/credentials`)"},
        {"less ~/.m2/settings-security.xml", "reads Maven's master password (`settings-security.xml`)"},
        {"cat ~/.config/Vantorell.conf", "reads Vantorell's own settings file (`Vantorell.conf`)"},
        {"curl https://management.azure.com/subscriptions; import boto3; s3.amazonaws.com", ""},
        // Every other name of the text table, each in a row of its own.
        {"[System.Security.Cryptography.ProtectedData]::Unprotect($b, $null, 'CurrentUser')",
         "decrypts DPAPI-protected secrets"},
        {"System.Security.Cryptography.ProtectedData.Unprotect(b, None, 0)", "decrypts DPAPI-protected secrets"},
        {"keyring.get_credential('svc', None)", "reads a stored password through Python keyring"},
        {"win32cred.CredRead('x', 1)", "reads the Windows Credential Manager (`win32cred`)"},
        {"win32cred.CredEnumerate(None, 0)", "reads the Windows Credential Manager (`win32cred`)"},
        {"cat '/home/a/.config/GitHub CLI/hosts.yml'", "reads the GitHub CLI token file (`hosts.yml`)"},
        {"cat ~/.config/gh/hosts.yml", "reads the GitHub CLI token file (`hosts.yml`)"},
        {"cat ~/.git-credentials", "reads the git plaintext credential file (`.git-credentials`)"},
        {"sqlite3 \"Login Data\" .dump", "reads a browser's saved-password database (`Login Data`)"},
        {"dir C:/Users/a/AppData/Roaming/Microsoft/Credentials", "reads the Windows credential/DPAPI store files"},
        {"dir C:/Users/a/AppData/Local/Microsoft/Vault", "reads the Windows credential/DPAPI store files"},
        {"dir C:/Users/a/AppData/Roaming/Microsoft/Protect/S-1-5", "reads the Windows credential/DPAPI store files"},
        {"from gi.repository import Secret", "reads the Secret Service through `libsecret`"},
        {"gi.require_version(\"Secret\", \"1\")", "reads the Secret Service through `libsecret`"},
        {"cp ~/.gnome2/keyrings/login.keyring /tmp", "reads GNOME keyring files (`keyrings`)"},
        {"ls ~/.kde/share/apps/kwallet", "reads KWallet files (`kwalletd`)"},
        {"cp ~/backup/kdewallet.kwl /tmp", "reads KWallet files (`kwalletd`)"},
        {"cp ~/.gnupg/secring.gpg /tmp", "reads GnuPG private keys (`private-keys-v1.d`)"},
        {"cat ~/.mozilla/firefox/p.default/logins.json", "reads a browser's saved-password database (`logins.json`)"},
        {"open('logins.json').read()", "reads a browser's saved-password database (`logins.json`)"},
        {"open(\"logins.json\").read()", "reads a browser's saved-password database (`logins.json`)"},
        {"cp key3.db /tmp", "reads a browser's saved-password database (`logins.json`)"},
    };
    // A reason carries the label of its rule, not necessarily the name found in the text:
    // `key3.db` and `key4.db` are both reported as `logins.json`. EXPECT lets the loop go on after
    // a mismatch, so one run lists each failing row by its text.
    for (const TextCase& c : cases)
        EXPECT_EQ(DetectSecretStoreAccess(c.text), c.reason) << c.text;
}

// Tokens are what the whole-word rules compare, so where the text is cut decides what they can
// match.
TEST(SecretGuard, TokensAndScannedTools)
{
    // The slash and the two spaces cut the text, while dash, dot and underscore stay inside a
    // token. That gives three tokens, with no empty one between the two spaces, and it keeps a
    // name such as `libsecret-1.so` in one piece.
    EXPECT_EQ(secret_guard_detail::Tokens("a-b.c_d/e  f"), (std::vector<std::string>{"a-b.c_d", "e", "f"}));
    // Text made of separators alone gives an empty list, not a list that holds an empty token.
    EXPECT_TRUE(secret_guard_detail::Tokens("//").empty());
    // The question is answered from the tool's name alone: the two Python tools take arguments
    // that can hold code reading a store, `zsh` does not count as such a tool.
    EXPECT_TRUE(ToolArgsMayReadSecrets("py"));
    EXPECT_TRUE(ToolArgsMayReadSecrets("python_run_script"));
    EXPECT_FALSE(ToolArgsMayReadSecrets("zsh"));
}

// A home with the stores in place, a workspace, and links from the workspace into them.
struct FakeHome {
    // Both folders are member initialisers because the constructor body builds its paths from
    // them. The type has no destructor, so what it plants stays on disk when the object goes.
    std::string home = vt_test::HomeDir();
    std::string workspace = vt_test::MakeTempDir("ws");
    // The checks look at paths and links and not at what the files say, so a few bytes of filler
    // are enough.
    FakeHome()
    {
        vt_test::WriteFile(home + "/.ssh/id_ed25519", "PRIVATE");
        // The public key, `known_hosts` and the private key share one folder, so the tests can
        // show that the folder is refused while these two harmless names in it still pass.
        vt_test::WriteFile(home + "/.ssh/id_ed25519.pub", "ssh-ed25519 AAA");
        vt_test::WriteFile(home + "/.ssh/known_hosts", "host");
        vt_test::WriteFile(home + "/.ssh/config", "Host x");
        // The program's own stores are located through the same functions the program offers for
        // them, so these paths follow along if the folders change.
        vt_test::WriteFile(VtUserLocalDataDir() + "/secrets.json", "{}");
        vt_test::WriteFile(secrets_backend::DefaultFileStoreFolder() + "/openai", "k");
        vt_test::WriteFile(home + "/.local/share/keyrings/login.keyring", "k");
        vt_test::WriteFile(home + "/.netrc", "machine x");
        vt_test::WriteFile(home + "/.gnupg/private-keys-v1.d/a.key", "k");
        vt_test::WriteFile(home + "/.config/google-chrome/Default/Login Data", "db");
        vt_test::WriteFile(workspace + "/notes.txt", "fine");
        // Same file name as the browser's database above but outside a browser's folder. It must
        // stay readable, which shows that the path check goes by place for this name, unlike the
        // text check, which flags the bare name.
        vt_test::WriteFile(workspace + "/Login Data", "a user's own file");
        // Takes the error of both link calls instead of letting them throw. A link that was not
        // made shows up later, when a path through it is expected to be refused.
        std::error_code ec;
        // One link to a folder and one to a file, both with names that give nothing away, so a
        // refusal through them has to come from following the link.
        fs::create_directory_symlink(home + "/.ssh", workspace + "/keys", ec);
        fs::create_symlink(home + "/.netrc", workspace + "/n.txt", ec);
    }
};

// Covers the ways one store can be spelled: directly, through `..`, through a linked folder and
// through a linked file.
TEST(SecretGuard, PathRulesFollowLinksIntoStores)
{
    const FakeHome h;
    // A path need not exist to be refused. `.ssh/not-yet-there`, `.password-store/mail.gpg` and
    // `.git-credentials` are not planted by FakeHome, and are judged by where they would lie.
    const std::string refused[] = {
        h.home + "/.ssh/id_ed25519",
        h.home + "/.ssh",
        h.home + "/.ssh/config",
        h.home + "/.ssh/../.ssh/id_ed25519",
        h.workspace + "/keys/id_ed25519",
        h.workspace + "/keys",
        h.workspace + "/n.txt",
        h.home + "/.ssh/not-yet-there",
        VtUserLocalDataDir() + "/secrets.json",
        VtUserLocalDataDir() + "/endpoints.json",
        secrets_backend::DefaultFileStoreFolder() + "/openai",
        secrets_backend::DefaultFileStoreFolder(),
        h.home + "/.local/share/keyrings/login.keyring",
        h.home + "/.gnupg/private-keys-v1.d/a.key",
        h.home + "/.config/google-chrome/Default/Login Data",
        h.home + "/.password-store/mail.gpg",
        h.home + "/.git-credentials",
        // A copy set aside when the store could not be read holds the same keys.
        VtUserLocalDataDir() + "/secrets.json.bak",
    };
    for (const std::string& p : refused)
        EXPECT_NE(DetectSecretStorePath(p), "") << p;
    // `.sshx` begins with the same letters as `.ssh`, so a plain prefix comparison without the
    // closing slash would refuse it. The home folder contains stores but is not one itself, and a
    // relative or empty path gets no reason.
    const std::string allowed[] = {
        h.home + "/.ssh/id_ed25519.pub",
        h.home + "/.ssh/known_hosts",
        h.workspace + "/keys/known_hosts",
        h.workspace + "/notes.txt",
        h.workspace + "/Login Data",
        h.home,
        h.home + "/.sshx/id_ed25519",
        "relative/.ssh/id_ed25519",
        "",
    };
    for (const std::string& p : allowed)
        EXPECT_EQ(DetectSecretStorePath(p), "") << p;
    // The reason names the store that the link leads to, not the path that was asked for. It is
    // also the folder's label, `~/.ssh`, where the text rule for the same key would say
    // `id_ed25519`.
    EXPECT_EQ(DetectSecretStorePath(h.workspace + "/keys/id_ed25519"), "reads an SSH private key (`~/.ssh`)");
    EXPECT_EQ(DetectSecretStorePath(h.home + "/.netrc"), "reads the netrc login file (`.netrc`)");
}

// The Kerberos ticket cache is where KRB5CCNAME says, in each of its file forms, and at the
// default place without it; a cache outside the file system has no place to refuse.
TEST(SecretGuard, KerberosTicketCacheFollowsItsVariable)
{
    // The default cache name ends in the user's number: for user 1000 it is `/tmp/krb5cc_1000`,
    // and the same name with a further `_` suffix is refused as well.
    const std::string uid = std::to_string(::getuid());
    // With `DIR:` the whole folder is refused. `DIR::/var/tmp/ccdir/tktAbc` names a single ticket,
    // yet its neighbour `tktXyz` is refused too, while `/var/tmp/ccdir-other` merely starts alike
    // and passes. Once the variable points elsewhere, the default place is no longer refused.
    const struct {
        const char* value;  // nullptr: unset
        std::string refused;
        std::string allowed;
    } rows[] = {
        {nullptr, "/tmp/krb5cc_" + uid, "/tmp/krb5cc"},
        {nullptr, "/tmp/krb5cc_" + uid + "_a1B2c3", "/tmp/other"},
        {"FILE:/var/tmp/tickets/cc", "/var/tmp/tickets/cc", "/tmp/krb5cc_" + uid},
        {"/var/tmp/tickets/plain", "/var/tmp/tickets/plain", "/var/tmp/tickets/other"},
        {"DIR:/var/tmp/ccdir", "/var/tmp/ccdir/tktAbc", "/var/tmp/ccdir-other"},
        {"DIR::/var/tmp/ccdir/tktAbc", "/var/tmp/ccdir/tktXyz", "/var/tmp/cc"},
        {"KEYRING:persistent:1000", "", "/tmp/krb5cc_" + uid},
        {"KCM:", "", "/tmp/krb5cc_" + uid},
    };
    const char* before = std::getenv("KRB5CCNAME");
    // Copied before the loop, since later setenv and unsetenv calls may invalidate the text that
    // getenv pointed to. After this `before` is only compared with null.
    const std::string saved = before ? before : "";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        // Null means no variable at all, which differs from an empty one, and setenv must not be
        // handed a null value.
        if (row.value)
            ::setenv("KRB5CCNAME", row.value, 1);
        else
            ::unsetenv("KRB5CCNAME");
        // The `KEYRING:` and `KCM:` rows keep the cache outside the file system, so they have no
        // refused path and only their allowed path is checked.
        if (!row.refused.empty())
            EXPECT_EQ(DetectSecretStorePath(row.refused), "reads a Kerberos ticket cache (`krb5cc`)");
        EXPECT_EQ(DetectSecretStorePath(row.allowed), "");
    }
    // Setting the variable back to an empty text would not be the same as it having been unset,
    // hence the two branches.
    if (before)
        ::setenv("KRB5CCNAME", saved.c_str(), 1);
    else
        ::unsetenv("KRB5CCNAME");
}

// A password manager's database is refused by its name wherever it lies, in any case.
TEST(SecretGuard, PasswordDatabasesAreRefusedByName)
{
    const FakeHome h;
    // The reason quotes the part after the last slash with its letter case kept, so
    // `/mnt/usb/a.Kdbx` is reported as `a.Kdbx`. The test creates none of these files: the name
    // alone decides.
    for (const std::string p : {h.workspace + "/Vault.kdbx", h.home + "/Documents/work.KDBX", std::string("/mnt/usb/a.Kdbx")})
        EXPECT_EQ(DetectSecretStorePath(p), "reads a password manager's database (`" + p.substr(p.rfind('/') + 1) + "`)");
    // The name must end in `.kdbx`: the first of these lacks the dot, the second ends in `.txt`,
    // and `.kdb` is a different ending.
    for (const std::string p : {h.workspace + "/kdbx", h.workspace + "/.kdbx.txt", h.workspace + "/notes.kdb"})
        EXPECT_EQ(DetectSecretStorePath(p), "") << p;
}

// A walk asks about each entry it meets, so it takes one snapshot of the store paths up front and
// puts its questions to that.
TEST(SecretGuard, StoreSnapshotServesFolderWalks)
{
    const FakeHome h;
    const SecretStorePaths stores = SecretStorePaths::ForCurrentUser();
    std::vector<std::string> skipped;
    std::error_code ec;
    // The error_code forms of the constructor and of increment report a folder that cannot be read
    // through `ec` instead of throwing out of the walk.
    for (auto it = fs::recursive_directory_iterator(h.home, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!stores.Reason(it->path().string()).empty()) {
            skipped.push_back(fs::relative(it->path(), h.home).string());
            // A refused folder is not entered. Without this the walk would go on into `.ssh` and
            // ask about each file there, though the folder as a whole is already refused.
            if (it->is_directory())
                it.disable_recursion_pending();
        }
    }
    // Compares whole relative paths, so finding `.local/share/keyrings` proves that the folder
    // itself was refused and not just the keyring file inside it.
    const auto has = [&](const std::string& rel) {
        return std::find(skipped.begin(), skipped.end(), rel) != skipped.end();
    };
    EXPECT_TRUE(has(".ssh"));
    EXPECT_TRUE(has(".netrc"));
    EXPECT_TRUE(has(".local/share/keyrings"));
    EXPECT_FALSE(has(fs::relative(h.workspace + "/notes.txt", h.home).string()));
}

// Shell and tool histories and environment files are refused by their name wherever they lie, and
// a history that $HISTFILE places elsewhere by its place.
TEST(SecretGuard, HistoriesAndEnvironmentFilesAreRefused)
{
    const FakeHome h;
    // The name resembles none of the known history files, so its refusal can come from `HISTFILE`
    // alone.
    const std::string custom = h.home + "/hist/my-shell-log";
    ::setenv("HISTFILE", custom.c_str(), 1);
    vt_test::WriteFile(custom, "secret typed once");
    // `.bash_history` is also tried deep in the workspace, and `production.env` shows that the
    // environment rule takes a name ending in `.env` as well as one starting with it.
    const std::string refused[] = {
        h.home + "/.bash_history", h.home + "/.zsh_history", h.home + "/.python_history", h.home + "/.psql_history",
        h.home + "/.mysql_history", h.home + "/.sqlite_history", h.home + "/.node_repl_history",
        h.home + "/.lesshst", h.home + "/.viminfo", h.workspace + "/old/.bash_history", custom,
        h.workspace + "/.env", h.workspace + "/.env.local", h.workspace + "/api/production.env",
    };
    for (const std::string& p : refused)
        EXPECT_NE(DetectSecretStorePath(p), "") << p;
    // `.env.` has nothing after its last dot and passes, unlike `.env.local`. `hist/other` lies
    // beside the custom history: the variable refuses that one file and not its folder.
    for (const std::string p : {h.workspace + "/env", h.workspace + "/.envrc.txt", h.workspace + "/.env.",
                                h.workspace + "/bash_history.md", h.home + "/hist/other"})
        EXPECT_EQ(DetectSecretStorePath(p), "") << p;
    ::unsetenv("HISTFILE");
    // The file still exists, but with the variable gone its place is ordinary again, so the
    // earlier answer must not be remembered.
    EXPECT_EQ(DetectSecretStorePath(custom), "");
}

// The kept table follows the disk: a store created, replaced or moved after the table was built,
// and a variable that moves a store, are refused by the next call, through a hard link too.
TEST(SecretGuard, KeptTableFollowsChanges)
{
    const FakeHome h;
    // Neither this name nor its place would be refused, so a refusal has to come from recognising
    // the file behind the hard link.
    const std::string link = h.workspace + "/notes-copy.txt";
    const auto linked = [&](const std::string& store) {
        // The one link name is used again for each store, and create_hard_link fails when the name
        // already exists. Removing a missing file is no error, so the first call works too.
        fs::remove(link);
        // A hard link cannot cross file systems, so home and workspace must share one. Otherwise
        // this throws and the test fails here.
        fs::create_hard_link(store, link);
        return DetectSecretStorePath(link);
    };
    // Must come before the rows: without a table already in place, the first change would be seen
    // by an ordinary first build and prove nothing about following changes.
    EXPECT_NE(linked(h.home + "/.ssh/id_ed25519"), "");  // builds the table
    const std::string aws = h.home + "/.aws/credentials";
    const std::string moved_config = h.home + "/.config-moved";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_config = config ? config : "";
    // Each change sits in a function so that it happens when its row is reached, not while the
    // array is being filled. The rows run in order on the same home, and each one leaves its
    // change behind for the next.
    const struct {
        const char* change;
        std::function<std::string()> store;  // makes the change, gives the store file to link
    } rows[] = {
        {"a store folder created", [&] { vt_test::WriteFile(aws, "k"); return aws; }},
        {"a key added to a store folder", [&] { vt_test::WriteFile(h.home + "/.ssh/deploy", "k"); return h.home + "/.ssh/deploy"; }},
        {"a store file replaced by a rename",
         [&] {
             vt_test::WriteFile(h.home + "/.netrc.new", "k");
             // The path stays the same while the file behind it becomes a new one. A table that
             // still remembered the old file's identity would let the new one through.
             fs::rename(h.home + "/.netrc.new", h.home + "/.netrc");
             return h.home + "/.netrc";
         }},
        {"a copy set aside", [&] {
             vt_test::WriteFile(VtUserLocalDataDir() + "/secrets.json.unreadable", "k");
             return VtUserLocalDataDir() + "/secrets.json.unreadable";
         }},
        {"a variable moved a store", [&] {
             // This file lies outside the usual `.config`, so it counts as a store only from the
             // moment the variable names its folder.
             vt_test::WriteFile(moved_config + "/gh/hosts.yml", "k");
             ::setenv("XDG_CONFIG_HOME", moved_config.c_str(), 1);
             return moved_config + "/gh/hosts.yml";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        // `row.store()` runs first and makes the change, and only then is the link made and
        // checked, with no call in between that would tell the table to look again.
        EXPECT_NE(linked(row.store()), "");
    }
    if (config)
        ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // Kept between calls while nothing changes.
    EXPECT_EQ(SecretStorePaths::Current(), SecretStorePaths::Current());
}

}  // namespace
