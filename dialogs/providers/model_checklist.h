// The provider editor's model list as plain data: which rows the check list shows (picker
// models, fetched models, filtered by the search text), the note under it, and the context
// size texts. Sets, not nested scans, so a catalogue of thousands stays quick per keystroke.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "inference/endpoint_store.h"

struct ChecklistInput {
    const std::vector<EndpointStore::Model>* models = nullptr;  // the working list
    std::vector<std::string> fetched_ids;
    std::map<std::string, std::string> fetched_names;
    std::map<std::string, int> fetched_sizes;
    std::string search;  // trimmed search text as typed
};

struct ChecklistRow {
    std::string id;
    std::string text;
    bool ticked = false;
};

struct Checklist {
    std::vector<ChecklistRow> rows;
    std::string note;
};

Checklist BuildModelChecklist(const ChecklistInput& input);

// "1 model in your picker. Click a row ..." or "Click a model to add it to your picker.".
std::string PickerSummary(const std::vector<EndpointStore::Model>& models);

// Ticks or unticks the first model with `id`; appends a new one when ticking an unknown id.
void SetModelPickerVisibility(std::vector<EndpointStore::Model>& models, const std::string& id, bool show);

// 131072 -> "128K", 2097152 -> "2M", 0 -> "".
std::string FormatContextTokens(long long n);
// A context limit as typed: "131072", "128K", "131,072", "2M"; empty gives 0. False for texts
// outside 4096 to 2M.
bool ParseContextTokens(const std::string& text, int& tokens);
