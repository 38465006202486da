/*
 * Turns scanned chats into the flat run of project headers, date headers and rows that the sidebar
 * shows. A rebuild keeps the chats of the current view and brings the selection and open chat in
 * line with them; the layout pass then groups, sorts, filters and flattens. A search or a group
 * click repeats just that pass over the chats already held, while switching the view leaves the
 * items as they are until the next rebuild. The selection is held by path, so it survives a new
 * layout, whereas rows point at their chats by index.
 */
#include "conversations/sidebar_list.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string_view>
#include <utility>

#include "conversations/sidebar_keys.h"

namespace sidebar_list {

std::string_view GroupKeyOf(const sidebar_scan::ConversationEntry& entry)
{
    // The view points into `entry` or at the constant, so it must not outlive the entry.
    return entry.projectId.empty() ? std::string_view(kUnassignedKey) : std::string_view(entry.projectId);
}

std::string GroupNameOf(const sidebar_scan::ConversationEntry& entry)
{
    return entry.projectId.empty() ? "Unassigned" : entry.projectName.empty() ? "(unnamed project)" : entry.projectName;
}

SidebarList::SidebarList(std::vector<std::string> collapsedGroups)
{
    for (std::string& id : collapsedGroups)
        if (!id.empty())
            collapsed_.insert(std::move(id));
}

void SidebarList::Rebuild(std::vector<sidebar_scan::ConversationEntry> scanned, const std::string& currentPath,
                          int64_t nowMs)
{
    nowMs_ = nowMs;
    // Counted over the whole scan, before the chats of the other view are left out below.
    archivedCount_ = static_cast<size_t>(
        std::count_if(scanned.begin(), scanned.end(), [](const auto& e) { return e.archived; }));
    // With the last archived chat gone the archive view would be empty, so the list falls back to
    // the normal one before filtering.
    if (archiveMode_ && archivedCount_ == 0)
        archiveMode_ = false;
    entries_.clear();
    // Room for the chats that come while the window is open, so adding one keeps byPath_'s views.
    entries_.reserve(scanned.size() + 64);
    for (auto& entry : scanned)
        if (entry.archived == archiveMode_)
            entries_.push_back(std::move(entry));
    order_.resize(entries_.size());
    // The scan's own order is taken over as newest first; nothing here sorts the chats by time.
    std::iota(order_.begin(), order_.end(), size_t{0});
    stale_ = false;
    byPath_.clear();
    byPath_.reserve(entries_.size());
    titleKeys_.clear();
    // Runs once `entries_` is complete, because the keys are views of its strings and a
    // reallocation could leave them dangling. If a path came twice, the first entry would be the
    // one found.
    for (size_t i = 0; i < entries_.size(); ++i)
        byPath_.emplace(entries_[i].path, i);

    const bool pathChanged = currentPath != currentPath_;
    if (pathChanged) {
        // A selection of one row follows the window to the chat it opens (none for a new chat),
        // so one row looks selected; a selection of several rows is the user's and stays.
        if (selected_.size() <= 1) {
            selected_.clear();
            if (!currentPath.empty())
                selected_ = {currentPath};
            anchor_ = currentPath;
        }
        // Opens the group of the newly opened chat for display while `collapsed_` keeps it, so the
        // collapsed ids handed out by CollapsedGroups do not change. It lasts until another chat
        // is opened or the group is toggled.
        autoExpanded_.clear();
        const auto found = byPath_.find(currentPath);
        if (found != byPath_.end()) {
            const std::string& id = entries_[found->second].projectId;
            const std::string key = id.empty() ? kUnassignedKey : id;
            if (collapsed_.count(key))
                autoExpanded_.insert(key);
        }
        currentPath_ = currentPath;
    }
    // Needs the new `byPath_`. It also drops an open chat selected above that this view does not
    // list; the anchor may stay on a missing path, and SelectRangeTo then refuses.
    std::erase_if(selected_, [this](const std::string& path) { return !byPath_.count(path); });
    Layout();
}

void SidebarList::SetSearch(const std::string& query)
{
    std::string key = sidebar_keys::SearchKeyFromUtf8(query);
    // Folded keys are compared, so going from "abc" to "ABC" costs no new layout.
    if (key == searchKey_)
        return;
    searchKey_ = std::move(key);
    Layout();
}

bool SidebarList::SetArchiveMode(bool archive)
{
    const bool target = archive && archivedCount_ > 0;
    if (target == archiveMode_)
        return false;
    archiveMode_ = target;
    // `entries_` holds the chats of one view, so the other cannot be laid out from it: the caller
    // has to follow up with Rebuild.
    stale_ = true;
    selected_.clear();
    anchor_.clear();
    searchKey_.clear();
    return true;
}

const sidebar_scan::ConversationEntry* SidebarList::EntryFor(const std::string& path) const
{
    const auto found = byPath_.find(path);
    // The pointer is good until `entries_` next changes.
    return found == byPath_.end() ? nullptr : &entries_[found->second];
}

bool SidebarList::IsGroupCollapsed(const std::string& groupKey) const
{
    // A search shows its hits in collapsed groups too, without touching the stored state.
    if (!searchKey_.empty() || autoExpanded_.count(groupKey))
        return false;
    return collapsed_.count(groupKey) != 0;
}

std::vector<std::string> SidebarList::ToggleGroup(const std::string& groupKey)
{
    if (groupKey.empty())
        return CollapsedGroups();
    if (IsGroupCollapsed(groupKey)) {
        collapsed_.erase(groupKey);
    } else {
        // For a group opened automatically the insert changes nothing and the erase closes it.
        // During a search each group counts as open, so a click stores it as collapsed, which
        // shows once the search is cleared.
        collapsed_.insert(groupKey);
        autoExpanded_.erase(groupKey);
    }
    Layout();
    return CollapsedGroups();
}

// Makes the items anew in four steps: group the chats in `order_`, sort the groups, put each
// group's matching chats into buckets, then write out headers and rows. It reads the collapsed
// sets, search key and `nowMs_`, so these must be set before the call.
void SidebarList::Layout()
{
    struct Group {
        std::string key, name, sortKey;
        std::vector<size_t> entries;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, size_t> groupIndex;  // views of entries_' ids
    for (const size_t i : order_) {
        const auto& entry = entries_[i];
        const std::string_view key = GroupKeyOf(entry);
        // For a known key emplace changes nothing and returns the existing slot, so `at` holds the
        // group's index either way.
        auto [at, added] = groupIndex.emplace(key, groups.size());
        if (added) {
            // Entries come newest first: the newest chat names its group.
            Group group;
            group.key = std::string(key);
            group.name = GroupNameOf(entry);
            group.sortKey = sidebar_keys::SearchKeyFromUtf8(group.name);
            groups.push_back(std::move(group));
        }
        groups[at->second].entries.push_back(i);
    }
    // Unassigned goes last whatever its name. The stable sort leaves groups of equal name in order
    // of first appearance, that is by their newest chat.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        const bool aLast = a.key == kUnassignedKey, bLast = b.key == kUnassignedKey;
        if (aLast != bLast)
            return bLast;
        return a.sortKey < b.sortKey;
    });

