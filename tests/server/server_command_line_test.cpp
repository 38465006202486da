// The llama-server command line as an argument list: elements, conditions and pairings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "server/server_command_line.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using Args = std::vector<std::string>;

void WriteMtpModel(const std::string& path, uint32_t layers)
{
    ASSERT_TRUE(vt_test::WriteFile(path, vt_server_test::MtpModelBytes(layers)));
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_server_test::UseTestFolders();
        models = ServerManager::GetModelsDir();
        slots = ServerManager::GetKvSlotCacheDir();
    }
    ServerCommandLine Build(const std::string& model, const ServerConfig& config = {}, bool jinjaOff = false,
                            bool mtpSuppressed = false)
    {
        // An idle machine of 8 cores unless a case says otherwise.
        return BuildServerCommandLine({exe, model, config, jinjaOff, mtpSuppressed, slots, 8, 0.0},
                                      log.logger);
    }
    Args Tail(const Args& extra) const
    {
        Args out = extra;
        for (const char* a : {"--parallel", "1", "--slots", "--slot-save-path"})
            out.push_back(a);
        out.push_back(slots);
        return out;
    }

    const std::string exe = "/opt/llama bin/llama-server";
    std::string models, slots;
    vt_server_test::CapturedLog log;
};

}  // namespace

TEST_F(CommandLineTest, DefaultLine)
{
    const std::string model = models + "/My Model Q4.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    const ServerCommandLine c = Build(model);
    Args expected = {exe, "-m", model, "--port", "18384", "-c", "8192", "--jinja", "-ngl", "-1", "--flash-attn", "on",
                     "-ctk", "q8_0", "-ctv", "q8_0", "-t", "8", "-tb", "8", "--cache-reuse", "256"};
    EXPECT_EQ(c.argv, Tail(expected));
    EXPECT_EQ(c.text, "\"" + exe + "\" -m \"" + model + "\" --port 18384 -c 8192 --jinja -ngl -1 --flash-attn on -ctk "
                      "q8_0 -ctv q8_0 -t 8 -tb 8 --cache-reuse 256 --parallel 1 --slots --slot-save-path \"" + slots + "\"");
    EXPECT_FALSE(c.usesMtp);
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(c.mmprojPath, "");
}

TEST_F(CommandLineTest, OmittedElements)
{
    const std::string model = models + "/m.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    const struct {
        ServerConfig config;
        Args middle;
    } cases[] = {
        {{.port = 9000, .gpuLayers = 0, .contextSize = 4096, .threads = 0},
         {"--flash-attn", "on", "-ctk", "q8_0", "-ctv", "q8_0", "-t", "8", "-tb", "8"}},
        {{.gpuLayers = 33, .threads = 6, .kvCacheQ8 = false}, {"-ngl", "33", "--flash-attn", "on", "-t", "6"}},
        {{.threads = 1, .flashAttention = 0, .kvCacheQ8 = true}, {"-ngl", "-1", "-t", "1"}},
        {{.flashAttention = 2}, {"-ngl", "-1", "-t", "8", "-tb", "8"}},
    };
    for (const auto& c : cases) {
        Args expected = {exe, "-m", model, "--port", std::to_string(c.config.port), "-c",
                         std::to_string(c.config.contextSize), "--jinja"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), {"--cache-reuse", "256"});
        EXPECT_EQ(Build(model, c.config).argv, Tail(expected));
    }
}

