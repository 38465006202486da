// Composition of the llama-server command line.
#include "server/server_command_line.h"

#include "server/gguf_probe.h"
#include "server/machine_load.h"
#include "server/model_files.h"
#include "server/server_log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

using server_log::Info;
using server_log::Quoted;
using server_log::Warn;

// Less than a core's worth of competing threads leaves every core to the server; within half a
// thread of the cores, every core is taken.
constexpr double kQuietLoad = 1.0;
constexpr double kTakenMargin = 0.5;

// The model's metadata is read off the calling (GUI) thread; a launch waits this long for it.
constexpr std::chrono::milliseconds kGgufProbeWait{200};

// Arguments and their log text grow together: a path is one argument, shown in quotes.
class Builder {
public:
    void Word(const std::string& word) { Add(word, word); }
    void Words(std::initializer_list<const char*> words)
    {
        for (const char* w : words)
            Word(w);
    }
    // The quotes go into the log text only; the argument itself is the bare path, so one with
    // spaces stays a single argument.
    void Path(const std::string& path) { Add(path, Quoted(path)); }

    std::vector<std::string> argv;
    std::string text;

private:
    void Add(const std::string& arg, const std::string& shown)
    {
        // The space depends on argv still being without the new argument, so the text has to be
        // extended before the push.
        if (!argv.empty())
            text += ' ';
        text += shown;
        argv.push_back(arg);
    }
};

// The single draft model of a bundled model folder, or empty (several are logged, none used).
std::string PairDraft(const std::string& folder, Poco::Logger* logger)
{
    std::vector<std::string> names;
    // A projector file whose name also passes the draft test must not be paired as a draft model.
    for (const std::string& name : model_files::ListFiles(folder, "*.gguf"))
        if (model_files::IsDraftFilename(name) && !model_files::IsMmprojFilename(name))
            names.push_back(name);
    // Sorted so that the candidates are logged in the same order each time, whatever order the
    // folder listing has.
    std::sort(names.begin(), names.end());
    if (names.empty())
        return {};
    if (names.size() == 1) {
        const std::string path = model_files::JoinBundleFileUtf8(folder, names.front());
        Info(logger, "draft: bundled pair " + Quoted(path));
        return path;
    }
    Warn(logger, "draft: multiple draft files found in bundle " + Quoted(folder) +
                     "; skipping speculative pairing until only one remains");
    for (const std::string& name : names)
        Warn(logger, "draft:   candidate " + Quoted(model_files::JoinBundleFileUtf8(folder, name)));
    return {};
}

std::string LoadText(double load)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", load);
    return text;
}

bool HasQuote(const std::string& s) { return s.find('"') != std::string::npos; }

}  // namespace

// On 8 cores with `serverThreads` 8: load 0.6 gives 8 and 8 threads, load 3.4 gives 4 and 4, load
// 7.2 gives 1 and 2, and load 7.5 gives 1 and 16 without polling.
ServerThreads ChooseServerThreads(int32_t physicalCores, double load, int32_t serverThreads)
{
    // A core count of zero or less counts as one core and a negative load as none, so the rules
    // below need no further checks.
    const int32_t cores = std::max(1, physicalCores);
    load = std::max(0.0, load);
    // Decided before the load is looked at: the rule for taken cores would give a single core two
    // or more prompt threads.
    if (cores == 1)
        return {1, 1};
    if (load < kQuietLoad)  // quiet: llama-server's own way on the cores this process may use
        return {cores, cores};
    if (load >= cores - kTakenMargin) {  // every core taken
        // With 2 usable cores on a machine of 8 this is max(4, 8) = 8, no more than the server's
        // default, so polling stays on.
        const int32_t batch = std::max(2 * cores, serverThreads);
        return {1, batch, batch > serverThreads};
    }
    // Part of the cores taken: a thread for each core left free, at most half of them.
    const auto taken = static_cast<int32_t>(std::floor(load));
    // Here the load is below cores - 0.5, so at least one core remains after rounding down; with
    // two or more cores the upper bound is at least 1, as clamp requires.
    const int32_t generation = std::clamp(cores - taken, 1, (cores + 1) / 2);
    return {generation, std::max(generation, 2)};
}

