// The provider editor's model list as plain data: which rows the check list shows (picker
// models, fetched models, filtered by the search text), the note under it, and the context
// size texts. Sets, not nested scans, so a catalogue of thousands stays quick per keystroke.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "inference/endpoint_store.h"

// The provider's last answer with what its own rows show. It changes only with a new answer,
// so the editor keeps one between keystrokes and ticks; Update rebuilds it only when the
// answer differs from the one it holds.
class FetchedRows {
public:
    FetchedRows() = default;
    FetchedRows(const FetchedRows&) = delete;  // the index views into this object's ids
    FetchedRows& operator=(const FetchedRows&) = delete;

    void Update(const std::vector<std::string>& ids, const std::map<std::string, std::string>& names,
                const std::map<std::string, int>& sizes);

    const std::vector<std::string>& Ids() const { return ids_; }
    // The number of distinct fetched ids.
    size_t Count() const { return index_.size(); }
    bool Contains(std::string_view id) const { return index_.count(id) != 0; }
    // The fetched context size of `id`, or 0.
    int SizeOf(const std::string& id) const;
    // Per id (in fetched order): the fetched name or the pretty name, and the row's text.
    const std::string& Label(size_t i) const { return labels_[i]; }
    const std::string& Text(size_t i) const { return texts_[i]; }

private:
    std::vector<std::string> ids_;
    std::map<std::string, std::string> names_;
    std::map<std::string, int> sizes_;
    std::unordered_set<std::string_view> index_;
    std::vector<std::string> labels_;
    std::vector<std::string> texts_;
};

struct ChecklistInput {
    const std::vector<EndpointStore::Model>* models = nullptr;  // the working list
    std::vector<std::string> fetched_ids;
    std::map<std::string, std::string> fetched_names;
    std::map<std::string, int> fetched_sizes;
    // When set, the answer comes from here and the three members above are not read.
    const FetchedRows* fetched = nullptr;
    std::string search;  // trimmed search text as typed
};

struct ChecklistRow {
    std::string id;
    std::string text;
    bool ticked = false;
    bool operator==(const ChecklistRow&) const = default;
};

struct Checklist {
    std::vector<ChecklistRow> rows;
    std::string note;
};

Checklist BuildModelChecklist(const ChecklistInput& input);

// One change of a shown list: at row `at` (counted in the list as the edits before it left
// it), `remove` rows go and the `insert` rows of the new list starting at `from` come in.
struct ChecklistEdit {
    size_t at = 0;
    size_t remove = 0;
    size_t insert = 0;
    size_t from = 0;
    bool operator==(const ChecklistEdit&) const = default;
};

// The edits that turn a list showing `before` into one showing `after`, in order: the rows
// both start and end with stay, a single row that moved (a tick or an untick) is moved, and
// what lies between is replaced. No edits when the lists are equal.
std::vector<ChecklistEdit> PlanChecklistEdits(const std::vector<ChecklistRow>& before,
                                              const std::vector<ChecklistRow>& after);

// `text` shortened to `keep` characters (code points): its start and its end, the end's share the
// larger by one where `keep` is odd, joined by an ellipsis that counts as one of them. Whole when
// it has no more than `keep`; "\u2026" alone for a `keep` of 1 or less.
std::string ShortenInMiddle(const std::string& text, size_t keep);

// "1 model in your picker. Click a row ..." or "Click a model to add it to your picker.".
std::string PickerSummary(const std::vector<EndpointStore::Model>& models);

// Ticks or unticks the first model with `id`; appends a new one when ticking an unknown id.
void SetModelPickerVisibility(std::vector<EndpointStore::Model>& models, const std::string& id, bool show);

// 131072 -> "128K", 2097152 -> "2M", 0 -> "".
std::string FormatContextTokens(long long n);
// A context limit as typed: "131072", "128K", "131,072", "2M"; empty gives 0. False for texts
// outside 4096 to 2M.
bool ParseContextTokens(const std::string& text, int& tokens);
