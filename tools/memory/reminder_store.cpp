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
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "app/base/atomic_file.h"
#include "app/base/kept_json.h"
#include "conversation/conversation_file_json.h"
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

// The version this code writes. A file that carries a newer one is still read, but SaveLocked
// refuses to change it.
constexpr int kFileVersion = 1;
constexpr std::string_view kTopMembers[] = {"version", "reminders"};
constexpr std::string_view kRecordMembers[] = {"id", "due_epoch", "due_local", "message"};

// Each member of `object` in its order, at `indent`, "," between them; `write` gives a value
// of its own for a member (true) or leaves it to be written as it is.
template <typename WriteValue>
void AppendMembers(std::string& out, const Poco::JSON::Object& object, int indent, const WriteValue& write)
{
    bool first = true;
    for (const std::string& key : object.getNames()) {
        if (!first)
            out += ',';
        first = false;
        conversation_json::AppendMemberKey(out, key, indent);
        if (!write(key))
            conversation_json::AppendPretty(out, object.get(key), indent);
    }
}

// An entry kept as found: an object's members in their order, anything else as it is.
void AppendKept(std::string& out, const Poco::Dynamic::Var& entry, int indent)
{
    const Poco::JSON::Object::Ptr object = vt_kept_json::ObjectOf(entry);
    // An empty object also goes this way, since the code below would spread its braces over two
    // lines.
    if (!object || object->size() == 0) {
        conversation_json::AppendPretty(out, entry, indent);
        return;
    }
    out += '{';
    AppendMembers(out, *object, indent + 2, [](const std::string&) { return false; });
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += '}';
}

// The record as the file holds it: the members this program reads, and the others the file had
// for it where they stood.
Poco::JSON::Object::Ptr RecordObject(const ReminderRecord& r, const Poco::JSON::Object::Ptr& found)
{
    // Without this option Poco orders the members by name instead of by the order they are set in.
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    object->set("id", r.id);
    object->set("due_epoch", static_cast<Poco::Int64>(r.due_epoch));
    object->set("due_local", r.due_local);
    object->set("message", r.message);
    return vt_kept_json::WithKept(object, found, kRecordMembers);
}

