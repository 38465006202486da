// The build refuses libraries that link each other in a cycle: a tiny project made of the
// program's own area helpers is configured once with a cycle and once without.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/base/vt_process.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Configures a project whose three libraries link as `links` says; returns CMake's result.
vt_process::Result Configure(const fs::path& dir, const std::string& links)
{
    // Creates `dir` as well, since the callers pass subfolders that do not exist yet.
    fs::create_directories(dir / "src");
    vt_test::WriteFile((dir / "src/a.cpp").string(), "int a() { return 1; }\n");
    vt_test::WriteFile((dir / "src/b.cpp").string(), "int b() { return 2; }\n");
    vt_test::WriteFile((dir / "src/c.cpp").string(), "int c() { return 3; }\n");
    // With LANGUAGES NONE and INTERFACE libraries, configuring needs no compiler. `links` is
    // placed after the loop, because target_link_libraries needs its targets defined, and before
    // the check, so that the links are in place when it runs.
    vt_test::WriteFile((dir / "src/CMakeLists.txt").string(),
                       "cmake_minimum_required(VERSION 3.25)\n"
                       "project(layers LANGUAGES NONE)\n"
                       "include(" + vt_test::SourceDir() + "/cmake/VtArea.cmake)\n"
                       "foreach(n a b c)\n"
                       "  add_library(vt_${n} INTERFACE)\n"
                       "  set_property(GLOBAL APPEND PROPERTY VT_ALL_LIBS vt_${n})\n"
                       "endforeach()\n" +
                           links + "vt_check_library_cycles()\n");
    vt_process::Options opts;
    opts.argv = {"cmake", "-S", (dir / "src").string(), "-B", (dir / "build").string()};
    // CMake reports errors on stderr; merging puts them in `out`, where the test looks for the
    // message.
    opts.mergeStderr = true;
    opts.timeoutMs = 60000;
    return vt_process::Run(opts);
}

TEST(LibraryLayers, ACycleFailsTheConfigurationNamingItsLibraries)
{
    const fs::path root = fs::path(vt_test::MakeTempDir("layers"));

    // The links run a to b to c and back to a. Each case has its own folder, so no CMake cache
    // carries over from one to the other.
    const auto cycle = Configure(root / "cycle", "target_link_libraries(vt_a INTERFACE vt_b)\n"
                                                 "target_link_libraries(vt_b INTERFACE vt_c)\n"
                                                 "target_link_libraries(vt_c INTERFACE vt_a)\n");
    EXPECT_NE(cycle.exitCode, 0);
    // A non-zero exit could come from any configuration error, so the message must match too.
    EXPECT_NE(cycle.out.find("link each other in a cycle"), std::string::npos) << cycle.out;
    for (const char* name : {"vt_a", "vt_b", "vt_c"})
        EXPECT_NE(cycle.out.find(name), std::string::npos) << name;

    // The same links without the one from c to a. Success here shows that the cycle, not the
    // generated project itself, made the first run fail.
    const auto chain = Configure(root / "chain", "target_link_libraries(vt_a INTERFACE vt_b)\n"
                                                 "target_link_libraries(vt_b INTERFACE vt_c)\n");
    EXPECT_EQ(chain.exitCode, 0) << chain.out;
}

}  // namespace
