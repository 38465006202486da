// The reminder store: loading and saving REMINDERS.json, ids, due texts and the claim protocol
// of the windows' reminder timers.
#include "tools/memory/reminder_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include "app/base/atomic_file.h"
#include "app/base/json_write.h"
#include "conversation/chat_folders.h"
#include "conversation/tool_staged_write.h"
#include "app/base/path_text.h"

namespace vt_reminders {

namespace {

constexpr const char* kFileName = "REMINDERS.json";

int64_t WallSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

std::string DocumentText(const std::vector<ReminderRecord>& records)
{
    std::string out = "{\n  \"version\": 1,\n  \"reminders\": [";
    for (size_t i = 0; i < records.size(); ++i) {
        const ReminderRecord& r = records[i];
        out += i == 0 ? "\n    {\n      \"id\": " : ",\n    {\n      \"id\": ";
        vt_json::AppendString(out, r.id);
        out += ",\n      \"due_epoch\": " + std::to_string(r.due_epoch) + ",\n      \"due_local\": ";
        vt_json::AppendString(out, r.due_local);
        out += ",\n      \"message\": ";
        vt_json::AppendString(out, r.message);
        out += "\n    }";
    }
    out += records.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// The records of a parsed file; throws on anything it cannot read.
std::vector<ReminderRecord> RecordsOf(const Poco::JSON::Object& root, std::string& error)
{
    std::vector<ReminderRecord> records;
    if (!root.has("reminders")) {
        error = "REMINDERS.json is missing its reminders array.";
        return records;
    }
    const Poco::JSON::Array::Ptr list = root.getArray("reminders");
    if (!list) {
        error = "REMINDERS.json has an invalid reminders array.";
        return records;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const Poco::JSON::Object::Ptr item = list->getObject(static_cast<unsigned>(i));
        if (!item)
            continue;
        ReminderRecord r;
        r.id = item->get("id").convert<std::string>();
        r.message = item->get("message").convert<std::string>();
        r.due_epoch = item->get("due_epoch").convert<Poco::Int64>();
        if (item->has("due_local"))
            r.due_local = item->get("due_local").convert<std::string>();
        if (r.due_local.empty())
            r.due_local = detail::FormatLocal(r.due_epoch);
        if (!r.id.empty() && r.due_epoch >= 1 && !r.message.empty())
            records.push_back(std::move(r));
    }
    return records;
}

}  // namespace

ReminderStore::ReminderStore(std::string path, std::function<int64_t()> clock)
    : path_(std::move(path)), clock_(std::move(clock))
{
}

int64_t ReminderStore::Now() const
{
    return clock_ ? clock_() : WallSeconds();
}

bool ReminderStore::EnsureLoadedLocked()
{
    if (loaded_)
        return load_error_.empty();
    loaded_ = true;
    records_.clear();
    load_error_.clear();
    seen_ = StampOf(path_);
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return true;
    std::string text;
    if (const int error = vt::ReadWholeFile(path_, text)) {
        // The system's reason: no rights, or something other than a file under the name.
        loaded_ = false;
        load_error_ = std::string("Could not read REMINDERS.json (") + std::strerror(error) + "). Try again in a moment.";
        return false;
    }
    if (text.empty())
        return true;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        const Poco::JSON::Object::Ptr root = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!root)
            throw Poco::JSON::JSONException("the root is not an object");
        records_ = RecordsOf(*root, load_error_);
    } catch (const Poco::Exception& e) {
        load_error_ = "Could not parse REMINDERS.json: " + e.displayText();
    } catch (const std::exception& e) {
        load_error_ = std::string("Could not parse REMINDERS.json: ") + e.what();
    } catch (...) {
        load_error_ = "Could not parse REMINDERS.json.";
    }
    if (!load_error_.empty())
        records_.clear();
    return load_error_.empty();
}

ReminderStore::FileStamp ReminderStore::StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        FileStamp none;
        none.known = errno == ENOENT;
        return none;
    }
    return {true,
            true,
            static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

bool ReminderStore::SaveLocked()
{
    changed_elsewhere_ = false;
    if (!load_error_.empty())
        return false;
    // An edit by hand (or any other program) since the file was read would be lost under the
    // records kept here: read it again instead, at the next operation.
    const FileStamp now = StampOf(path_);
    if (now.known && seen_.known && now != seen_) {
        changed_elsewhere_ = true;
        loaded_ = false;
        return false;
    }
    if (!detail::WriteWholeFileAtomic(path_, DocumentText(records_)))
        return false;
    seen_ = StampOf(path_);
    return true;
}

std::string ReminderStore::SaveFailureText(std::string text) const
{
    if (changed_elsewhere_) {
        if (!text.ends_with('.'))
            text += '.';
        text += " REMINDERS.json was changed by another program after Vantorell read it, so it was not written over; "
                "the next try works on the file as it is now.";
    }
    return text;
}

ReminderToolResult ReminderStore::LoadErrorResultLocked() const
{
    ReminderToolResult result;
    result.chips = {"error"};
    result.error = load_error_ + " The file was left unchanged: " + path_;
    return result;
}

std::string ReminderStore::MakeIdLocked()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    while (true) {
        const std::string id = "rem_" + std::to_string(ms) + "_" + std::to_string(++next_id_counter_);
        if (std::none_of(records_.begin(), records_.end(), [&](const ReminderRecord& r) { return r.id == id; }))
            return id;
    }
}

