// The block of every system prompt that tells the model what the user keeps on disk: the Skills,
// the notes index and the open chat's project with its lists and PROJECT.md. One builder per
// window, GUI thread only. The finished block is kept and rebuilt only when a signature of its
// inputs (folder times and fingerprints of the listed entries) changes; the signature itself is
// recomputed at most every 2 seconds of the injected monotonic clock. The same listing answers
// the project strip's counts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "projects/project_manager.h"
#include "tools/memory/notes_index.h"

class ChatHistory;

// Complete counts of a project's lists, shown by the project strip.
struct ProjectStripCounts {
    int32_t source_count = 0;
    int32_t workflow_count = 0;
    int32_t script_count = 0;
};

class ProjectContextBuilder {
public:
    // Nanoseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    struct CacheSignature {
        bool has_project = false;
        std::string project_root;
        std::string project_name;
        int64_t skills_dir_mtime = 0;
        uint64_t skills_fingerprint = 0;
        int64_t notes_dir_mtime = 0;
        uint64_t notes_fingerprint = 0;
        int64_t legacy_notes_mtime = 0;
        int64_t project_json_mtime = 0;
        int64_t project_md_mtime = 0;
        int64_t sources_dir_mtime = 0;
        uint64_t sources_fingerprint = 0;
        int64_t workflows_dir_mtime = 0;
        uint64_t workflows_fingerprint = 0;
        uint64_t scripts_fingerprint = 0;
        bool operator==(const CacheSignature&) const = default;
    };

    // The lists read while computing a signature, complete and in lister order.
    struct Inventory {
        std::vector<ProjectWorkflowInfo> skills;
        std::vector<NoteFileInfo> notes;
        std::string project_root;
        std::vector<ProjectSourceInfo> sources;
        std::vector<ProjectWorkflowInfo> workflows;
        std::vector<ProjectWorkflowScriptInfo> scripts;
    };

    // `history` is the window's open conversation, read on every call until the window switches
    // chats. An empty clock means CLOCK_MONOTONIC_RAW.
    explicit ProjectContextBuilder(const ChatHistory& history, Clock clock = {});
    ProjectContextBuilder(const ProjectContextBuilder&) = delete;
    ProjectContextBuilder& operator=(const ProjectContextBuilder&) = delete;

    void OnChatSwitched(const ChatHistory& history) { history_ = &history; }
    // The block (a copy of the cached text, rebuilt first when its inputs changed).
    std::string BuildActiveProjectContextBlock();
    // Forgets the block, the signature and the counts: the next call lists everything again.
    void Invalidate();
    ProjectStripCounts GetProjectStripCounts(const std::string& root);

    CacheSignature BuildCacheSignature();
    std::string BuildActiveProjectContextBlockFresh(const Inventory& inventory);
    void AppendSkillsBlock(std::ostream& out);
    static void AppendSkillsBlockFrom(std::ostream& out, const std::vector<ProjectWorkflowInfo>& skills);

private:
    int64_t Now() const;
    void AppendProjectSection(std::ostream& out, const Inventory& inventory);

    const ChatHistory* history_;
    Clock clock_;

    bool blockValid_ = false;
    CacheSignature blockSignature_;
    std::string block_;

    bool signatureValid_ = false;
    CacheSignature signature_;
    Inventory inventory_;
    int64_t signatureTime_ = 0;

    bool countsValid_ = false;
    std::string countsRoot_;
    ProjectStripCounts counts_;
    int64_t countsTime_ = 0;
};

// The name a Skill is shown under: the folder holding its contract file, else the record's name.
std::string VtSkillDisplayNameFromContractPath(const ProjectWorkflowInfo& skill);

// A path's last-write time in nanoseconds; 0 for an empty path or when it cannot be read.
int64_t VtPathMTimeTicks(const std::string& path);