    items_.clear();
    itemChanges_ = {true, {}};
    headers_.clear();
    headerTied_.clear();
    visibleKnown_ = false;
    const bool searching = !searchKey_.empty();
    // Keys are indexed like `entries_`, so a differing size means they have not been made for
    // these entries yet.
    if (searching && titleKeys_.size() != entries_.size()) {
        titleKeys_.clear();
        titleKeys_.reserve(entries_.size());
        for (const auto& entry : entries_)
            titleKeys_.push_back(sidebar_keys::SearchKeyFromUtf8(entry.title));
    }
    const auto matches = [&](size_t index) {
        return !searching || titleKeys_[index].find(searchKey_) != std::string::npos;
    };
    sidebar_keys::DateBucketer bucketer(nowMs_);
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        const bool collapsed = IsGroupCollapsed(group.key);
        std::vector<size_t> buckets[sidebar_keys::kDateBucketCount];
        int matched = 0;
        for (size_t index : group.entries) {
            if (!matches(index))
                continue;
            // Counted before the collapsed check, so a collapsed header still shows how many chats
            // it holds or matches.
            ++matched;
            const auto& entry = entries_[index];
            const char* bucket = bucketer.BucketFor(entry.updatedAtMs, entry.pinned, entry.timeKnown);
            for (int b = 0; b < sidebar_keys::kDateBucketCount; ++b)
                if (std::string_view(bucket) == sidebar_keys::DateBucketOrder()[b])
                    buckets[b].push_back(index);
        }
        if (searching && matched == 0)
            continue;
        Item header;
        header.kind = Item::Kind::ProjectHeader;
        header.groupKey = group.key;
        header.label = group.name;
        header.count = matched;
        header.collapsed = collapsed;
        headers_.push_back(items_.size());
        // Sorting puts projects of equal name side by side, so looking at the two neighbours is
        // enough.
        headerTied_.push_back((g > 0 && groups[g - 1].sortKey == group.sortKey) ||
                              (g + 1 < groups.size() && groups[g + 1].sortKey == group.sortKey));
        items_.push_back(std::move(header));
        if (collapsed)
            continue;
        for (int b = 0; b < sidebar_keys::kDateBucketCount; ++b) {
            if (buckets[b].empty())
                continue;
            Item dateHeader;
            dateHeader.kind = Item::Kind::DateHeader;
            dateHeader.groupKey = group.key;
            dateHeader.bucketId = sidebar_keys::DateBucketOrder()[b];
            dateHeader.label = sidebar_keys::DateBucketLabel(dateHeader.bucketId);
            items_.push_back(dateHeader);
            for (size_t index : buckets[b]) {
                Item row;
                row.kind = Item::Kind::Row;
                row.groupKey = group.key;
                row.bucketId = dateHeader.bucketId;
                row.label = entries_[index].title;
                row.entry = index;
                items_.push_back(std::move(row));
            }
        }
    }
}

