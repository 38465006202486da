// The store of AI connections ("endpoints.json" in the data folder). For now it only loads the
// file's presence and shape; connections, models and saving join it later.
#pragma once

#include <string>

class EndpointStore {
public:
    EndpointStore() = default;
    // A store over an explicit file (tests).
    explicit EndpointStore(std::string filePath) : filePath_(std::move(filePath)) {}

    static std::string GetEndpointsFilePath();

    // Reads the file. A missing file is an empty store (success); an unreadable file or one that
    // is not a JSON object fails, disables saving and keeps the reason.
    bool Load();

    bool SavingDisabled() const { return savingDisabled_; }
    const std::string& LoadError() const { return loadError_; }

private:
    std::string filePath_;
    bool savingDisabled_ = false;
    std::string loadError_;
};
