// In-app reminders: one process-wide store kept in "REMINDERS.json" in the user root folder,
// the bodies of the reminder tools, and the timer's claim-and-deliver protocol:
//   ClaimDue(0) -> show the reminder -> Snooze(id, 600) or Complete(id) -> ReleaseClaim().
// A false Snooze or Complete means the file was not changed (the reminder may come back after a
// restart). Every public operation holds the store's mutex for its whole body.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <wx/string.h>

#include "app/base/kept_json.h"

namespace vt_reminders {

struct ReminderRecord {
    // "rem_" + creation time in milliseconds + "_" + a sequence number of this run.
    std::string id;
    int64_t due_epoch = 0;
    // The due time as shown to people, in local time.
    std::string due_local;
    std::string message;
};

// What the reminder tool bodies answer; the tool framework copies it into the tool result.
struct ReminderToolResult {
    std::vector<std::string> chips;
    std::string body;
    // Non-empty when the call failed.
    std::string error;
    std::string body_language;
};

class ReminderStore {
public:
    // The store of the file at `path`; `clock` answers the current time in seconds since the
    // epoch (the wall clock when empty).
    explicit ReminderStore(std::string path, std::function<int64_t()> clock = {});

    // The next due reminder not yet shown in this run (earliest first, ties to the smaller id),
    // or nothing while another claim is in flight or the store is unusable. `now` below 1 means
    // the current time.
    std::vector<ReminderRecord> ClaimDue(int64_t now);
    // Moves the reminder to now + `seconds` and saves; on a failed save it stays as it was and is
    // not shown again in this run.
    bool Snooze(const std::string& id, int64_t seconds);
    // Removes a delivered reminder and saves; an id no longer stored is a quiet success.
    bool Complete(const std::string& id);
    void ReleaseClaim();
    // Why the last save wrote nothing when it was refused rather than failed (the file was
    // changed by another program, or written by a newer version); empty otherwise.
    std::string RefusalText();

    // The reminder_create, reminder_list and reminder_cancel tool bodies.
    ReminderToolResult CreateFromArgs(const std::string& args);
    ReminderToolResult ListPending();
    ReminderToolResult Cancel(const std::string& args);

private:
    bool EnsureLoadedLocked();
    // Saves the records; false leaves the file as it was. A file that another program changed
    // since it was read or last saved is never written over: the save is refused and the next
    // operation reads the file again (SaveFailureText then says so).
    bool SaveLocked();
    // `text` for a failed save, and why when the file was changed by another program or was
    // written by a newer version of it.
    std::string SaveFailureText(std::string text) const;
    std::string RefusalLocked() const;
    // The file's text for the records, with what the file held that this program does not read
    // (unknown members, entries that are not reminders) where it stood.
    std::string DocumentText() const;
    ReminderToolResult LoadErrorResultLocked() const;
    std::string MakeIdLocked();
    // The stored reminder with exactly this id, or the end of `records_`.
    std::vector<ReminderRecord>::iterator FindLocked(const std::string& id);
    // The store locked and loaded, and the reminder with `id` looked up in it; `loaded` false
    // (nothing looked up) when the file could not be read.
    struct LockedLookup {
        std::unique_lock<std::mutex> lock;
        bool loaded = false;
        std::vector<ReminderRecord>::iterator found{};
    };
    LockedLookup LockAndFind(const std::string& id);
    // As LockAndFind, for a reminder whose notice was shown: one no longer stored is no longer
    // counted as shown either.
    LockedLookup LockAndFindDelivered(const std::string& id);
    // Saves a change to a shown reminder, which may then be shown again; on a failed save runs
    // `undo` and keeps it counted as shown.
    bool SaveDeliveredLocked(const std::string& id, const std::function<void()>& undo);
    int64_t Now() const;

    // What the file was when last read or saved: whether it existed, and its device, inode, size
    // and change time; not `known` when that could not be told (its folder gone, say).
    struct FileStamp {
        bool known = false;
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t changed_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::string& path);

    std::mutex mutex_;
    bool loaded_ = false;
    FileStamp seen_;
    bool changed_elsewhere_ = false;
    // What the file held as read that the records do not: its top object, each reminder's object
    // by id, the entries that are not reminders (with the id of the reminder each followed),
    // its dress and whether a newer version of the program wrote it.
    Poco::JSON::Object::Ptr found_top_;
    std::map<std::string, Poco::JSON::Object::Ptr> found_records_;
    std::vector<vt_kept_json::KeptEntry> kept_entries_;
    vt_kept_json::Dress dress_;
    bool newer_version_ = false;
    bool newer_refused_ = false;
    // The text as read or last saved; a save that would write it again writes nothing.
    std::string saved_document_;
    bool in_flight_ = false;
    std::string load_error_;
    std::vector<ReminderRecord> records_;
    std::unordered_set<std::string> shown_ids_;
    uint64_t next_id_counter_ = 0;
    const std::string path_;
    const std::function<int64_t()> clock_;
};

// The store of detail::StoragePathUtf8() (the one reminders file of the process), built on first
// use and kept while the process runs.
ReminderStore& GetReminderStore();

namespace detail {

// The delivery and listing order: earlier due time first, ties by id in byte order.
bool DueBefore(const ReminderRecord& a, const ReminderRecord& b);
wxString StoragePathWx();
std::string StoragePathUtf8();
// The whole file in binary; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);
// Replaces the file crash-safely (staged sibling, flushed, renamed, folder flushed; the old
// permission bits kept), creating its folder first; false leaves the old file as it was.
bool WriteWholeFileAtomic(const std::string& path, const std::string& text);
// The folder of `path` exists or was made with its missing parents.
bool EnsureParentDirectory(const std::string& path);
// "Friday, August 07, 2026 at 09:30 AM" in local time, in English whatever the locale.
std::string FormatLocal(int64_t epoch);

// Schedule and message of reminder_create: split at the first line break, else at the first "|".
bool SplitCreateArgs(const std::string& args, std::string& schedule, std::string& message);
// "in <number> <unit>" or "at <local date and time>" -> due time; false with the error text.
bool ParseSchedule(const std::string& schedule, int64_t now, int64_t& due, std::string& error);
bool UnitSeconds(const std::string& word, double& seconds);
// "YYYY-MM-DD HH:MM" (or with "T", with ":SS") in local time -> epoch seconds; false for text
// that does not name an existing local time.
bool ParseAbsoluteLocal(const std::string& text, int64_t& epoch);
// `text` on one line with single spaces, cut to `max_bytes` with "..." when longer.
std::string OneLinePreview(const std::string& text, size_t max_bytes);

}  // namespace detail

}  // namespace vt_reminders
