// The picker models as editable text, one per line: id = "name" [image] [text] [no-tools].
#pragma once

#include <string>
#include <vector>

#include "inference/endpoint_store.h"

// Picker models only, in list order; context limits are not written. Line breaks and other
// control characters of a name are written as blanks so every model stays on one line.
std::string ModelsToText(const std::vector<EndpointStore::Model>& models);

// Reads the text back; lines without an id are dropped, a later line replaces an earlier one
// with the same id at its place. Never fails.
std::vector<EndpointStore::Model> ParseModelsText(const std::string& text);

// Takes every model out of the picker, then applies the parsed models: a match takes their
// fields (its context limit only when the parsed one is set), others are appended.
void MergePickerModels(std::vector<EndpointStore::Model>& models, const std::vector<EndpointStore::Model>& parsed);
