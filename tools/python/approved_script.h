// A script run its approval card bound to the bytes the card was built from: the worker reads
// the script once, compares the digest of what it read with the card's, and gives the
// interpreter a sealed private copy of exactly those bytes, so that a file rewritten after the
// card, or while the run starts, never runs in its place.
#pragma once

#include <string>
#include <vector>

class ApprovedScript {
public:
    ApprovedScript() = default;
    ApprovedScript(const ApprovedScript&) = delete;
    ApprovedScript& operator=(const ApprovedScript&) = delete;
    ~ApprovedScript();

    // Reads the script at `path` as its card read it and checks it against `approved_sha256`.
    // Empty on success, with Descriptor() open; otherwise why nothing may run, for the model.
    std::string Prepare(const std::string& path, const std::string& approved_sha256);

    // The sealed copy, read from its start; the child gets it as its descriptor 3.
    int Descriptor() const { return fd_; }

    // The interpreter's arguments after its own flags: run the copy on descriptor 3 as the
    // script at `path` would run (its name, its folder first on the module path, "__main__").
    static std::vector<std::string> InterpreterArgs(const std::string& path);

private:
    int fd_ = -1;
};
