// Skill import, export and archive speed on a warm page cache, for a Skill at the limits (400
// files, 64 MiB in all). These run on the GUI thread inside the Skills commands. Goals: the probe
// under 20 ms, the import under 300 ms (its peer: 64 MiB written and synced in one file, the
// disk's own floor for an import that survives a crash), the extraction of the Skill's archive
// under 400 ms, the export under 1.5 s, and an archive of 1 GiB of zeros refused under 400 ms
// after writing at most 64 MiB. Runs under a temporary HOME and $TMPDIR.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "bench/conversation_fixture.h"
#include "projects/project_manager.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 400;
constexpr std::uintmax_t kTotal = 64u << 20;

struct Fixture {
    std::string folder;
    std::string archive;
    std::string bomb;

    Fixture()
    {
        const std::string home = vt_bench::Home().Dir();
        const std::string tmp = home + "/tmp";
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        folder = home + "/source/limits-skill";
        fs::create_directories(folder + "/scripts");
        std::ofstream(folder + "/SKILL.md") << "---\nname: limits-skill\ndescription: At the limits.\n---\n# X\n";
        const std::uintmax_t contract = fs::file_size(folder + "/SKILL.md");
        const std::uintmax_t each = (kTotal - contract) / (kFiles - 1);
        std::string data(each + kFiles, 'd');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>('a' + (i * 7919 % 26));
        for (int i = 1; i < kFiles; ++i) {
            const std::uintmax_t size = i + 1 == kFiles ? kTotal - contract - each * (kFiles - 2) : each;
            std::ofstream(folder + "/scripts/part" + std::to_string(i) + ".txt", std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(size));
        }
        archive = home + "/limits-skill.zip";
        std::string error;
        if (!ProjectManager::ExportSkillToZip(folder + "/SKILL.md", archive, error))
            std::fprintf(stderr, "export failed: %s\n", error.c_str());
        bomb = home + "/bomb.zip";
        wxFFileOutputStream out(bomb);
        wxZipOutputStream zip(out, 1);
        zip.PutNextEntry("s/SKILL.md");
        zip.Write("x", 1);
        zip.PutNextEntry("s/zeros.bin");
        const std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 1024; ++i)
            zip.Write(zeros.data(), zeros.size());
        zip.Close();
        // A Skill picked for import was written long ago: the import waits for its own writes to
        // reach the disk, not for the fixture's.
        if (const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
};

const Fixture& F()
{
    static const Fixture fixture;
    return fixture;
}

void BM_ProbeSkillAtTheLimits(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        ProjectManager::SkillImportProbe probe;
        std::string error;
        if (!ProjectManager::ProbeSkillImportFolder(f.folder, probe, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(probe.total_bytes);
    }
}
BENCHMARK(BM_ProbeSkillAtTheLimits)->Unit(benchmark::kMillisecond);

void BM_ImportSkillAtTheLimits(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        ProjectWorkflowInfo info;
        std::string error;
        if (!ProjectManager::ImportSkillFolder(f.folder, info, error))
            state.SkipWithError(error.c_str());
        state.PauseTiming();
        fs::remove_all(fs::path(info.path).parent_path());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportSkillAtTheLimits)->Unit(benchmark::kMillisecond);

// The import's peer: the disk's own time for the same bytes, one file of 64 MiB written and
// synced.
void BM_WriteSixtyFourMiBDurably(benchmark::State& state)
{
    const std::string path = vt_bench::Home().Dir() + "/durable.bin";
    const std::string chunk(1 << 20, 'd');
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        for (std::uintmax_t written = 0; ok && written < kTotal; written += chunk.size())
            ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        ok = ok && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            state.SkipWithError("writing 64 MiB failed");
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteSixtyFourMiBDurably)->Unit(benchmark::kMillisecond);

void BM_ExportSkillAtTheLimits(benchmark::State& state)
{
    const Fixture& f = F();
    const std::string destination = vt_bench::Home().Dir() + "/export.zip";
    for (auto _ : state) {
        std::string error;
        if (!ProjectManager::ExportSkillToZip(f.folder + "/SKILL.md", destination, error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_ExportSkillAtTheLimits)->Unit(benchmark::kMillisecond);

void BM_ExtractArchiveAtTheLimits(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        std::string root;
        std::string skill;
        std::string error;
        if (!ProjectManager::ExtractSkillZipToTemp(f.archive, root, skill, error))
            state.SkipWithError(error.c_str());
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExtractArchiveAtTheLimits)->Unit(benchmark::kMillisecond);

void BM_RefuseGigabyteOfZeros(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        std::string root;
        std::string skill;
        std::string error;
        if (ProjectManager::ExtractSkillZipToTemp(f.bomb, root, skill, error))
            state.SkipWithError("the archive was accepted");
    }
}
BENCHMARK(BM_RefuseGigabyteOfZeros)->Unit(benchmark::kMillisecond);

}  // namespace