// The pairing decisions come first because the flags depend on them: a projector rules out a draft
// model, and a paired draft model rules out MTP.
ServerCommandLine BuildServerCommandLine(const ServerCommandInputs& in, Poco::Logger* logger)
{
    ServerCommandLine out;
    const ServerConfig& config = in.config;

    const std::string folder = model_files::ModelFolderForGgufPath(in.modelPath);
    const bool bundled = model_files::IsBundledModelFolder(folder);
    out.mmprojPath = bundled ? model_files::ResolveBundleMmproj(folder, logger)
                             : ServerManager::FindMatchingMmproj(in.modelPath, logger);
    // A draft model is looked for only in a bundled folder without a projector, in step with the
    // flags below, which name a draft only when there is no projector.
    if (out.mmprojPath.empty() && bundled)
        out.draftPath = PairDraft(folder, logger);

    if (config.mtpEnabled && out.draftPath.empty() && !in.mtpSuppressed) {
        // Fewer than one reported layer leaves MTP off, and the launch goes on without it.
        if (const int layers = GgufNextnPredictLayersWithin(in.modelPath, kGgufProbeWait); layers >= 1) {
            if (!out.mmprojPath.empty())
                Info(logger, "mtp: MTP + vision at ctx " + std::to_string(config.contextSize) +
                                 "; mmproj placed by llama-server's default device selection");
            out.usesMtp = true;
            Info(logger, "mtp: " + std::to_string(layers) + " nextn layer(s) detected, enabling draft-mtp");
        }
    } else if (config.mtpEnabled && in.mtpSuppressed) {
        Info(logger, "mtp: disabled for this retry attempt after startup failure");
    }

    Builder b;
    b.Path(in.serverPath);
    b.Word("-m");
    b.Path(in.modelPath);
    b.Word("--port");
    b.Word(std::to_string(config.port));
    b.Word("-c");
    b.Word(std::to_string(config.contextSize));
    if (!in.jinjaOff)
        b.Word("--jinja");
    // Zero adds no flag, which leaves the choice to llama-server's own default.
    if (config.gpuLayers != 0) {
        b.Word("-ngl");
        b.Word(std::to_string(config.gpuLayers));
    }
    if (config.flashAttention == 1) {
        b.Words({"--flash-attn", "on"});
        // Nested on purpose: llama.cpp needs flash attention for a quantized V cache, so the q8_0
        // types are not passed without it.
        if (config.kvCacheQ8)
            b.Words({"-ctk", "q8_0", "-ctv", "q8_0"});
    }
    // A thread count from the settings is taken as it is: no load is read and no separate count
    // for prompts is passed.
    if (config.threads >= 1) {
        b.Word("-t");
        b.Word(std::to_string(config.threads));
    } else {
        const double load = in.loadAverage >= 0 ? in.loadAverage : SteadyLoad(ReadLoad(in.machine));
        // When the inputs name the cores, the quota is passed as 0 instead of being read, so given
        // cores and a given load make the result independent of the system.
        const ThreadMachine machine = in.physicalCores > 0
                                          ? ThreadMachineOf(in.physicalCores, load, 0)
                                          : ThreadMachineOf(PhysicalCoreCount(in.machine), load, CpuQuota(in.machine));
        const int32_t serverThreads = in.physicalCores > 0 ? in.physicalCores : MachineCoreCount(in.machine);
        const ServerThreads t = ChooseServerThreads(machine.cores, machine.load, serverThreads);
        b.Word("-t");
        b.Word(std::to_string(t.generation));
        b.Word("-tb");
        b.Word(std::to_string(t.batch));
        Info(logger, "threads: " + std::to_string(t.generation) + " for generation, " + std::to_string(t.batch) +
                         " for prompts" + (t.noPolling ? ", no busy-waiting" : "") + " (load " +
                         LoadText(machine.load) + " on " + std::to_string(machine.cores) + " cores)");
        if (t.noPolling)
            b.Words({"--poll", "0"});
    }
    if (!out.mmprojPath.empty()) {
        b.Word("--mmproj");
        b.Path(out.mmprojPath);
    } else {
        b.Words({"--cache-reuse", "256"});
        if (!out.draftPath.empty()) {
            b.Word("-md");
            b.Path(out.draftPath);
            b.Words({"-ngld", "99"});
        }
    }
    if (out.usesMtp)
        b.Words({"--spec-type", "draft-mtp", "--spec-draft-n-max", "2"});
    // One slot gets the whole context, and the save path is what enables the server's slot save
    // and restore requests.
    b.Words({"--parallel", "1", "--slots", "--slot-save-path"});
    b.Path(in.kvSlotDir);

    out.argv = std::move(b.argv);
    out.text = std::move(b.text);
    // The arguments and text are filled in even for a refused launch, so the caller has to check
    // this flag before starting anything.
    out.refused = HasQuote(in.serverPath) || HasQuote(in.modelPath) || HasQuote(out.mmprojPath);
    return out;
}
