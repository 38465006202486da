// The home and data folders as the environment gives them.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/base/user_folders.h"

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        // Copied into a string before the variable changes, because setenv or unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // An empty old_ means the variable was unset, so it is removed again rather than left as
        // an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals used
    // below do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserFolders, HomeAndDataFolderFollowTheEnvironment)
{
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // Copied because a later getpwuid call may overwrite the record it returned.
    const std::string account_home = pw->pw_dir;
    struct Case {
        std::optional<std::string> home, xdg;
        std::string expected_home, expected_data_base;
    };
    // An empty HOME or XDG_DATA_HOME is expected to act like an unset one.
    const Case cases[] = {
        {"/srv/u", std::nullopt, "/srv/u", "/srv/u/.local/share"},
        {"/srv/u", "/data/x", "/srv/u", "/data/x"},
        {"/srv/u", "relative/x", "/srv/u", "/srv/u/.local/share"},  // only an absolute value counts
        {"", "", account_home, account_home + "/.local/share"},
        {std::nullopt, std::nullopt, account_home, account_home + "/.local/share"},
    };
    for (const Case& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.xdg.value_or("(unset)"));
        EXPECT_EQ(VtHomeDir(), c.expected_home);
        const std::string data = VtUserLocalDataDir();
        // Drops the last path component, so "/data/x/name" compares as "/data/x" and the final
        // folder's name is left unchecked.
        EXPECT_EQ(data.substr(0, data.rfind('/')), c.expected_data_base);
    }
}

}  // namespace
