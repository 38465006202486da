// The Vars folder of a working folder.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include "tests/support/test_env.h"
#include "tools/memory/var_store.h"

namespace {

TEST(VarStore, EnsureVarsDir)
{
    const std::string base = vt_test::MakeTempDir("ws") + "/deep/er";
    EXPECT_EQ(varstore::EnsureVarsDir(base), base + "/Vars");
    EXPECT_TRUE(wxFileName::DirExists(wxString::FromUTF8(base + "/Vars")));
    EXPECT_EQ(varstore::EnsureVarsDir(base + "/"), base + "/Vars");
    EXPECT_EQ(varstore::EnsureVarsDir(""), "");
    ASSERT_TRUE(vt_test::WriteFile(base + "/file", "x"));
    EXPECT_EQ(varstore::EnsureVarsDir(base + "/file"), "");
    EXPECT_EQ(std::string(varstore::kCardSentinel).size(), 36u);
}

}  // namespace
