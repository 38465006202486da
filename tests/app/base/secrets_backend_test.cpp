// The keychain layer: the private file store, and the Secret Service for real when a session
// keyring can be started (dbus-run-session + gnome-keyring-daemon).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using secrets_backend::Bytes;

namespace {

mode_t ModeOfSecretsBackend(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Every byte value, so that text-only storage would show.
Bytes AllBytes()
{
    Bytes b;
    for (int i = 0; i < 256; ++i)
        b.push_back(static_cast<unsigned char>(i));
    return b;
}

// The operations every backend must honour.
void ExerciseBackend(secrets_backend::Backend& backend)
{
    EXPECT_FALSE(backend.Get("vt-test-absent"));
    EXPECT_TRUE(backend.Delete("vt-test-absent"));

    ASSERT_TRUE(backend.Set("vt-test-one", AllBytes()));
    EXPECT_EQ(backend.Get("vt-test-one"), AllBytes());
    ASSERT_TRUE(backend.Set("vt-test-one", Bytes{1, 2, 3}));  // replaces
    EXPECT_EQ(backend.Get("vt-test-one"), (Bytes{1, 2, 3}));
    ASSERT_TRUE(backend.Set("odd/../name %.", Bytes{9}));
    EXPECT_EQ(backend.Get("odd/../name %."), Bytes{9});

    auto keys = backend.ListKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"odd/../name %.", "vt-test-one"}));

    EXPECT_TRUE(backend.Delete("vt-test-one"));
    EXPECT_FALSE(backend.Get("vt-test-one"));
    EXPECT_EQ(backend.ListKeys(), std::vector<std::string>{"odd/../name %."});
    EXPECT_TRUE(backend.Delete("odd/../name %."));
}

}  // namespace

TEST(SecretsBackend, MemoryStore)
{
    auto backend = secrets_backend::MakeMemoryBackend();
    ExerciseBackend(*backend);
}

TEST(SecretsBackend, FileStoreKeepsOnePrivateFilePerAccount)
{
    std::string root = vt_test::MakeTempDir("keys");
    std::string folder = root + "/state/Vantorell/keychain";
    auto backend = secrets_backend::MakeFileBackend(folder);
    ExerciseBackend(*backend);

    ASSERT_TRUE(backend->Set("secrets-file-key", Bytes(32, 0xAB)));
    EXPECT_EQ(ModeOfSecretsBackend(folder), 0700u);
    EXPECT_EQ(ModeOfSecretsBackend(root + "/state"), 0700u);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    ASSERT_EQ(files, std::vector<std::string>{"secrets-file-key"});  // no staging file, nothing outside
    EXPECT_EQ(ModeOfSecretsBackend(folder + "/secrets-file-key"), 0600u);
    EXPECT_EQ(vt_test::ReadFile(folder + "/secrets-file-key"), std::string(32, '\xAB'));

    // A folder left readable by others is closed again before a key goes in.
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(backend->Set("secrets-file-key", Bytes(32, 1)));
    EXPECT_EQ(ModeOfSecretsBackend(folder), 0700u);
}

TEST(SecretsBackend, FileStoreIsOutsideTheDataFolder)
{
    std::string folder = secrets_backend::DefaultFileStoreFolder();
    EXPECT_EQ(folder, vt_test::HomeDir() + "/.local/state/Vantorell/keychain");
    std::string data = fs::path(SecretsStore::GetSecretsFilePath()).parent_path().string();
    EXPECT_NE(folder.rfind(data, 0), 0u) << folder << " is inside " << data;
}

// Without HOME the file store never falls back to a folder every user shares: it uses the
// account's home folder, and a store without a folder keeps no key.
TEST(SecretsBackend, WithoutHomeNoSharedFolderIsUsed)
{
    const std::string home = vt_test::HomeDir();
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string saved_state = state ? state : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    const std::string folder = secrets_backend::DefaultFileStoreFolder();
    ::setenv("HOME", home.c_str(), 1);
    if (state)
        ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
    EXPECT_NE(folder.rfind("/tmp", 0), 0u) << folder;
    EXPECT_EQ(folder.rfind("/", 0), 0u) << folder;

    auto nowhere = secrets_backend::MakeFileBackend("");
    EXPECT_FALSE(nowhere->Set("secrets-file-key", Bytes(32, 1)));
    EXPECT_FALSE(nowhere->Get("secrets-file-key").has_value());
    EXPECT_TRUE(nowhere->ListKeys().empty());
}

TEST(SecretsBackend, WithoutSessionBusTheFileStoreIsChosen)
{
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(secrets_backend::MakeSecretServiceBackend(), nullptr);
    EXPECT_EQ(secrets_backend::Default().Describe(), "file store");
    ASSERT_TRUE(secrets_backend::Set("secrets-file-key", Bytes(32, 5)));
    EXPECT_EQ(ModeOfSecretsBackend(secrets_backend::DefaultFileStoreFolder() + "/secrets-file-key"), 0600u);
    EXPECT_EQ(secrets_backend::Get("secrets-file-key"), Bytes(32, 5));
}

// Run only as the child of SecretServiceForReal, inside its own session bus and unlocked keyring.
TEST(SecretsBackend, DISABLED_SecretServiceInsideSessionKeyring)
{
    auto keyring = secrets_backend::MakeSecretServiceBackend();
    if (!keyring)
        GTEST_SKIP() << "no Secret Service answered inside the session";
    ExerciseBackend(*keyring);

    // The process-wide choice is the keyring; a key a keyring-less session left in the file
    // store is still found, and a store saves and reloads through it.
    secrets_backend::MakeFileBackend(secrets_backend::DefaultFileStoreFolder())->Set("left-in-files", Bytes{7});
    EXPECT_EQ(secrets_backend::Default().Describe(), "Secret Service");
    EXPECT_EQ(secrets_backend::Get("left-in-files"), Bytes{7});

    std::string path = vt_test::MakeTempDir("ss") + "/secrets.json";
    SecretsStore store(path, secrets_backend::Default());
    ASSERT_TRUE(store.Load());
    store.SetSecret("openai", "api_key", "sk-keyring");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(keyring->Get(SecretsStore::kSecretsKeyAccount)->size(), 32u);
    EXPECT_FALSE(fs::exists(secrets_backend::DefaultFileStoreFolder() + "/secrets-file-key"));
    SecretsStore again(path, secrets_backend::Default());
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetSecret("openai", "api_key"), "sk-keyring");
}

TEST(SecretsBackend, SecretServiceForReal)
{
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"})
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed; the Secret Service backend is not exercised";

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string out = vt_test::MakeTempDir("keyring") + "/out.txt";
    // The keyring daemon stores its files under this process's temporary HOME and ends with the bus.
    // A keyring that never answers ends the child after a deadline no loaded machine needs.
    std::string cmd = "/usr/bin/timeout -k 10 300 /usr/bin/dbus-run-session -- sh -c '"
                      "printf vt-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                      "exec \"$0\" --gtest_also_run_disabled_tests "
                      "--gtest_filter=SecretsBackend.DISABLED_SecretServiceInsideSessionKeyring' '" +
                      self + "' >'" + out + "' 2>&1";
    int status = std::system(cmd.c_str());
    std::string output = vt_test::ReadFile(out);
    // No session bus, or a keyring that would not open: nothing here to test against.
    if (output.find("[ RUN      ]") == std::string::npos || output.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << "no session keyring could be started here:\n" << output;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
