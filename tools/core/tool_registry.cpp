/*
 * Joins the built-in tool specs with the entry points handed in at start and answers name lookups
 * and argument checks from the result. InstallToolEntryPoints only parks its entries. The first
 * GetGlobalRouter call copies them onto the specs of the same name and registers every spec, and
 * later calls return the filled router without taking a lock. Installing therefore has to come
 * before anything that reaches the global router, IsKnownToolName and the shorter ValidateToolArgs
 * included.
 */
#include "tools/core/tool_registry.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "app/base/ascii_trim.h"
#include "records/toolcall_elision_marker.h"
#include "app/base/ascii_case.h"
#include "tools/core/tool_catalog.h"

namespace {

// What InstallToolEntryPoints was given, until the fill takes it.
struct InstalledEntryPoints {
    // Guards the three members below; the fill, the installer and ForgetGlobalRouter each hold it
    // while changing them.
    std::mutex mutex;
    bool installed = false;
    bool filled = false;
    std::vector<ToolEntryPoints> entries;
};

InstalledEntryPoints& Installed()
{
    // A function-local static is built on first use, thread-safely, so this works even when called
    // during static initialisation.
    static InstalledEntryPoints installed;
    return installed;
}

// The process-wide registry; `filled` turns true once the fill ran (until ForgetGlobalRouter).
struct GlobalRouter {
    std::mutex fill_mutex;
    std::atomic<bool> filled{false};
    ToolRouter router;
};

GlobalRouter& Global()
{
    static GlobalRouter global;
    return global;
}

// The caller holds fill_mutex, and installed.mutex is taken second. ForgetGlobalRouter locks in
// the same order, which rules out a deadlock between the two.
void FillLocked(ToolRouter& router)
{
    std::vector<ToolSpec> specs = BuildBuiltinSpecs();
    InstalledEntryPoints& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.mutex);
    for (const ToolEntryPoints& e : installed.entries) {
        const std::string key = ToolRouter::NormalizeName(e.name);
        for (ToolSpec& spec : specs) {
            if (ToolRouter::NormalizeName(spec.name) != key)
                continue;
            // Only the non-empty members of an entry replace those of the spec: an entry with just
            // a handler leaves the spec's own validator in place.
            if (e.validator)
                spec.validator = e.validator;
            if (e.handler)
                spec.dispatcher = e.handler;
            if (e.path_arguments)
                spec.path_arguments = e.path_arguments;
            if (e.reviewer)
                spec.reviewer = e.reviewer;
        }
    }
    for (ToolSpec& spec : specs)
        router.Register(std::move(spec));
    // Set only after all specs are registered. If something above throws, the entries are still
    // here for the next try, and registering a name again replaces its spec, so a half-filled
    // router gains no duplicates.
    installed.filled = true;
    installed.entries.clear();
}

}  // namespace

std::string ToolRouter::NormalizeName(const std::string& name)
{
    return vt_ascii::Lower(TrimAsciiView(name));
}

void ToolRouter::Register(ToolSpec spec)
{
    std::string key = NormalizeName(spec.name);
    if (key.empty())
        return;
    auto it = specs_.find(key);
    if (it == specs_.end()) {
        // The order list takes a copy of the key first, because the next line moves the key into
        // the map.
        order_.push_back(key);
        specs_.emplace(std::move(key), std::move(spec));
    } else {
        it->second = std::move(spec);
    }
}

const ToolSpec* ToolRouter::Find(const std::string& name) const
{
    // The pointer stays valid while other specs are added, since an unordered_map keeps its
    // elements in place on rehashing. Replacing the whole router ends its life.
    auto it = specs_.find(NormalizeName(name));
    return it == specs_.end() ? nullptr : &it->second;
}

std::vector<const ToolSpec*> ToolRouter::All() const
{
    std::vector<const ToolSpec*> out;
    out.reserve(order_.size());
    for (const std::string& key : order_)
        if (auto it = specs_.find(key); it != specs_.end())
            out.push_back(&it->second);
    return out;
}

void InstallToolEntryPoints(std::vector<ToolEntryPoints> entries)
{
    InstalledEntryPoints& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.mutex);
    // Checked before the flag below, so an install that comes too late gets this message even if
    // it is also the second one.
    if (installed.filled)
        throw std::logic_error("tool entry points installed after the tool table was built");
    if (installed.installed)
        throw std::logic_error("tool entry points installed twice");
    installed.installed = true;
    installed.entries = std::move(entries);
}

bool ToolEntryPointsInstalled()
{
    InstalledEntryPoints& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.mutex);
    return installed.installed;
}

const ToolRouter& GetGlobalRouter()
{
    GlobalRouter& global = Global();
    // Pairs with the release store below: a thread that reads true here also sees the completely
    // filled router.
    if (global.filled.load(std::memory_order_acquire))
        return global.router;
    std::lock_guard<std::mutex> lock(global.fill_mutex);
    // A throwing fill leaves the flag unset, so the next call tries again.
    if (!global.filled.load(std::memory_order_relaxed)) {
        // Threads that waited for the mutex find the flag set in the check above and skip the
        // fill.
        FillLocked(global.router);
        global.filled.store(true, std::memory_order_release);
    }
    return global.router;
}

void ForgetGlobalRouter()
{
    GlobalRouter& global = Global();
    std::lock_guard<std::mutex> fill(global.fill_mutex);
    global.filled.store(false, std::memory_order_release);
    global.router = ToolRouter();
    InstalledEntryPoints& installed = Installed();
    std::lock_guard<std::mutex> lock(installed.mutex);
    installed.installed = false;
    installed.filled = false;
    installed.entries.clear();
}

bool IsKnownToolName(const std::string& name)
{
    return GetGlobalRouter().Has(name);
}

bool UseRegisteredToolName(const ToolRouter& router, std::string& name)
{
    const ToolSpec* spec = router.Find(name);
    if (!spec)
        return false;
    // Takes the spelling of the spec, not the lower-case lookup key.
    name = spec->name;
    return true;
}

bool ValidateToolArgs(const ToolRouter& router, const std::string& name, const std::string& args,
                      std::string& error)
{
    const ToolSpec* spec = router.Find(name);
    if (!spec) {
        error = "unknown tool: " + name;
        return false;
    }
    // Runs before the validator, so a copied marker is refused for tools without a validator too.
    if (vt_toolcall_elision::ContainsArgElisionMarker(args)) {
        error = vt_toolcall_elision::CopiedElisionRejection(args, vt_toolcall_elision::kSpoolNotLookedFor);
        return false;
    }
    if (spec->validator)
        return spec->validator(args, error);
    return true;
}

bool ValidateToolArgs(const std::string& name, const std::string& args, std::string& error)
{
    return ValidateToolArgs(GetGlobalRouter(), name, args, error);
}
