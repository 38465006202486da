// The settings file: every save replaces it in one step (never removed first), only changes are
// written, a reader never overwrites what another writer saved meanwhile, a file that cannot be
// read is set aside and never saved over, and start-up removes the temporaries a killed save left.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/base/settings_file.h"
#include "tests/app/app_test_support.h"
#include "tests/support/fault_injection.h"
#include "tests/support/leftovers.h"
#include "tests/support/log_capture.h"

namespace fs = std::filesystem;

namespace {

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `work` in a child process that, though root, has no right to override file permissions
// (as an ordinary user); the child's exit status is `work`'s answer.
int InUnprivilegedChild(const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] {};
        if (::syscall(SYS_capget, &header, caps) != 0)
            ::_exit(100);
        const unsigned override = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
        caps[0].effective &= ~override;
        caps[0].permitted &= ~override;
        if (::syscall(SYS_capset, &header, caps) != 0)
            ::_exit(101);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct FileState {
    bool exists = false;
    mode_t mode = 0;
    std::string bytes;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path)
{
    FileState state;
    struct stat st {};
    state.exists = ::lstat(path.c_str(), &st) == 0;
    state.mode = st.st_mode;
    if (state.exists && S_ISREG(st.st_mode)) {
        ::chmod(path.c_str(), 0600);
        state.bytes = vt_test::ReadFile(path);
        ::chmod(path.c_str(), st.st_mode & 07777);
    }
    return state;
}

constexpr char32_t kModelLine[] = U"Model=/models/caf\u00e9.gguf\n";

// `text` as an editor saves it in UTF-16 or UTF-32 (`width` bytes a unit; every character here
// fits one unit), led by its byte-order mark.
std::string Encoded(std::u32string_view text, int width, bool big_endian)
{
    std::string bytes;
    for (const char32_t c : std::u32string(1, U'\uFEFF') + std::u32string(text))
        for (int i = 0; i < width; ++i)
            bytes += static_cast<char>(c >> (8 * (big_endian ? width - 1 - i : i)) & 0xFF);
    return bytes;
}

}  // namespace

