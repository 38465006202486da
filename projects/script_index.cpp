// The index of the Python scripts of a workflow or Skills folder that the references are matched
// on, kept while the folders it was made from are unchanged, and made by one build at a time that
// every look-up arriving meanwhile takes part in.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "app/base/ascii_case.h"
#include "app/base/background_work.h"
#include "projects/project_store_internal.h"

namespace project_store {

namespace {

// The last index of each root, with the folders it was made from and their stamps; the folders'
// paths lie one after another in `paths_`, each ended by a NUL, for a quick check of them all.
class KeptIndex {
public:
    KeptIndex(const ScriptSources& sources, std::shared_ptr<const ScriptIndex> index)
        : index_(std::move(index)), part_ends_(sources.part_ends)
    {
        stamps_.reserve(sources.stamps.size());
        for (const auto& [relative, stamp] : sources.stamps) {
            stamps_.push_back(stamp);
            paths_.append(relative).push_back('\0');
        }
    }

    const std::shared_ptr<const ScriptIndex>& Index() const { return index_; }

    // True when the folders read for the root's listing and for its first `chunks` chunks of
    // folders (all: every folder) still have their stamps.
    bool StillHolds(const OpenFolder& top, std::size_t chunks = SIZE_MAX) const
    {
        const std::size_t count = chunks < part_ends_.size() ? part_ends_[chunks] : stamps_.size();
        const char* path = paths_.c_str();
        for (std::size_t i = 0; i < count; ++i) {
            if (!FolderHasStamp(top, path, stamps_[i]))
                return false;
            path += std::strlen(path) + 1;
        }
        return true;
    }

private:
    std::shared_ptr<const ScriptIndex> index_;
    std::vector<std::size_t> part_ends_;
    std::vector<FolderStamp> stamps_;
    std::string paths_;
};

struct Made {
    // Null when making it failed.
    std::shared_ptr<const ScriptIndex> index;
    // Set when the index is kept: all its folders' listings were kept ones.
    std::shared_ptr<const KeptIndex> kept;
};

class IndexBuild;

// More roots than one process resolves scripts in (the Skills and a few projects' Workflows).
constexpr std::size_t kMaxIndexedRoots = 16;
// How much a background build gives way to everything else (a nice value).
constexpr int kBackgroundNice = 10;

struct KeptIndexes {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const KeptIndex>> roots;
    // The build on its way for a root, until its index is kept.
    std::map<std::string, std::shared_ptr<IndexBuild>> builds;
};

// Built on first use and never destroyed, like the kept listings.
KeptIndexes& Indexes()
{
    static KeptIndexes* indexes = new KeptIndexes;
    return *indexes;
}

// An index being made for one root. The thread that starts it reads the root's listing; the
// chunks of its folders are read by every thread that takes part; the index is made by one of
// them once every chunk has run, by a look-up rather than a background starter, which may wait
// long for a processor.
class IndexBuild {
public:
    IndexBuild(const std::string& root, const std::string& contract, std::string key, bool background)
        : chunks_(root, contract, true, background), key_(std::move(key))
    {
    }

    // By the thread that registered the build, once, before it takes part. A background build
    // reads alone: helpers it started would share its low priority, and a look-up that joins
    // would wait for each chunk they hold.
    void Start(bool background)
    {
        std::shared_ptr<ChunkWork> work;
        bool readable = false;
        try {
            readable = chunks_.ReadRoot();
            if (readable)
                work = std::make_shared<ChunkWork>(chunks_.Chunks(), [this](std::size_t c) { chunks_.ReadChunk(c); });
            if (work && !background)
                chunks_.Help(work);
        } catch (...) {
            readable = false;
        }
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        readable_ = readable;
        helped_ = !background;
        started_ = true;
        changed_.notify_all();
    }

    // Takes part until the index is made. `taken`, when given, receives how many chunks other
    // threads had taken when this one came: the folders read before it are those and the root.
    Made TakePart(bool background, std::size_t* taken = nullptr)
    {
        std::shared_ptr<ChunkWork> work;
        bool help = false;
        {
            std::unique_lock lock(mutex_);
            foreground_ += background ? 0 : 1;
            changed_.wait(lock, [&] { return started_; });
            work = work_;
            help = work && !background && !helped_;
            helped_ = helped_ || help;
        }
        if (taken)
            *taken = work ? work->Taken() : 0;
        // The first look-up to join a background build brings the helpers.
        if (help)
            chunks_.Help(work);
        if (work)
            work->TakePart();
        std::unique_lock lock(mutex_);
        if (claimed_ || (background && foreground_ > 0)) {
            changed_.wait(lock, [&] { return finished_; });
            return made_;
        }
        claimed_ = true;
        lock.unlock();
        Made made;
        try {
            made = readable_ ? Finish() : Made {std::make_shared<const ScriptIndex>(), nullptr};
        } catch (...) {
            Forget();
            Publish({});
            throw;
        }
        Publish(made);
        return made;
    }

private:
    Made Finish()
    {
        ScriptSources sources = chunks_.Join();
        // The save spares the next process its reads; it is written in the background.
        SaveKeptListings();
        Made made;
        made.index = std::make_shared<const ScriptIndex>(std::move(sources.scripts));
        if (sources.stamped)
            made.kept = std::make_shared<const KeptIndex>(sources, made.index);
        KeptIndexes& indexes = Indexes();
        std::lock_guard lock(indexes.mutex);
        if (!made.kept)
            indexes.roots.erase(key_);
        else if (indexes.roots.size() >= kMaxIndexedRoots && !indexes.roots.contains(key_))
            indexes.roots.clear();
        if (made.kept)
            indexes.roots[key_] = made.kept;
        ForgetLocked(indexes);
        return made;
    }