// The records of a parsed file; throws on an entry it cannot read. An entry that is no reminder
// (not an object, or one without an id, a due time or a message) goes to `kept` with the id of
// the reminder before it.
std::vector<ReminderRecord> RecordsOf(const Poco::JSON::Object& root, std::string& error,
                                      std::vector<vt_kept_json::KeptEntry>& kept)
{
    std::vector<ReminderRecord> records;
    // A missing array is an error rather than an empty list: SaveLocked then refuses to write, and
    // a file with some other content is not replaced.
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
        const Poco::Dynamic::Var entry = list->get(static_cast<unsigned>(i));
        ReminderRecord r;
        if (const Poco::JSON::Object::Ptr item = vt_kept_json::ObjectOf(entry)) {
            r.id = item->get("id").convert<std::string>();
            r.message = item->get("message").convert<std::string>();
            r.due_epoch = item->get("due_epoch").convert<Poco::Int64>();
            if (item->has("due_local"))
                r.due_local = item->get("due_local").convert<std::string>();
        }
        // An entry that is not an object leaves the id empty and so ends up here as well.
        if (r.id.empty() || r.due_epoch < 1 || r.message.empty()) {
            // The id is the anchor by which DocumentText puts the entry back. It is empty for
            // entries before the first reminder, and several in a row share one: for A, 5, 6, B
            // both numbers are kept with the id of A.
            kept.push_back({records.empty() ? std::string() : records.back().id, entry});
            continue;
        }
        if (r.due_local.empty())
            r.due_local = detail::FormatLocal(r.due_epoch);
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace

ReminderStore::ReminderStore(std::string path, std::function<int64_t()> clock)
    : path_(std::move(path)), clock_(std::move(clock))
{
}

// An empty clock function means the system's wall clock; passing one lets a caller set the time.
int64_t ReminderStore::Now() const
{
    return clock_ ? clock_() : WallSeconds();
}

// Reads the file on first use and again after SaveLocked has cleared `loaded_`; the caller must
// hold `mutex_`. True means `records_` can be used, which includes a missing or empty file.
bool ReminderStore::EnsureLoadedLocked()
{
    if (loaded_)
        return load_error_.empty();
    // Set before the work so that a parse error is remembered and answered at once on later calls.
    // A failed read sets it back to false, so that case is tried again.
    loaded_ = true;
    // A reload starts from nothing, so state of the earlier content cannot mix with the new one.
    records_.clear();
    load_error_.clear();
    found_top_ = nullptr;
    found_records_.clear();
    kept_entries_.clear();
    dress_ = {};
    newer_version_ = false;
    saved_document_.clear();
    // Taken before the read on purpose. If the file changes in between, the stamp is the older one
    // and SaveLocked notices the difference; a stamp taken afterwards would hide the change.
    seen_ = StampOf(path_);
    struct stat st {};
    // No file yet is the normal first start: an empty store and no error.
    if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return true;
    std::string text;
    if (const int error = vt::ReadWholeFile(path_, text)) {
        // The system's reason: no rights, or something other than a file under the name.
        loaded_ = false;
        load_error_ = std::string("Could not read REMINDERS.json (") + std::strerror(error) + "). Try again in a moment.";
        return false;
    }
    // What Undress returns is kept and handed to Dressed when the file is written again.
    dress_ = vt_kept_json::Undress(text);
    if (text.empty())
        return true;
    try {
        const Poco::JSON::Object::Ptr root = vt_kept_json::ObjectOf(vt_kept_json::ParseKeepingOrder(text));
        if (!root)
            throw Poco::JSON::JSONException("the root is not an object");
        records_ = RecordsOf(*root, load_error_, kept_entries_);
        found_top_ = root;
        newer_version_ = vt_kept_json::IsNewerVersion(*root, kFileVersion);
        const Poco::JSON::Array::Ptr list = root->getArray("reminders");
        // The objects are kept by id so that DocumentText can carry over members this program does
        // not know. With duplicate ids, try_emplace keeps the first.
        for (size_t i = 0; list && i < list->size(); ++i)
            if (const auto item = vt_kept_json::ObjectOf(list->get(static_cast<unsigned>(i))); item && item->has("id"))
                found_records_.try_emplace(item->get("id").toString(), item);
        // The text this store would write for what it has just read, not the file's own bytes. A
        // file laid out differently is therefore not rewritten until its content changes.
        saved_document_ = DocumentText();
    } catch (const Poco::Exception& e) {
        load_error_ = "Could not parse REMINDERS.json: " + e.displayText();
    } catch (const std::exception& e) {
        load_error_ = std::string("Could not parse REMINDERS.json: ") + e.what();
    } catch (...) {
        load_error_ = "Could not parse REMINDERS.json.";
    }
    // Records may already have been filled when a later step failed; they are dropped so that
    // nobody works with half a file.
    if (!load_error_.empty())
        records_.clear();
    return load_error_.empty();
}

ReminderStore::FileStamp ReminderStore::StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        FileStamp none;
        // Only "no such file" is a definite answer. After other errors the state is unknown, and
        // SaveLocked then skips its comparison.
        none.known = errno == ENOENT;
        return none;
    }
    // The inode shows a file that was replaced by a rename. The change time is used because,
    // unlike the modification time, programs cannot simply set it back.
    return {true,
            true,
            static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Writes the records only when the file is still the one that was read and its content would
// differ; the caller must hold `mutex_`. The order of the checks matters, and on false the two
// flags tell RefusalLocked why, where a reason of that kind exists.
bool ReminderStore::SaveLocked()
{
    // Cleared on each attempt so that a refusal text speaks of the latest save, not an earlier
    // one.
    changed_elsewhere_ = false;
    newer_refused_ = false;
    // A file that could not be read or parsed is left alone, as writing now would replace it with
    // an empty list.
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
    std::string document = DocumentText();
    // Nothing to change counts as success, and because this comes before the version check it does
    // so for a newer file too. A file that has gone missing is written again even when the text is
    // the same.
    if (document == saved_document_ && now.exists)
        return true;
    if (newer_version_) {
        newer_refused_ = true;
        return false;
    }
    // On failure the stamp and the saved text stay as they were, so the next attempt compares
    // against the old state and tries to write again.
    if (!detail::WriteWholeFileAtomic(path_, vt_kept_json::Dressed(document, dress_)))
        return false;
    // Without a new stamp, the store's own write would look like a change by another program and
    // the next save would be refused.
    seen_ = StampOf(path_);
    saved_document_ = std::move(document);
    return true;
}

std::string ReminderStore::DocumentText() const
{
    Poco::JSON::Object::Ptr top = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    top->set("version", kFileVersion);
    // The empty array only holds the member's place; the callback below writes the real elements
    // when it reaches this key.
    top->set("reminders", Poco::JSON::Array::Ptr(new Poco::JSON::Array));
    std::string out = "{";
    AppendMembers(out, *vt_kept_json::WithKept(top, found_top_, kTopMembers), 2, [&](const std::string& key) {
        if (key != "reminders")
            return false;
        out += '[';
        bool first = true;
        auto element = [&] {
            out += first ? "\n    " : ",\n    ";
            first = false;
        };
        // Interleave gets the ids in record order and matches them with the anchors stored in
        // `kept_entries_`, which brings unreadable entries back near their old neighbours.
        std::vector<std::string> ids;
        for (const ReminderRecord& r : records_)
            ids.push_back(r.id);
        vt_kept_json::Interleave(
            ids, kept_entries_,
            [&](size_t i) {
                element();
                // A reminder added since the load has no earlier object, so it is written with its
                // own members alone.
                const auto found = found_records_.find(records_[i].id);
                out += '{';
                AppendMembers(out, *RecordObject(records_[i], found == found_records_.end() ? nullptr : found->second),
                              6, [](const std::string&) { return false; });
                out += "\n    }";
            },
            [&](const Poco::Dynamic::Var& entry) {
                element();
                AppendKept(out, entry, 4);
            });
        // Without elements the result is "[]" on one line; otherwise the bracket goes on a line of
        // its own.
        out += first ? "]" : "\n  ]";
        return true;
    });
    out += "\n}\n";
    return out;
}

// Empty when the last save went through or failed for another reason, such as a write error. Reads
// the flags without locking, so the caller must hold `mutex_`; RefusalText is the form that locks.
std::string ReminderStore::RefusalLocked() const
{
    if (newer_refused_)
        return "REMINDERS.json was written by a newer version of Vantorell, so this version does not write over it; "
               "make the change in the newer version.";
    if (changed_elsewhere_)
        return "REMINDERS.json was changed by another program after Vantorell read it, so it was not written over; "
               "the next try works on the file as it is now.";
    return {};
}

std::string ReminderStore::RefusalText()
{
    std::lock_guard lock(mutex_);
    return RefusalLocked();
}

// Takes no lock either. The full stop is added only if missing, so "Not saved" becomes "Not saved.
// REMINDERS.json was ...".
std::string ReminderStore::SaveFailureText(std::string text) const
{
    if (const std::string refusal = RefusalLocked(); !refusal.empty()) {
        if (!text.ends_with('.'))
            text += '.';
        text += " " + refusal;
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
    // The counter lives in memory while ids from earlier runs come from the file, so each
    // candidate is checked against the records. The time is taken once; the rising counter makes
    // the next candidate differ.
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
    // The lock travels inside the returned value, so the mutex stays held, and `found` stays
    // valid, for as long as the caller keeps the lookup. `found` is set only when loading
    // succeeded, so `loaded` must be checked first.
    LockedLookup lookup{std::unique_lock(mutex_)};
    lookup.loaded = EnsureLoadedLocked();
    if (lookup.loaded)
        lookup.found = FindLocked(id);
    return lookup;
}

// Hands out at most one reminder, the earliest due that was not shown yet, and then nothing more
// until ReleaseClaim. This keeps several windows from showing the same reminder or two at once.
std::vector<ReminderRecord> ReminderStore::ClaimDue(int64_t now)
{
    // A time below 1 asks for the store's own clock.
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
    // The claim is held in memory and is not part of the document. A reminder that was shown but
    // neither snoozed nor completed is therefore due again after a restart.
    shown_ids_.insert(next->id);
    in_flight_ = true;
    return {*next};
}

ReminderStore::LockedLookup ReminderStore::LockAndFindDelivered(const std::string& id)
{
    LockedLookup lookup = LockAndFind(id);
    // A reminder that has left the file can no longer be answered, so its mark is removed as well.
    if (lookup.loaded && lookup.found == records_.end())
        shown_ids_.erase(id);
    return lookup;
}

bool ReminderStore::SaveDeliveredLocked(const std::string& id, const std::function<void()>& undo)
{
    // The mark goes with the change: a snoozed reminder must be claimable again at its new time.
    // If the save fails, `undo` restores the record and the mark returns, so the reminder does not
    // pop up again at once. SaveLocked leaves `records_` alone even when it asks for a reload, so
    // an iterator held by `undo` is still valid.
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
    // Counted from now, not from the old due time: a reminder due at 1000 and snoozed at 1300 for
    // 600 seconds comes back at 1900, not 1600.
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
    // A reminder that is already gone counts as completed, so a second call with the same id
    // succeeds without a save.
    if (lookup.found == records_.end())
        return true;
    ReminderRecord copy = std::move(*lookup.found);
    records_.erase(lookup.found);
    // After a failed save the record goes back at the end of the list. ClaimDue chooses by due
    // time and id, so the new position does not affect its choice.
    return SaveDeliveredLocked(id, [&] { records_.push_back(std::move(copy)); });
}

void ReminderStore::ReleaseClaim()
{
    std::lock_guard lock(mutex_);
    // Only the block on further claims is lifted. The id stays in `shown_ids_`, so the next
    // ClaimDue moves on to another reminder.
    in_flight_ = false;
}

ReminderStore& GetReminderStore()
{
    // One store per reminders file, kept for the life of the process (callers hold references):
    // the program has one file; a test with a home of its own gets that home's store.
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, std::unique_ptr<ReminderStore>>;
    const std::string path = detail::StoragePathUtf8();
    // Guards the map only; each store has its own mutex for its records.
    std::lock_guard lock(mutex);
    std::unique_ptr<ReminderStore>& store = (*stores)[path];
    if (!store)
        store = std::make_unique<ReminderStore>(path);
    return *store;
}

namespace detail {

bool DueBefore(const ReminderRecord& a, const ReminderRecord& b)
{
    // The id breaks ties, so reminders due in the same second are claimed in a fixed order.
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
    // The folder itself is checked instead of the result of create_directories, which is false
    // when the folder already exists, for instance because another process has just made it.
    return std::filesystem::is_directory(folder, ec);
}

bool WriteWholeFileAtomic(const std::string& path, const std::string& text)
{
    // The folder comes first, since on the first save it may not exist yet and the new file needs
    // a place.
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
    // The range checks protect the two name tables below; a time that cannot be converted is shown
    // as its plain number.
    if (!::localtime_r(&t, &local) || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return std::to_string(epoch);
    // Hours 0 and 12 both show as 12, so 00:05 becomes "12:05 AM" and 13:30 becomes "01:30 PM". A
    // full result looks like "Monday, March 04, 2024 at 01:30 PM".
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[96];
    std::snprintf(text, sizeof text, "%s, %s %02d, %d at %02d:%02d %s", kDays[local.tm_wday], kMonths[local.tm_mon],
                  local.tm_mday, local.tm_year + 1900, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

}  // namespace detail

}  // namespace vt_reminders