// A settings file the program could not read (no permission, a folder in its place, bytes that
// are not UTF-8) is never saved over; start-up moves it aside, says where, and the program goes on
// with defaults that it can save. A readable file (UTF-8, or UTF-16 or UTF-32 led by its
// byte-order mark) stays where it is and keeps what it says.
TEST(SettingsFile, AFileThatCannotBeReadIsSetAsideAndNeverSavedOver)
{
    vt_app_test::UseVantorellIdentity();
    const std::string path = vt_app_test::SettingsPath();
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;  // empty: a folder in its place
        mode_t mode;
        bool readable;
    } rows[] = {
        {"no permission to read", "Model=/models/mine.gguf\nFirstRun=0\n", 0000, false},
        {"bytes that are not UTF-8", "Model=/models/caf\xE9.gguf\n\x01\x80\xFF junk\n", 0600, false},
        {"a NUL among the text", "Model=/models/mine.gguf\n\0\0\0\n"s, 0600, false},
        {"a folder in its place", "", 0700, false},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFModel=/models/caf\xC3\xA9.gguf\n", 0600, true},
        {"UTF-8 without a byte-order mark", "Model=/models/caf\xC3\xA9.gguf\n", 0600, true},
        {"UTF-16LE with a byte-order mark", Encoded(kModelLine, 2, false), 0600, true},
        {"UTF-16BE with a byte-order mark", Encoded(kModelLine, 2, true), 0600, true},
        {"UTF-32LE with a byte-order mark", Encoded(kModelLine, 4, false), 0600, true},
        {"UTF-32BE with a byte-order mark", Encoded(kModelLine, 4, true), 0600, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(path);
        if (row.bytes.empty())
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else
            ASSERT_TRUE(vt_test::WriteFile(path, row.bytes));
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        const FileState before = StateOf(path);
        const auto save = [] {
            auto config = VtOpenSettingsFile();
            config->Write("Theme", "dark");
            return config->Flush() ? 0 : 1;
        };

        // A save while the file is there leaves it as it was.
        EXPECT_EQ(InUnprivilegedChild(save), row.readable ? 0 : 1);
        if (!row.readable)
            EXPECT_TRUE(StateOf(path) == before);

        // Start-up moves it aside, whole, and the defaults are saved in its place.
        const std::string report = path + ".report";
        EXPECT_EQ(InUnprivilegedChild([&] {
                      const VtSettingsSetAside aside = VtSetAsideUnreadableSettingsFile(std::time(nullptr));
                      vt_test::WriteFile(report, aside.movedTo + "\n" + aside.Message());
                      return aside.problem.empty() ? 0 : 1;
                  }),
                  row.readable ? 0 : 1);
        const std::string said = vt_test::ReadFile(report);
        const std::string movedTo = said.substr(0, said.find('\n'));
        fs::remove(report);
        if (row.readable) {
            EXPECT_EQ(said, "\n");
            const std::string saved = vt_test::ReadFile(path);
            EXPECT_NE(saved.find("Theme=dark"), std::string::npos) << saved;
            EXPECT_NE(saved.find("Model=/models/caf\xC3\xA9.gguf"), std::string::npos) << saved;
            continue;
        }
        ASSERT_NE(movedTo.find("/Vantorell.conf.unreadable-"), std::string::npos) << said;
        EXPECT_TRUE(StateOf(movedTo) == before);
        EXPECT_NE(said.find("could not read its settings file " + path), std::string::npos) << said;
        EXPECT_NE(said.find("moved to " + movedTo), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ(InUnprivilegedChild(save), 0);
        EXPECT_EQ(vt_test::ReadFile(path), "Theme=dark\n");
        fs::remove_all(movedTo);
    }
    fs::remove_all(path);
}

// Lines that are no setting are taken out after the file as it was is copied; every other setting
// stays, the toolkit never sees them, and the user is told what was left out and where the copy is.
TEST(SettingsFile, LinesThatAreNoSettingAreLeftOutAndTheFileKeptAsACopy)
{
    vt_app_test::UseVantorellIdentity();
    const std::string path = vt_app_test::SettingsPath();
    const struct {
        const char* name;
        const char* bytes;
        const char* kept;
        std::vector<std::string> dropped;
    } rows[] = {
        {"an empty key and an open group", "Model=/m/a.gguf\n=\n[[[[\nTheme=dark\n", "Model=/m/a.gguf\nTheme=dark\n",
         {"=", "[[[["}},
        {"a line without '='", "Theme=dark\njust words\n[Group] ; note\nx = 1", "Theme=dark\n[Group] ; note\nx = 1",
         {"just words"}},
        {"comments, blanks and groups read", "; c\n# c\n\n[A]\nk=\n[B\\]]\n", nullptr, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(fs::path(path).parent_path());
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            fs::remove_all(entry.path());
        ASSERT_TRUE(vt_test::WriteFile(path, row.bytes));
        const VtSettingsSetAside aside = VtSetAsideUnreadableSettingsFile(std::time(nullptr));
        EXPECT_EQ(aside.droppedLines, row.dropped);
        EXPECT_EQ(aside.problem, "");
        if (!row.kept) {
            EXPECT_EQ(vt_test::ReadFile(path), row.bytes);
            EXPECT_EQ(aside.Message(), "");
            continue;
        }
        EXPECT_EQ(vt_test::ReadFile(path), row.kept);
        ASSERT_NE(aside.copyPath.find("/Vantorell.conf.unreadable-"), std::string::npos);
        EXPECT_EQ(vt_test::ReadFile(aside.copyPath), row.bytes);
        EXPECT_NE(aside.Message().find("every other setting was kept. The file as it was is kept at " + aside.copyPath),
                  std::string::npos)
            << aside.Message();
        EXPECT_NE(aside.Message().find("\"" + row.dropped.front() + "\""), std::string::npos) << aside.Message();
        // The toolkit reads the rest without a word of its own.
        vt_test::LogCapture log;
        EXPECT_NE(VtReadSettingsText("Theme"), "");
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }
}

TEST(SettingsFile, SavesReplaceTheFileWholeAndOnlyWhenSomethingChanged)
{
    vt_app_test::UseVantorellIdentity();
    const std::string path = vt_app_test::SettingsPath();
    const std::string folder = fs::path(path).parent_path().string();
    fs::remove(path);
    {
        auto config = VtOpenSettingsFile();
        config->Write("Model", "/models/first.gguf");
        EXPECT_TRUE(config->Flush());
    }
    EXPECT_EQ(vt_test::ReadFile(path), "Model=/models/first.gguf\n");
    const ino_t first = InodeOf(path);

    // Read only: the file is not written again.
    EXPECT_EQ(VtReadSettingsText("Model"), "/models/first.gguf");
    EXPECT_EQ(InodeOf(path), first);

    // A reader opened before another writer saved leaves that save alone when it ends.
    {
        auto reader = VtOpenSettingsFile();
        EXPECT_EQ(reader->Read("Model", wxString()), "/models/first.gguf");
        auto writer = VtOpenSettingsFile();
        writer->Write("Theme", "dark");
    }
    EXPECT_EQ(vt_test::ReadFile(path), "Model=/models/first.gguf\nTheme=dark\n");
    // The change was saved when its object ended, under a new file renamed over the old one.
    const ino_t second = InodeOf(path);
    EXPECT_NE(second, first);
    // Nothing but the settings file is left in the folder: no temporary of this save or the toolkit's.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string> {"Vantorell.conf"});

    // Unchanged content is not rewritten, even when asked to flush.
    {
        auto config = VtOpenSettingsFile();
        config->Write("Theme", "dark");
        EXPECT_TRUE(config->Flush());
    }
    EXPECT_EQ(InodeOf(path), second);
}

// A save that a full disk refuses leaves the file as it was, with no temporary beside it, and
// tells the user so (a warning in the toolkit's log, which shows it) instead of only a debug line.
TEST(SettingsFile, AFailedSaveKeepsTheFileAndSaysSo)
{
    vt_app_test::UseVantorellIdentity();
    const std::string path = vt_app_test::SettingsPath();
    const std::string folder = fs::path(path).parent_path().string();
    fs::remove(path);
    {
        auto config = VtOpenSettingsFile();
        config->Write("Model", "/models/first.gguf");
        ASSERT_TRUE(config->Flush());
    }
    vt_test::LogCapture log;
    EXPECT_FALSE(vt_test::WithFileSizeLimit(16, [] {
        auto config = VtOpenSettingsFile();
        config->Write("Theme", "dark");
        return config->Flush();
    }));
    EXPECT_EQ(vt_test::ReadFile(path), "Model=/models/first.gguf\n");
    EXPECT_EQ(FolderNames(folder), std::vector<std::string> {"Vantorell.conf"});
    EXPECT_TRUE(log.Contains("Vantorell could not save its settings to " + path + " (File too large)"));
}

TEST(SettingsFile, StartUpRemovesOnlyTheTemporariesOfSavesThatDied)
{
    using vt_test::Before;
    using vt_test::During;
    vt_app_test::UseVantorellIdentity();
    const std::string folder = fs::path(vt_app_test::SettingsPath()).parent_path().string();
    const std::vector<vt_test::Leftover> cases = {
        {folder + "/Vantorell.conf.tmp-" + vt_test::kDeadWriter + "-aB3xY9", During(), true},
        {folder + "/Vantorell.conf.tmp-" + vt_test::LiveWriter() + "-aB3xY9", During(), false},  // a save going on
        {folder + "/Vantorell.conf.tmp-aB3xY9", Before(), true},  // older versions' names
        {folder + "/VantorellQ3fZ0a", Before(), true},
        {folder + "/Vantorellk2LmN8", During(), false},
        {folder + "/Vantorell-backup", Before(), false},
        {folder + "/VantorellQ3fZ0ab", Before(), false},
        {folder + "/Other.conf.tmp-aB3xY9", Before(), false},  // another program's
    };
    for (const vt_test::Leftover& c : cases)
        ASSERT_TRUE(vt_test::Plant(c));
    EXPECT_EQ(VtRemoveAbandonedSettingsFiles(std::time(nullptr)), 3u);
    for (const vt_test::Leftover& c : cases) {
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
        fs::remove(c.path);
    }
}