    // Takes the build off the list before its takers hear of its end: a look-up after that starts
    // a build of its own.
    void ForgetLocked(KeptIndexes& indexes)
    {
        if (const auto it = indexes.builds.find(key_); it != indexes.builds.end() && it->second.get() == this)
            indexes.builds.erase(it);
    }
    void Forget()
    {
        KeptIndexes& indexes = Indexes();
        std::lock_guard lock(indexes.mutex);
        ForgetLocked(indexes);
    }

    void Publish(const Made& made)
    {
        std::lock_guard lock(mutex_);
        made_ = made;
        finished_ = true;
        changed_.notify_all();
    }

    SourceChunks chunks_;
    const std::string key_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<ChunkWork> work_;
    bool started_ = false;
    bool readable_ = false;
    bool helped_ = false;
    int foreground_ = 0;
    bool claimed_ = false;
    bool finished_ = false;
    Made made_;
};

std::shared_ptr<const ScriptIndex> IndexOf(const std::string& root, const std::string& contract, bool background)
{
    KeptIndexes& indexes = Indexes();
    const std::string key = root + '\n' + contract;
    std::shared_ptr<const KeptIndex> last;
    std::shared_ptr<IndexBuild> build;
    {
        std::lock_guard lock(indexes.mutex);
        if (const auto it = indexes.roots.find(key); it != indexes.roots.end())
            last = it->second;
        if (const auto it = indexes.builds.find(key); it != indexes.builds.end())
            build = it->second;
    }
    const OpenFolder top(root);
    // One look at each folder when nothing changed: no listing, no string.
    if (last && last->StillHolds(top))
        return last->Index();
    // A build on its way read some folders before this call: its index counts when they are still
    // as it read them.
    if (build) {
        std::size_t taken = 0;
        const Made made = build->TakePart(background, &taken);
        if (made.kept && made.kept->StillHolds(top, taken))
            return made.index;
    }
    // Every build from here on started after this call did, so its index holds as made.
    bool mine = false;
    {
        std::lock_guard lock(indexes.mutex);
        std::shared_ptr<IndexBuild>& slot = indexes.builds[key];
        if (!slot) {
            slot = std::make_shared<IndexBuild>(root, contract, key, background);
            mine = true;
        }
        build = slot;
    }
    if (mine)
        build->Start(background);
    const Made made = build->TakePart(background);
    return made.index ? made.index : std::make_shared<const ScriptIndex>();
}

}  // namespace

ScriptIndex::Entry::Entry(ProjectWorkflowScriptInfo info)
    : script(std::move(info)), lower(vt_ascii::Lower(script.name)), stem(FileStemLower(lower))
{
}

ScriptIndex::ScriptIndex(std::vector<ProjectWorkflowScriptInfo> list) : scripts(std::move(list))
{
    lower.reserve(scripts.size());
    stems.reserve(scripts.size());
    for (const ProjectWorkflowScriptInfo& s : scripts) {
        lower.push_back(vt_ascii::Lower(s.name));
        stems.push_back(FileStemLower(lower.back()));
    }
}

ScriptIndex::ScriptIndex(std::vector<std::vector<Entry>> parts)
{
    // Sorted through pointers, each entry moved once: in a new process every copy of a few
    // thousand entries touches fresh memory.
    std::vector<Entry*> order;
    for (std::vector<Entry>& part : parts) {
        for (Entry& e : part)
            order.push_back(&e);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->script.name < b->script.name; });
    scripts.reserve(order.size());
    lower.reserve(order.size());
    stems.reserve(order.size());
    for (Entry* e : order) {
        scripts.push_back(std::move(e->script));
        lower.push_back(std::move(e->lower));
        stems.push_back(std::move(e->stem));
    }
}

void ForgetScriptIndexesForTesting()
{
    KeptIndexes& indexes = Indexes();
    std::lock_guard lock(indexes.mutex);
    indexes.roots.clear();
}

std::shared_ptr<const ScriptIndex> WorkflowScriptIndex(const std::string& root, const std::string& contract)
{
    return IndexOf(root, contract, false);
}

void WarmWorkflowScriptIndex(const std::string& root, const std::string& contract, std::function<void()> prepare)
{
    // Without a thread the first look-up makes the index.
    vt::StartBackgroundThread([root, contract, prepare = std::move(prepare)] {
        // Only this thread, and the helpers it starts, give way.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
        try {
            if (prepare)
                prepare();
            IndexOf(root, contract, true);
        } catch (...) {
            // A look-up makes the index itself.
        }
    });
}

}  // namespace project_store