SidebarList::ItemChanges SidebarList::TakeItemChanges()
{
    // Leaves an empty record behind, so the next call reports just what happens after this one.
    return std::exchange(itemChanges_, ItemChanges{});
}

const std::vector<std::string>& SidebarList::VisiblePaths() const
{
    // Built on demand: Layout merely clears the flag, and repeated calls reuse the list.
    if (!visibleKnown_) {
        visiblePaths_.clear();
        for (const Item& item : items_)
            if (item.kind == Item::Kind::Row)
                visiblePaths_.push_back(entries_[item.entry].path);
        visibleKnown_ = true;
    }
    return visiblePaths_;
}

std::string SidebarList::EmptyMessage() const
{
    return !searchKey_.empty() && items_.empty() ? "No conversations match." : "";
}

void SidebarList::SelectOnly(const std::string& path)
{
    selected_ = {path};
    anchor_ = path;
}

void SidebarList::Toggle(const std::string& path)
{
    // erase returns 0 when the path was not selected, and then it is added. The anchor moves to
    // the path even when this deselects it.
    if (!selected_.erase(path))
        selected_.insert(path);
    anchor_ = path;
}

bool SidebarList::SelectRangeTo(const std::string& path)
{
    const auto& visible = VisiblePaths();
    const auto from = std::find(visible.begin(), visible.end(), anchor_);
    const auto to = std::find(visible.begin(), visible.end(), path);
    if (from == visible.end() || to == visible.end())
        return false;
    selected_.clear();
    // Works in both directions: with the anchor on row 5 and `path` on row 2, rows 2 to 5 are
    // selected. The anchor stays, so a further call spans from the same row.
    selected_.insert(std::min(from, to), std::max(from, to) + 1);
    return true;
}

void SidebarList::ClearSelection()
{
    selected_.clear();
    anchor_.clear();
}

std::string SidebarList::NavigateTarget(int step) const
{
    // Walks the items themselves: a key after a save needs no list of every visible path.
    const auto isRow = [this](long i) { return items_[static_cast<size_t>(i)].kind == Item::Kind::Row; };
    const long count = static_cast<long>(items_.size());
    // Signed indices let the backward scan end at -1 when there is no row.
    long first = 0, last = count - 1;
    while (first < count && !isRow(first))
        ++first;
    while (last >= 0 && !isRow(last))
        --last;
    if (first >= count)
        return {};
    // The selected row highest in the list, else the open chat's row.
    long current = -1;
    for (const std::string& path : selected_) {
        const long at = RowIndexOf(path);
        if (at >= 0 && (current < 0 || at < current))
            current = at;
    }
    if (current < 0)
        current = RowIndexOf(currentPath_);
    long target;
    if (step == 0) {
        target = current < 0 ? first : current;
    } else if (current < 0) {
        target = step < 0 ? last : first;
    } else {
        target = current;
        // `first` and `last` are rows and the walk stops on them, so the inner loop meets a row
        // before it can leave the list. A step of 3 from the last row but one ends on the last.
        for (long left = std::abs(static_cast<long>(step)); left > 0 && target != (step < 0 ? first : last); --left) {
            do
                target += step < 0 ? -1 : 1;
            while (!isRow(target));
        }
    }
    return entries_[items_[static_cast<size_t>(target)].entry].path;
}

std::vector<std::string> SidebarList::MenuPaths(const std::string& path) const
{
    // An empty path stands for the whole selection, which may be empty. A path outside a multiple
    // selection is acted on alone, and the selection stays as it is.
    if (path.empty() || (selected_.count(path) && selected_.size() > 1))
        return {selected_.begin(), selected_.end()};
    return {path};
}

}  // namespace sidebar_list
