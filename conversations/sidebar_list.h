// The conversation sidebar's list model, without any window: the scanned chats of the current
// view (normal or archived) grouped by project, each group split into date buckets, the
// collapsed groups, the live search filter, the selection with its anchor, and the keyboard
// walk over the visible rows. The sidebar panel draws `Items()` and feeds input back here.
// After a save the list is brought up to date row by row from what changed
// (sidebar_list_update.cpp) rather than grouped again from a whole scan.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversations/sidebar_keys.h"
#include "conversations/sidebar_scan.h"

namespace sidebar_list {

inline constexpr const char* kUnassignedKey = "__unassigned__";

// The group a chat is listed under, and the name its group shows when it is the group's newest.
std::string_view GroupKeyOf(const sidebar_scan::ConversationEntry& entry);
std::string GroupNameOf(const sidebar_scan::ConversationEntry& entry);

struct Item {
    enum class Kind { ProjectHeader, DateHeader, Row };
    Kind kind = Kind::Row;
    std::string groupKey;
    // Project header: the group's display name; date header: the bucket label; row: the title.
    std::string label;
    // Date header and row: the bucket id.
    std::string bucketId;
    // Project header: its chat count; whether it shows collapsed.
    int count = 0;
    bool collapsed = false;
    // Row: index into Entries().
    size_t entry = 0;
};

class SidebarList {
public:
    explicit SidebarList(std::vector<std::string> collapsedGroups);

    // Rebuilds the list from a scan. `currentPath` is the chat open in the window; `nowMs` the
    // time buckets and relative times are measured against.
    void Rebuild(std::vector<sidebar_scan::ConversationEntry> scanned, const std::string& currentPath,
                 int64_t nowMs);
    // Brings the list up to date with what a look at a few changed files found, and marks
    // `currentPath` as the open chat, in time that does not grow with the number of chats; the
    // list then reads as `Rebuild` from a whole scan would make it. False when only a rebuild
    // can tell (a chat leaves the view or starts a group, a group's name changes, a group opens
    // for the open chat, a new day, a search, another view): the list then needs `Rebuild`.
    bool ApplyChanges(const std::vector<sidebar_scan::ScanChange>& changes, const std::string& currentPath,
                      int64_t nowMs);
    // Applies a search query (lower-cased here, not trimmed); true when the list changed.
    void SetSearch(const std::string& query);
    const std::string& SearchKey() const { return searchKey_; }

    // The archive view; entering it needs archived chats. True when the mode changed.
    bool SetArchiveMode(bool archive);
    bool ArchiveMode() const { return archiveMode_; }
    size_t ArchivedCount() const { return archivedCount_; }

    const std::vector<Item>& Items() const { return items_; }
    // How Items() changed since the last call: `relaid` when they were all made again, else
    // the edits in the order they were made (rows that only trade places are not edits). An
    // edit removes `removed` items at `at` and puts `inserted` there: a row, or a date header
    // and its row.
    struct ItemEdit {
        size_t at = 0;
        size_t removed = 0;
        size_t inserted = 0;
    };
    struct ItemChanges {
        bool relaid = false;
        std::vector<ItemEdit> edits;
    };
    ItemChanges TakeItemChanges();
    // The listed chats, in no particular order (rows index them).
    const std::vector<sidebar_scan::ConversationEntry>& Entries() const { return entries_; }
    // The paths of the rows, top to bottom.
    const std::vector<std::string>& VisiblePaths() const;
    // What the list shows in place of rows: "No conversations match." for a search that finds
    // nothing; empty otherwise.
    std::string EmptyMessage() const;
    const sidebar_scan::ConversationEntry* EntryFor(const std::string& path) const;
    // The index in Items() of the row of `path`; -1 when no row shows it.
    long RowIndexOf(const std::string& path) const;
    const std::string& CurrentPath() const { return currentPath_; }

    // Collapsing: a click on a project header; returns the collapsed group ids, sorted.
    bool IsGroupCollapsed(const std::string& groupKey) const;
    std::vector<std::string> ToggleGroup(const std::string& groupKey);
    std::vector<std::string> CollapsedGroups() const { return {collapsed_.begin(), collapsed_.end()}; }

    // Selection.
    const std::set<std::string>& Selected() const { return selected_; }
    bool IsSelected(const std::string& path) const { return selected_.count(path) != 0; }
    const std::string& Anchor() const { return anchor_; }
    void SelectOnly(const std::string& path);
    void Toggle(const std::string& path);
    // Selects the visible rows between the anchor and `path`; false (nothing changed) when
    // either is not visible.
    bool SelectRangeTo(const std::string& path);
    void ClearSelection();
    // The path a keyboard step lands on (step 0: the selected row, else the open chat's row,
    // else the first); empty when no row is visible.
    std::string NavigateTarget(int step) const;
    // The paths a context menu on `path` acts on.
    std::vector<std::string> MenuPaths(const std::string& path) const;

private:
    void Layout();
    // One change of ApplyChanges; false when it needs a rebuild.
    bool ApplyChange(const sidebar_scan::ScanChange& change, sidebar_keys::DateBucketer& bucketer);
    // The first item in [begin, end) of one group that does not come before a row of `entry`
    // in `bucket`.
    size_t RowPosition(size_t begin, size_t end, int bucket, const sidebar_scan::ConversationEntry& entry) const;
    // The end of the items of group `group` (an index into headers_).
    size_t GroupEnd(size_t group) const;
    // Adds the row of entries_[index] to its group, with its date header when it is the first.
    void InsertRow(size_t group, size_t index, int bucket);
    // Removes the row at `at`, with its date header when it was the last under it.
    void EraseRow(size_t group, size_t at);
    void ShiftHeaders(size_t group, long by);
    void NoteEdit(const ItemEdit& edit);

    std::vector<sidebar_scan::ConversationEntry> entries_;
    // entries_' indices newest first (ties by path): the order rows and groups are built in.
    std::vector<size_t> order_;
    std::unordered_map<std::string_view, size_t> byPath_;  // views of entries_' paths
    // Search keys of entries_' titles, made when a search first needs them after a rebuild.
    std::vector<std::string> titleKeys_;
    std::vector<Item> items_;
    // The item indices of the project headers, and whether another shown group has the same
    // sorting name (such groups are ordered by their newest chat).
    std::vector<size_t> headers_;
    std::vector<bool> headerTied_;
    ItemChanges itemChanges_{true, {}};
    // Made from items_ when first asked for after they changed.
    mutable std::vector<std::string> visiblePaths_;
    mutable bool visibleKnown_ = false;
    // No rebuild since the view changed (or ever): changes cannot be applied.
    bool stale_ = true;
    std::set<std::string> collapsed_;
    std::set<std::string> autoExpanded_;
    std::set<std::string> selected_;
    std::string anchor_;
    std::string currentPath_;
    std::string searchKey_;
    bool archiveMode_ = false;
    size_t archivedCount_ = 0;
    int64_t nowMs_ = 0;
};

}  // namespace sidebar_list