std::vector<ReminderRecord>::iterator ReminderStore::FindLocked(const std::string& id)
{
    return std::find_if(records_.begin(), records_.end(), [&](const ReminderRecord& r) { return r.id == id; });
}

ReminderStore::LockedLookup ReminderStore::LockAndFind(const std::string& id)
{
    LockedLookup lookup{std::unique_lock(mutex_)};
    lookup.loaded = EnsureLoadedLocked();
    if (lookup.loaded)
        lookup.found = FindLocked(id);
    return lookup;
}

std::vector<ReminderRecord> ReminderStore::ClaimDue(int64_t now)
{
    if (now < 1)
        now = Now();
    std::lock_guard lock(mutex_);
    if (!EnsureLoadedLocked() || in_flight_)
        return {};
    const ReminderRecord* next = nullptr;
    for (const ReminderRecord& r : records_) {
        if (r.due_epoch <= now && (!next || detail::DueBefore(r, *next)) && !shown_ids_.contains(r.id))
            next = &r;
    }
    if (!next)
        return {};
    shown_ids_.insert(next->id);
    in_flight_ = true;
    return {*next};
}

ReminderStore::LockedLookup ReminderStore::LockAndFindDelivered(const std::string& id)
{
    LockedLookup lookup = LockAndFind(id);
    if (lookup.loaded && lookup.found == records_.end())
        shown_ids_.erase(id);
    return lookup;
}

bool ReminderStore::SaveDeliveredLocked(const std::string& id, const std::function<void()>& undo)
{
    shown_ids_.erase(id);
    if (SaveLocked())
        return true;
    undo();
    shown_ids_.insert(id);
    return false;
}

bool ReminderStore::Snooze(const std::string& id, int64_t seconds)
{
    if (seconds <= 0)
        return false;
    const LockedLookup lookup = LockAndFindDelivered(id);
    if (!lookup.loaded || lookup.found == records_.end())
        return false;
    const auto it = lookup.found;
    const int64_t old_due = it->due_epoch;
    std::string old_local = it->due_local;
    it->due_epoch = Now() + seconds;
    it->due_local = detail::FormatLocal(it->due_epoch);
    return SaveDeliveredLocked(id, [&] {
        it->due_epoch = old_due;
        it->due_local = std::move(old_local);
    });
}

bool ReminderStore::Complete(const std::string& id)
{
    const LockedLookup lookup = LockAndFindDelivered(id);
    if (!lookup.loaded)
        return false;
    if (lookup.found == records_.end())
        return true;
    ReminderRecord copy = std::move(*lookup.found);
    records_.erase(lookup.found);
    return SaveDeliveredLocked(id, [&] { records_.push_back(std::move(copy)); });
}

void ReminderStore::ReleaseClaim()
{
    std::lock_guard lock(mutex_);
    in_flight_ = false;
}

ReminderStore& GetReminderStore()
{
    // One store per reminders file, kept for the life of the process (callers hold references):
    // the program has one file; a test with a home of its own gets that home's store.
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, std::unique_ptr<ReminderStore>>;
    const std::string path = detail::StoragePathUtf8();
    std::lock_guard lock(mutex);
    std::unique_ptr<ReminderStore>& store = (*stores)[path];
    if (!store)
        store = std::make_unique<ReminderStore>(path);
    return *store;
}

namespace detail {

bool DueBefore(const ReminderRecord& a, const ReminderRecord& b)
{
    return a.due_epoch != b.due_epoch ? a.due_epoch < b.due_epoch : a.id < b.id;
}

wxString StoragePathWx()
{
    return wxString::FromUTF8(StoragePathUtf8());
}

std::string StoragePathUtf8()
{
    return vt_path::Join(VantorellUserRootDir(), kFileName);
}

bool ReadWholeFile(const std::string& path, std::string& out)
{
    return vt::ReadWholeFile(path, out) == 0;
}

bool EnsureParentDirectory(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        return false;
    std::error_code ec;
    if (std::filesystem::exists(folder, ec))
        return true;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

bool WriteWholeFileAtomic(const std::string& path, const std::string& text)
{
    return EnsureParentDirectory(path) && tool_staged_write::AtomicReplaceFile(path, text, true);
}

std::string FormatLocal(int64_t epoch)
{
    static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                            "Saturday"};
    static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm local {};
    if (!::localtime_r(&t, &local) || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return std::to_string(epoch);
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[96];
    std::snprintf(text, sizeof text, "%s, %s %02d, %d at %02d:%02d %s", kDays[local.tm_wday], kMonths[local.tm_mon],
                  local.tm_mday, local.tm_year + 1900, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

}  // namespace detail

}  // namespace vt_reminders