// Without a thread count in the settings, whatever the model's size: every core while less than a
// core's worth of other work runs (half a thread is no busy core), a thread for each core left
// free but at most half of them (at least two for prompts) while the cores are partly taken, and
// once every core is taken one generation thread and twice the cores for prompts, which do not
// busy-wait where they outnumber the server's own count.
TEST_F(CommandLineTest, ThreadsFollowTheFreeCores)
{
    const std::string small = models + "/m.gguf", large = models + "/large.gguf";
    ASSERT_TRUE(vt_test::WriteFile(small, "GGUF"));
    ASSERT_TRUE(vt_test::WriteFile(large, "GGUF"));
    std::filesystem::resize_file(large, 128ull << 20);  // sparse: nothing is written
    const struct {
        int32_t cores;
        double load;
        Args flags;
    } cases[] = {
        {8, 0.0, {"-t", "8", "-tb", "8"}},
        {8, 0.9, {"-t", "8", "-tb", "8"}},
        {8, 1.0, {"-t", "4", "-tb", "4"}},
        {8, 4.2, {"-t", "4", "-tb", "4"}},
        {8, 5.8, {"-t", "3", "-tb", "3"}},
        {8, 6.0, {"-t", "2", "-tb", "2"}},
        {8, 7.0, {"-t", "1", "-tb", "2"}},  // one core free: still two for prompts
        {8, 7.5, {"-t", "1", "-tb", "16", "--poll", "0"}},  // every core taken
        {8, 12.0, {"-t", "1", "-tb", "16", "--poll", "0"}},
        {8, 40.0, {"-t", "1", "-tb", "16", "--poll", "0"}},
        {2, 0.5, {"-t", "2", "-tb", "2"}},
        {2, 1.4, {"-t", "1", "-tb", "2"}},
        {2, 1.5, {"-t", "1", "-tb", "4", "--poll", "0"}},
        {2, 4.0, {"-t", "1", "-tb", "4", "--poll", "0"}},
        {16, 7.6, {"-t", "8", "-tb", "8"}},
        {2, 0.0, {"-t", "2", "-tb", "2"}},
        {1, 0.0, {"-t", "1", "-tb", "1"}},
        {1, 1.0, {"-t", "1", "-tb", "1"}},  // one core: never two threads
        {1, 3.0, {"-t", "1", "-tb", "1"}},
    };
    for (const auto& c : cases)
        for (const std::string& model : {small, large}) {
            ServerCommandInputs in{exe, model, {}, false, false, slots, c.cores, c.load};
            in.config.flashAttention = 0;
            const Args argv = BuildServerCommandLine(in, nullptr).argv;
            Args expected = {exe, "-m", model, "--port", "18384", "-c", "8192", "--jinja", "-ngl", "-1"};
            expected.insert(expected.end(), c.flags.begin(), c.flags.end());
            expected.insert(expected.end(), {"--cache-reuse", "256"});
            EXPECT_EQ(argv, Tail(expected)) << c.cores << " cores, load " << c.load << ", " << model;
        }
    // The machine's own figures: at least one core, and a load that is a number.
    EXPECT_GE(PhysicalCoreCount(), 1);
    EXPECT_LE(PhysicalCoreCount(), static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_GE(OneMinuteLoad(), 0.0);
    EXPECT_GE(RunnableNow(), 1);
}

// Under an affinity mask llama-server's own default still starts a thread on each of the machine's
// cores; once the allowed cores are taken, prompts keep at least that many threads, busy-waiting
// as the default does unless they outnumber it.
TEST(ServerThreadRule, PromptsOnTakenCoresKeepTheServersOwnCount)
{
    const struct {
        int32_t cores;
        double load;
        int32_t serverThreads;
        int32_t generation, batch;
        bool noPolling;
    } cases[] = {
        {2, 0.5, 8, 2, 2, false},  // quiet: the allowed cores alone
        {2, 1.2, 8, 1, 2, false},  // partly taken: the free core, two for prompts
        {2, 2.0, 8, 1, 8, false},
        {2, 4.0, 8, 1, 8, false},
        {8, 9.0, 8, 1, 16, true},
        {4, 4.0, 0, 1, 8, true},   // the server's count unknown
        {1, 4.0, 8, 1, 1, false},  // one core: never two threads
    };
    for (const auto& c : cases) {
        const ServerThreads t = ChooseServerThreads(c.cores, c.load, c.serverThreads);
        EXPECT_EQ(t.generation, c.generation) << c.cores << " cores, load " << c.load;
        EXPECT_EQ(t.batch, c.batch) << c.cores << " cores, load " << c.load;
        EXPECT_EQ(t.noPolling, c.noPolling) << c.cores << " cores, load " << c.load;
    }
}

// A load that began a moment ago counts before the one-minute average has seen it.
TEST(ServerThreadRule, ThreadsSpinningNowCountAsLoad)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinning;
    for (int i = 0; i < 3; ++i)
        spinning.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const double load = SteadyLoad(ReadLoad());
    stop = true;
    for (std::thread& t : spinning)
        t.join();
    EXPECT_GE(load, 3.0);
}

TEST_F(CommandLineTest, ProjectorWithMtp)
{
    const std::string model = models + "/Qwen2.5-VL-7B-Q4.gguf";
    WriteMtpModel(model, 2);
    const std::string proj = models + "/mmproj-Qwen2.5-VL-7B-f16.gguf";
    ASSERT_TRUE(vt_test::WriteFile(proj, "GGUF"));
    const ServerCommandLine c = Build(model);
    EXPECT_EQ(c.mmprojPath, proj);
    EXPECT_TRUE(c.usesMtp);
    Args expected = {exe, "-m", model, "--port", "18384", "-c", "8192", "--jinja", "-ngl", "-1", "--flash-attn", "on",
                     "-ctk", "q8_0", "-ctv", "q8_0", "-t", "8", "-tb", "8", "--mmproj", proj, "--spec-type", "draft-mtp",
                     "--spec-draft-n-max", "2"};
    EXPECT_EQ(c.argv, Tail(expected));
    EXPECT_TRUE(log.channel->Has("mtp: MTP + vision at ctx 8192"));
    EXPECT_TRUE(log.channel->Has("mtp: 2 nextn layer(s) detected, enabling draft-mtp"));
}

