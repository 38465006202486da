// Bringing the list up to date after a few chats changed, without grouping every chat again: a
// changed chat's row moves within its group, a new chat's row joins its group. Whatever would
// change more than those rows and their group's count (a group's name or place, a chat leaving
// the view, a new day, a search) is left to a whole rebuild, so the list always reads as one.
#include <algorithm>

#include "conversations/sidebar_list.h"

namespace sidebar_list {
namespace {

using sidebar_scan::ConversationEntry;

// Whether `a` is listed before `b`: newest first, ties by path.
bool ListedBefore(const ConversationEntry& a, const ConversationEntry& b)
{
    return a.updatedAtMs != b.updatedAtMs ? a.updatedAtMs > b.updatedAtMs : a.path < b.path;
}

int BucketIndex(std::string_view id)
{
    for (int b = 0; b < sidebar_keys::kDateBucketCount; ++b)
        if (id == sidebar_keys::DateBucketOrder()[b])
            return b;
    return sidebar_keys::kDateBucketCount - 1;
}

}  // namespace

bool SidebarList::ApplyChanges(const std::vector<sidebar_scan::ScanChange>& changes, const std::string& currentPath,
                               int64_t nowMs)
{
    sidebar_keys::DateBucketer bucketer(nowMs);
    if (stale_ || !searchKey_.empty() ||
        bucketer.TodayMidnightMs() != sidebar_keys::DateBucketer(nowMs_).TodayMidnightMs())
        return false;
    for (const sidebar_scan::ScanChange& change : changes) {
        if (!ApplyChange(change, bucketer)) {
            stale_ = true;
            return false;
        }
    }
    nowMs_ = nowMs;
    if (currentPath == currentPath_)
        return true;
    // Another open chat: as a rebuild does, unless a group opens or closes for it.
    const auto found = byPath_.find(currentPath);
    if (!autoExpanded_.empty() ||
        (found != byPath_.end() && collapsed_.count(std::string(GroupKeyOf(entries_[found->second]))))) {
        stale_ = true;
        return false;
    }
    if (selected_.size() <= 1) {
        selected_.clear();
        if (!currentPath.empty())
            selected_ = {currentPath};
        anchor_ = currentPath;
    }
    currentPath_ = currentPath;
    return true;
}

bool SidebarList::ApplyChange(const sidebar_scan::ScanChange& change, sidebar_keys::DateBucketer& bucketer)
{
    const ConversationEntry& entry = change.entry;
    const auto found = byPath_.find(entry.path);
    const bool wasShown = found != byPath_.end();
    const bool shown = change.listed && entry.archived == archiveMode_;
    // The list and the scanner's last listing must agree on the chat's past.
    if (wasShown != (change.wasListed && change.wasArchived == archiveMode_))
        return false;
    const long archived = static_cast<long>(archivedCount_) + (change.listed && entry.archived ? 1 : 0) -
                          (change.wasListed && change.wasArchived ? 1 : 0);
    if (archived < 0 || (archiveMode_ && archived == 0))
        return false;
    archivedCount_ = static_cast<size_t>(archived);
    if (!wasShown && !shown)
        return true;
    if (!shown)
        return false;  // it leaves the view, and perhaps the selection

    const std::string_view key = GroupKeyOf(entry);
    const auto header = std::find_if(headers_.begin(), headers_.end(),
                                     [&](size_t at) { return items_[at].groupKey == key; });
    if (header == headers_.end())
        return false;  // a group of its own
    const size_t group = static_cast<size_t>(header - headers_.begin());
    // The newest chat names its group, and groups of one sorting name go by their newest chat.
    if (headerTied_[group] || items_[*header].label != GroupNameOf(entry))
        return false;
    const bool collapsed = items_[*header].collapsed;
    const int bucket = BucketIndex(bucketer.BucketFor(entry.updatedAtMs, entry.pinned, entry.timeKnown));
    const auto orderOf = [this](const ConversationEntry& e) {
        return std::lower_bound(order_.begin(), order_.end(), e,
                                [this](size_t i, const ConversationEntry& x) { return ListedBefore(entries_[i], x); });
    };

    if (!wasShown) {
        if (entries_.size() == entries_.capacity()) {
            entries_.reserve(entries_.size() * 2 + 64);
            byPath_.clear();
            for (size_t i = 0; i < entries_.size(); ++i)
                byPath_.emplace(entries_[i].path, i);
        }
        const size_t index = entries_.size();
        if (titleKeys_.size() != index)
            titleKeys_.clear();
        order_.insert(orderOf(entry), index);
        entries_.push_back(entry);
        byPath_.emplace(entries_.back().path, index);
        if (!titleKeys_.empty() || index == 0)
            titleKeys_.push_back(sidebar_keys::SearchKeyFromUtf8(entry.title));
        ++items_[*header].count;
        if (!collapsed)
            InsertRow(group, index, bucket);
        visibleKnown_ = false;
        return true;
    }

    const size_t index = found->second;
    const ConversationEntry& old = entries_[index];
    // A chat that moves to another group, or back in time (perhaps from the head of its group).
    if (GroupKeyOf(old) != key || old.updatedAtMs > entry.updatedAtMs)
        return false;
    const auto oldOrder = orderOf(old);
    if (oldOrder == order_.end() || *oldOrder != index)
        return false;
    order_.erase(oldOrder);
    if (!collapsed) {
        const int oldBucket = BucketIndex(bucketer.BucketFor(old.updatedAtMs, old.pinned, old.timeKnown));
        const size_t begin = *header + 1;
        const size_t at = RowPosition(begin, GroupEnd(group), oldBucket, old);
        if (at >= items_.size() || items_[at].kind != Item::Kind::Row || items_[at].entry != index)
            return false;
        if (oldBucket == bucket) {
            // Its row moves up among the rows of its bucket (the others keep their order).
            const size_t to = RowPosition(begin, at, bucket, entry);
            std::rotate(items_.begin() + static_cast<long>(to), items_.begin() + static_cast<long>(at),
                        items_.begin() + static_cast<long>(at) + 1);
            items_[to].label = entry.title;
            entries_[index] = entry;
        } else {
            EraseRow(group, at);
            entries_[index] = entry;
            InsertRow(group, index, bucket);
        }
    } else {
        entries_[index] = entry;
    }
    order_.insert(orderOf(entries_[index]), index);
    if (titleKeys_.size() == entries_.size())
        titleKeys_[index] = sidebar_keys::SearchKeyFromUtf8(entry.title);
    visibleKnown_ = false;
    return true;
}

long SidebarList::RowIndexOf(const std::string& path) const
{
    const auto found = byPath_.find(path);
    if (found == byPath_.end())
        return -1;
    const ConversationEntry& entry = entries_[found->second];
    const std::string_view key = GroupKeyOf(entry);
    const auto header = std::find_if(headers_.begin(), headers_.end(),
                                     [&](size_t at) { return items_[at].groupKey == key; });
    if (header == headers_.end())
        return -1;
    // Rows are in bucket order, and in listing order within a bucket.
    sidebar_keys::DateBucketer bucketer(nowMs_);
    const int bucket = BucketIndex(bucketer.BucketFor(entry.updatedAtMs, entry.pinned, entry.timeKnown));
    const size_t at = RowPosition(*header + 1, GroupEnd(static_cast<size_t>(header - headers_.begin())), bucket, entry);
    const bool row = at < items_.size() && items_[at].kind == Item::Kind::Row && items_[at].entry == found->second;
    return row ? static_cast<long>(at) : -1;
}

size_t SidebarList::RowPosition(size_t begin, size_t end, int bucket, const ConversationEntry& entry) const
{
    const auto before = [&](const Item& item) {
        const int itemBucket = BucketIndex(item.bucketId);
        if (itemBucket != bucket)
            return itemBucket < bucket;
        return item.kind == Item::Kind::DateHeader || ListedBefore(entries_[item.entry], entry);
    };
    return static_cast<size_t>(std::partition_point(items_.begin() + static_cast<long>(begin),
                                                    items_.begin() + static_cast<long>(end), before) -
                               items_.begin());
}

size_t SidebarList::GroupEnd(size_t group) const
{
    return group + 1 < headers_.size() ? headers_[group + 1] : items_.size();
}

void SidebarList::ShiftHeaders(size_t group, long by)
{
    for (size_t g = group + 1; g < headers_.size(); ++g)
        headers_[g] = static_cast<size_t>(static_cast<long>(headers_[g]) + by);
}

void SidebarList::InsertRow(size_t group, size_t index, int bucket)
{
    const size_t begin = headers_[group] + 1;
    const size_t at = RowPosition(begin, GroupEnd(group), bucket, entries_[index]);
    const bool firstInBucket = at == begin || BucketIndex(items_[at - 1].bucketId) != bucket;
    const std::string& groupKey = items_[headers_[group]].groupKey;
    Item row;
    row.kind = Item::Kind::Row;
    row.groupKey = groupKey;
    row.bucketId = sidebar_keys::DateBucketOrder()[bucket];
    row.label = entries_[index].title;
    row.entry = index;
    if (!firstInBucket) {
        items_.insert(items_.begin() + static_cast<long>(at), std::move(row));
        ShiftHeaders(group, 1);
        NoteEdit({at, 0, 1});
        return;
    }
    Item dateHeader;
    dateHeader.kind = Item::Kind::DateHeader;
    dateHeader.groupKey = groupKey;
    dateHeader.bucketId = row.bucketId;
    dateHeader.label = sidebar_keys::DateBucketLabel(dateHeader.bucketId);
    Item both[] = {std::move(dateHeader), std::move(row)};
    items_.insert(items_.begin() + static_cast<long>(at), std::make_move_iterator(std::begin(both)),
                  std::make_move_iterator(std::end(both)));
    ShiftHeaders(group, 2);
    NoteEdit({at, 0, 2});
}

void SidebarList::EraseRow(size_t group, size_t at)
{
    const size_t end = GroupEnd(group);
    const bool lastInBucket = items_[at - 1].kind == Item::Kind::DateHeader &&
                              (at + 1 == end || items_[at + 1].kind != Item::Kind::Row);
    const size_t from = lastInBucket ? at - 1 : at;
    items_.erase(items_.begin() + static_cast<long>(from), items_.begin() + static_cast<long>(at) + 1);
    ShiftHeaders(group, -static_cast<long>(at + 1 - from));
    NoteEdit({from, at + 1 - from, 0});
}

void SidebarList::NoteEdit(const ItemEdit& edit)
{
    if (!itemChanges_.relaid)
        itemChanges_.edits.push_back(edit);
}

}  // namespace sidebar_list
