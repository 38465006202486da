// Project and Skill store speed on a warm page cache: 1,000 Skills (a SKILL.md of about 1 KB with
// frontmatter, a helper beside it and one in scripts/), 200 projects, and one project with 1,000
// sources and 200 workflows. These lookups run for every tool path argument that names no
// existing file, and the Skills are listed for every prompt. Goals: a Skill under 3 ms, a Skill
// script under 10 ms, a source under 2 ms, ListProjects under 10 ms, a description read under
// 20 us. Runs under a temporary HOME.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/base/background_work.h"
#include "app/base/path_text.h"
#include "bench/conversation_fixture.h"
#include "projects/project_manager.h"
#include "projects/skill_frontmatter.h"
#include "tests/support/inotify_watches.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Numbered(const char* prefix, int n)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s-%04d", prefix, n);
    return buffer;
}

struct Fixture {
    std::string big_project;
    std::string skill_contract;

    Fixture()
    {
        vt_bench::Home();
        const std::string skills = ProjectManager::GetSkillsDir();
        const std::string body = vt_bench::Prose(900, 1);
        for (int i = 0; i < 1000; ++i) {
            const std::string dir = vt_path::Join(skills, Numbered("skill", i));
            Write(dir + "/SKILL.md", "---\nname: " + Numbered("skill", i) + "\ndescription: Builds report number " +
                                         std::to_string(i) + " from the shared folders.\n---\n\n" + body);
            Write(vt_path::Join(dir, Numbered("helper", i) + ".py"), "print(1)\n");
            Write(dir + "/scripts/" + Numbered("tool", i) + ".py", "print(2)\n");
        }
        skill_contract = vt_path::Join(skills, Numbered("skill", 500) + "/SKILL.md");
        const std::string projects = ProjectManager::GetProjectsDir();
        for (int i = 0; i < 200; ++i) {
            const std::string name = Numbered("Project", i);
            Write(vt_path::Join(projects, name + "/project.json"),
                  "{\n  \"version\": 1,\n  \"id\": \"p" + std::to_string(i) + "\",\n  \"name\": \"" + name +
                      "\",\n  \"root_path\": \"\",\n  \"created_at\": \"2026-01-01T00:00:00Z\",\n"
                      "  \"updated_at\": \"2026-01-01T00:00:00Z\"\n}");
        }
        big_project = vt_path::Join(projects, Numbered("Project", 0));
        for (int i = 0; i < 1000; ++i)
            Write(big_project + "/Sources/" + Numbered("doc", i) + ".pdf", "%PDF");
        for (int i = 0; i < 200; ++i)
            Write(big_project + "/Workflows/" + Numbered("Flow", i) + "/WORKFLOW.md", "# Flow\n");
        // Warm the page cache and run the one-time layout checks once.
        ProjectManager::ListSkillScripts();
        ProjectManager::ListProjectWorkflows(big_project);
        // A user root at rest: written out (the file system's commit of a tree just made holds its
        // folders' blocks while the first look-ups read them), and folder listings are reused only
        // once a folder is 2 seconds old.
        ::sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
};

const Fixture& Tree()
{
    static Fixture fixture;
    return fixture;
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The plain way to a Skill script: a walk of the Skills folder to the scripts' depth, matching
// the name's stem; the path found, or "".
std::string WalkForScript(const std::string& stem)
{
    std::string found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(ProjectManager::GetSkillsDir(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it.depth() >= 2)
            it.disable_recursion_pending();
        if (it->path().stem() == stem && it->is_regular_file(ec))
            found = it->path().string();
    }
    return found;
}

// A run of this program started by FirstCalls: one look-up as the process's first call into the
// store, its time in milliseconds on stdout, then the process ends. "walk:<stem>" times the walk.
// "warmed:<name>" starts the background reading of the Skill scripts as the program does when its
// first window shows and asks 300 ms later (a model's first tool call comes seconds after that);
// "joined:<name>" asks at once, while the background reads.
const bool kFirstCallChild = [] {
    const char* request = std::getenv("VT_PROJECTS_BENCH_FIRST");
    if (request == nullptr)
        return false;
    std::string name = request;
    const bool warmed = name.starts_with("warmed:");
    if (warmed || name.starts_with("joined:")) {
        name.erase(0, name.find(':') + 1);
        ProjectManager::WarmSkillScriptIndex();
        if (warmed)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto start = std::chrono::steady_clock::now();
    bool found = false;
    if (name.starts_with("walk:")) {
        found = !WalkForScript(name.substr(5)).empty();
    } else {
        ProjectWorkflowScriptInfo info;
        std::string error;
        found = ProjectManager::ResolveSkillScript(name, info, error);
    }
    std::printf("%.3f %d\n", Ms(std::chrono::steady_clock::now() - start), found ? 1 : 0);
    std::fflush(stdout);
    // As the program's exit: the work left in the background (the save of the listings) ends.
    vt::DrainBackgroundWork(std::chrono::seconds(10));
    std::_Exit(0);
}();

// The first look-up of fresh processes (this program run again over the same tree), one for each
// name `name_of(k)`; the names differ, so no process meets the file system's memory of another's
// misses. The first process (k = 0) starts without the listings earlier runs saved ("cold"), the
// five after it as a program started again finds them: their median and slowest time. An error
// when a process failed or its answer was not `found`.
struct FirstCalls {
    double cold_ms = 0;
    double median_ms = 0;
    double max_ms = 0;
    std::string error;
};

template <typename NameOf>
FirstCalls TimeFirstCalls(NameOf name_of, bool found)
{
    Tree();
    FirstCalls result;
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    fs::remove_all(vt_bench::Home().Dir() + "/.cache", ec);
    std::vector<double> times;
    for (int k = 0; k < 6; ++k) {
        const std::string command = "VT_PROJECTS_BENCH_FIRST='" + name_of(k) + "' '" + self + "'";
        FILE* child = ::popen(command.c_str(), "r");
        double ms = -1;
        int answer = -1;
        if (child == nullptr || std::fscanf(child, "%lf %d", &ms, &answer) != 2 || ::pclose(child) != 0 ||
            answer != (found ? 1 : 0)) {
            result.error = "a first look-up failed or gave the wrong answer: " + name_of(k);
            return result;
        }
        if (k == 0)
            result.cold_ms = ms;
        else
            times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    result.median_ms = times[times.size() / 2];
    result.max_ms = times.back();
    return result;
}

// The counters "<prefix>_ms" (the median), "<prefix>_max_ms" and "<prefix>_cold_ms".
void ReportFirstCalls(benchmark::State& state, const FirstCalls& first, const std::string& prefix)
{
    if (!first.error.empty())
        state.SkipWithError(first.error.c_str());
    state.counters[prefix + "_ms"] = first.median_ms;
    state.counters[prefix + "_max_ms"] = first.max_ms;
    state.counters[prefix + "_cold_ms"] = first.cold_ms;
}

// The listing of every prompt. The process's first call ("first_ms", with the watches it set,
// "watches") is timed once, the calls after it, while nothing changes, by the iterations.
void BM_ListSkills(benchmark::State& state)
{
    Tree();
    static const auto first = [] {
        const int before = vt_test::InotifyWatches();
        const auto start = std::chrono::steady_clock::now();
        const size_t listed = ProjectManager::ListSkills().size();
        return std::make_tuple(Ms(std::chrono::steady_clock::now() - start), vt_test::InotifyWatches() - before, listed);
    }();
    if (std::get<2>(first) != 1000)
        state.SkipWithError("the listing misses Skills");
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectManager::ListSkills());
    state.counters["first_ms"] = std::get<0>(first);
    state.counters["watches"] = std::get<1>(first);
}
BENCHMARK(BM_ListSkills)->Unit(benchmark::kMillisecond);

// The first listing after a Skill's contract was edited in place.
void BM_ListSkillsAfterEdit(benchmark::State& state)
{
    const Fixture& f = Tree();
    const std::string text = [&] {
        std::ifstream in(f.skill_contract, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    int64_t edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(f.skill_contract, std::ios::binary) << text << (++edit % 2 == 0 ? "" : "\n");
        state.ResumeTiming();
        const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
        if (skills.size() != 1000 || skills[500].size_bytes != text.size() + (edit % 2 == 0 ? 0 : 1))
            state.SkipWithError("the edit was not seen");
    }
    std::ofstream(f.skill_contract, std::ios::binary) << text;
}
BENCHMARK(BM_ListSkillsAfterEdit)->Unit(benchmark::kMillisecond);

void BM_ListProjects(benchmark::State& state)
{
    Tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectManager::ListProjects());
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

void BM_ResolveSkillByPart(benchmark::State& state)
{
    Tree();
    for (auto _ : state) {
        ProjectWorkflowInfo info;
        std::string error;
        if (!ProjectManager::ResolveSkill("0500", info, error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_ResolveSkillByPart)->Unit(benchmark::kMillisecond);

// Beside it, the plain way to the same answer ("walk_ms"). The first look-up of a fresh process
// ("first_ms", "first_max_ms", "first_cold_ms" as FirstCalls tells) is timed beside the walk in a
// fresh process ("walk_first_ms"), each for another script; so are the first look-up after the
// start-up's background reading ("warmed_*") and during it ("joined_*").
void BM_ResolveSkillScript(benchmark::State& state)
{
    Tree();
    static const FirstCalls first = TimeFirstCalls([](int k) { return Numbered("tool", 500 + k); }, true);
    static const FirstCalls walk_first =
        TimeFirstCalls([](int k) { return "walk:" + Numbered("tool", 600 + k); }, true);
    static const FirstCalls warmed = TimeFirstCalls([](int k) { return "warmed:" + Numbered("tool", 700 + k); }, true);
    static const FirstCalls joined = TimeFirstCalls([](int k) { return "joined:" + Numbered("tool", 800 + k); }, true);
    double walk_ms = 0;
    for (auto _ : state) {
        ProjectWorkflowScriptInfo info;
        std::string error;
        if (!ProjectManager::ResolveSkillScript("tool-0500", info, error))
            state.SkipWithError(error.c_str());
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        if (WalkForScript("tool-0500").empty())
            state.SkipWithError("the walk found no script");
        walk_ms += Ms(std::chrono::steady_clock::now() - start);
        state.ResumeTiming();
    }
    state.counters["walk_ms"] = walk_ms / static_cast<double>(state.iterations());
    ReportFirstCalls(state, first, "first");
    ReportFirstCalls(state, walk_first, "walk_first");
    ReportFirstCalls(state, warmed, "warmed");
    ReportFirstCalls(state, joined, "joined");
}
BENCHMARK(BM_ResolveSkillScript)->Unit(benchmark::kMillisecond);

// A name no Skill script has, as for most tool path arguments that name no file: every pass runs
// over every script. The first look-up of a fresh process as for the row above.
void BM_ResolveMissingSkillScript(benchmark::State& state)
{
    Tree();
    static const FirstCalls first = TimeFirstCalls([](int k) { return Numbered("notes", 500 + k); }, false);
    static const FirstCalls warmed = TimeFirstCalls([](int k) { return "warmed:" + Numbered("notes", 700 + k); }, false);
    static const FirstCalls joined = TimeFirstCalls([](int k) { return "joined:" + Numbered("notes", 800 + k); }, false);
    for (auto _ : state) {
        ProjectWorkflowScriptInfo info;
        std::string error;
        if (ProjectManager::ResolveSkillScript("notes-0500", info, error))
            state.SkipWithError("a script was found");
    }
    ReportFirstCalls(state, first, "first");
    ReportFirstCalls(state, warmed, "warmed");
    ReportFirstCalls(state, joined, "joined");
}
BENCHMARK(BM_ResolveMissingSkillScript)->Unit(benchmark::kMillisecond);

void BM_ResolveProjectSource(benchmark::State& state)
{
    const Fixture& f = Tree();
    for (auto _ : state) {
        ProjectSourceInfo info;
        std::string error;
        if (!ProjectManager::ResolveProjectSource(f.big_project, "doc-0500", info, error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_ResolveProjectSource)->Unit(benchmark::kMillisecond);

void BM_ReadSkillDescription(benchmark::State& state)
{
    const Fixture& f = Tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(VtReadSkillFrontmatterDescription(f.skill_contract, 500));
}
BENCHMARK(BM_ReadSkillDescription)->Unit(benchmark::kMicrosecond);

}  // namespace
