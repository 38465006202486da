// The recovery copies' folders: a copy kept outside the data folder, in a place every data folder
// of the account shares, is offered only to the data folder it was written for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "conversations/recovery_copies.h"
#include "tests/support/test_env.h"

TEST(RecoveryCopies, ACopyInASharedPlaceIsOfferedOnlyToItsOwnDataFolder)
{
    const std::string work = vt_test::MakeTempDir("recovery-places");
    ::setenv("XDG_RUNTIME_DIR", (work + "/runtime").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    const auto useDataFolder = [&](const char* which) { ::setenv("XDG_DATA_HOME", (work + "/" + which).c_str(), 1); };
    const auto listed = [](const std::string& copy) {
        const std::vector<std::string> copies = recovery_copies::List();
        return std::find(copies.begin(), copies.end(), copy) != copies.end();
    };
    useDataFolder("first");
    const std::vector<std::string> first = recovery_copies::Folders();
    useDataFolder("second");
    const std::vector<std::string> second = recovery_copies::Folders();
    ASSERT_EQ(first.size(), 5u);  // the data folder's, the runtime folder, the cache, /var/tmp, /tmp
    ASSERT_EQ(second.size(), first.size());
    for (size_t place = 0; place < first.size(); ++place) {
        SCOPED_TRACE(first[place]);
        EXPECT_NE(first[place], second[place]);
        useDataFolder("first");
        const std::string name = "chat_" + std::to_string(place) + ".json";
        const std::string copy = recovery_copies::WriteFirst({first[place]}, name, [](const std::string& path) {
            return vt_test::WriteFile(path, "{}");
        });
        ASSERT_EQ(copy, first[place] + "/" + name);
        EXPECT_TRUE(listed(copy));
        useDataFolder("second");
        EXPECT_FALSE(listed(copy));
        EXPECT_EQ(vt_test::ReadFile(copy), "{}");
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
}
