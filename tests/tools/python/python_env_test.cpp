// Which interpreter Python children run, and the managed environment made, repaired or moved
// aside from it. A fake runtime records the calls; one test makes a real environment.
#include <gtest/gtest.h>

#include <dirent.h>
#include <thread>
#include <unistd.h>

#include "server/server_manager.h"
#include "tests/tools/python/fake_runtime.h"
#include "tools/python/python_env.h"

namespace {

using python_test::CountOf;
using python_test::FakeRuntime;

std::vector<std::string> MovedAside()
{
    std::vector<std::string> names;
    DIR* d = ::opendir(ServerManager::GetDataDir().c_str());
    while (d && (errno = 0, true)) {
        dirent* e = ::readdir(d);
        if (!e)
            break;
        if (std::string(e->d_name).rfind("python.previous-", 0) == 0)
            names.push_back(e->d_name);
    }
    if (d)
        ::closedir(d);
    return names;
}

void WriteConfig(const std::string& text)
{
    vt_test::WriteFile(vt_python::VenvDir() + "/pyvenv.cfg", text);
    python_test::MakeExecutable(vt_python::VenvPython(), "#!/bin/sh\n");
}

TEST(PythonEnvironment, CreatedFromTheRuntimeAndUsedAfterwards)
{
    FakeRuntime runtime("3.12.4");
    EXPECT_EQ(vt_python::BundledPython(), runtime.dir + "/bin/python3");
    EXPECT_EQ(vt_python::BundledPythonMajorMinor(), "3.12");
    EXPECT_EQ(vt_python::RunInterpreter(), runtime.dir + "/bin/python3") << "nothing is created by a run";
    std::string error;
    ASSERT_TRUE(vt_python::EnsureVenv(error)) << error;
    EXPECT_NE(runtime.Calls().find("argv\t-m\tvenv\t--system-site-packages\t" + vt_python::VenvDir() + "\n"),
              std::string::npos);
    EXPECT_NE(runtime.Calls().find("PATH=/usr/local/bin:"), std::string::npos);
    EXPECT_EQ(vt_python::RunInterpreter(), vt_python::VenvPython());
    runtime.ClearCalls();
    ASSERT_TRUE(vt_python::EnsureVenv(error));
    EXPECT_EQ(runtime.Calls(), "") << "a matching environment is used as it is";
}

TEST(PythonEnvironment, TwoInstallsAtOnceCreateItOnce)
{
    FakeRuntime runtime("3.12.4");
    runtime.SetVenvSeconds("0.3");
    bool ok[2] = {false, false};
    std::thread first([&] {
        std::string error;
        ok[0] = vt_python::EnsureVenv(error);
    });
    std::string error;
    ok[1] = vt_python::EnsureVenv(error);
    first.join();
    runtime.SetVenvSeconds("0");
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(CountOf(runtime.Calls(), "\t-m\tvenv\t"), 1u) << "the second waited and found it made";
}

TEST(PythonEnvironment, HomeThroughASymlinkMatches)
{
    FakeRuntime runtime("3.12.4");
    const std::string link = vt_test::MakeTempDir("link") + "/bin";
    ASSERT_EQ(::symlink((runtime.dir + "/bin").c_str(), link.c_str()), 0);
    WriteConfig("home = " + link + "   \nversion = 3.12.4\n");
    EXPECT_TRUE(vt_python::ReconcileVenvWithBundled());
    EXPECT_EQ(runtime.Calls(), "");
}

TEST(PythonEnvironment, SameMinorIsRepairedInPlaceOnce)
{
    FakeRuntime runtime("3.12.4");
    WriteConfig("home = /elsewhere/bin\nversion = 3.12.1\n");
    EXPECT_TRUE(vt_python::ReconcileVenvWithBundled());
    EXPECT_TRUE(vt_python::ReconcileVenvWithBundled());
    EXPECT_EQ(CountOf(runtime.Calls(), "\t--upgrade\t"), 1u);
    EXPECT_TRUE(MovedAside().empty());
}

TEST(PythonEnvironment, OtherMinorIsMovedAside)
{
    FakeRuntime runtime("3.12.4");
    std::string error;
    ASSERT_TRUE(vt_python::EnsureVenv(error));
    runtime.SetVersion("3.13.0");  // an in-place upgrade of the runtime keeps the same folder
    runtime.ClearCalls();
    EXPECT_EQ(vt_python::RunInterpreter(), runtime.dir + "/bin/python3");
    EXPECT_EQ(runtime.Calls(), "") << "no repair across minor versions";
    ASSERT_EQ(MovedAside().size(), 1u);
    EXPECT_EQ(MovedAside()[0].size(), std::string("python.previous-20261214-120000").size());
    ASSERT_TRUE(vt_python::EnsureVenv(error));
    EXPECT_EQ(vt_python::VenvConfigValue("version"), "3.13.0");
}

TEST(PythonEnvironment, ConfigurationKeys)
{
    FakeRuntime runtime("3.12.4");
    WriteConfig("Home = /x\nno equals sign\nhome =  /first  \nhome = /second\nversion=3.12\n");
    EXPECT_EQ(vt_python::VenvConfigValue("home"), "/first");
    EXPECT_EQ(vt_python::VenvConfigValue("Home"), "/x");
    EXPECT_EQ(vt_python::VenvConfigValue("missing"), "");
    // "3.12" with no third part does not match the runtime's "3.12.": moved aside, not repaired.
    EXPECT_FALSE(vt_python::ReconcileVenvWithBundled());
    EXPECT_EQ(runtime.Calls(), "");
    EXPECT_EQ(MovedAside().size(), 1u);
}

TEST(PythonEnvironment, NoRuntimeAnywhere)
{
    if (::access("/usr/local/bin/python3", X_OK) == 0)
        GTEST_SKIP() << "this machine has /usr/local/bin/python3";
    vt_python::SetRuntimeCandidatesForTesting({});
    std::string error;
    EXPECT_FALSE(vt_python::EnsureVenv(error));
    EXPECT_EQ(error, vt_python::kPythonNotFoundMessage);
    EXPECT_EQ(vt_python::RunInterpreter(), "");
}

}  // namespace
