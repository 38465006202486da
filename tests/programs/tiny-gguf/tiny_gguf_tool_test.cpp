// The tiny-gguf program's command line: a request for help prints the usage and writes nothing, an
// option is never taken for a file name, and a path gets the model.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs bin/tiny-gguf with `args` (already quoted for the shell) in `folder`.
ToolRun TinyGguf(const std::string& folder, const std::string& args)
{
    const std::string command = "cd '" + folder + "' && '" + vt_test::BinDir() + "/tiny-gguf' " + args +
                                " > '" + folder + "/../out.txt' 2> '" + folder + "/../err.txt'";
    ToolRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = vt_test::ReadFile(folder + "/../out.txt");
    run.err = vt_test::ReadFile(folder + "/../err.txt");
    return run;
}

}  // namespace

TEST(TinyGgufTool, HelpAndMistakesWriteNothingAndAPathGetsTheModel)
{
    const struct {
        const char* args;
        int status;
        bool usageOnStdout;  // else on standard error
    } cases[] = {
        {"--help", 0, true},
        {"-h", 0, true},
        {"", 2, false},
        {"--out=model.gguf", 2, false},
        {"-", 2, false},
        {"model.gguf 0", 2, false},
        {"model.gguf 12x", 2, false},
        {"a.gguf 512 extra", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string folder = vt_test::MakeTempDir("tool") + "/cwd";
        std::filesystem::create_directories(folder);
        const ToolRun run = TinyGguf(folder, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE((c.usageOnStdout ? run.out : run.err).find("usage: tiny-gguf <out.gguf>"), std::string::npos)
            << run.out << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file was written";
    }

    const std::string folder = vt_test::MakeTempDir("tool") + "/cwd";
    std::filesystem::create_directories(folder);
    const ToolRun run = TinyGguf(folder, "model.gguf 256");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(vt_test::ReadFile(folder + "/model.gguf").substr(0, 4), "GGUF");
}