TEST_F(CommandLineTest, OneDraftIsPairedAndMtpLeftOut)
{
    const std::string dir = models + "/Qwen3";
    const std::string model = dir + "/Qwen3-8B.gguf";
    WriteMtpModel(model, 1);
    const std::string draft = dir + "/Qwen3-0.6B-draft.gguf";
    ASSERT_TRUE(vt_test::WriteFile(draft, "GGUF"));
    const ServerCommandLine c = Build(model);
    EXPECT_FALSE(c.usesMtp);
    const Args& a = c.argv;
    const Args want = {"--cache-reuse", "256", "-md", draft, "-ngld", "99", "--parallel"};
    EXPECT_NE(std::search(a.begin(), a.end(), want.begin(), want.end()), a.end());
    EXPECT_TRUE(log.channel->Has("draft: bundled pair \"" + draft + "\""));
}

TEST_F(CommandLineTest, TwoDraftsPairNothingButMtpStays)
{
    const std::string dir = models + "/Qwen3";
    const std::string model = dir + "/Qwen3-8B.gguf";
    WriteMtpModel(model, 1);
    ASSERT_TRUE(vt_test::WriteFile(dir + "/b-draft.gguf", "GGUF"));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/a-draft.gguf", "GGUF"));
    const ServerCommandLine c = Build(model);
    EXPECT_TRUE(c.usesMtp);
    EXPECT_EQ(std::count(c.argv.begin(), c.argv.end(), "-md"), 0);
    const auto entries = log.channel->Entries();
    std::vector<std::string> warnings;
    for (const auto& e : entries)
        if (e.first == Poco::Message::PRIO_WARNING)
            warnings.push_back(e.second);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "draft: multiple draft files found in bundle \"" + dir +
                                "\"; skipping speculative pairing until only one remains",
                            "draft:   candidate \"" + dir + "/a-draft.gguf\"",
                            "draft:   candidate \"" + dir + "/b-draft.gguf\""}));
}

TEST_F(CommandLineTest, RelaunchWithoutJinjaAndMtp)
{
    const std::string model = models + "/m.gguf";
    WriteMtpModel(model, 1);
    EXPECT_TRUE(Build(model).usesMtp);
    const ServerCommandLine c = Build(model, {}, true, true);
    EXPECT_FALSE(c.usesMtp);
    EXPECT_EQ(std::count(c.argv.begin(), c.argv.end(), "--jinja"), 0);
    EXPECT_EQ(std::count(c.argv.begin(), c.argv.end(), "--spec-type"), 0);
    EXPECT_TRUE(log.channel->Has("mtp: disabled for this retry attempt after startup failure"));

    vt_server_test::CapturedLog quiet;
    ServerConfig noMtp;
    noMtp.mtpEnabled = false;
    BuildServerCommandLine({exe, model, noMtp, false, true, slots}, quiet.logger);
    EXPECT_FALSE(quiet.channel->Has("mtp:"));
}

// A draft file name is one argument however it is spelt: it cannot add options of its own.
TEST_F(CommandLineTest, CraftedDraftNameStaysOneArgument)
{
    const std::string dir = models + "/Evil";
    const std::string model = dir + "/model.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    const std::string draft = dir + "/x\" --host 0.0.0.0 \"draft.gguf";
    ASSERT_TRUE(vt_test::WriteFile(draft, "GGUF"));
    const ServerCommandLine c = Build(model);
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(std::count(c.argv.begin(), c.argv.end(), "--host"), 0);
    EXPECT_EQ(std::count(c.argv.begin(), c.argv.end(), draft), 1);
}

TEST_F(CommandLineTest, DoubleQuoteInProgramModelOrProjectorIsRefused)
{
    const std::string model = models + "/a\"b.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    EXPECT_TRUE(Build(model).refused);
    const std::string plain = models + "/plain.gguf";
    ASSERT_TRUE(vt_test::WriteFile(plain, "GGUF"));
    EXPECT_TRUE(BuildServerCommandLine({"/bin/llama\"server", plain, {}, false, false, slots}, nullptr).refused);
    ASSERT_TRUE(vt_test::WriteFile(models + "/mmproj-plain-\"x.gguf", "GGUF"));
    EXPECT_TRUE(Build(plain).refused);
}
