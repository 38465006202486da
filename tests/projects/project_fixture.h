// Small fixture trees for the project store tests: files written under the user root of the
// test's temporary HOME, and the tree read back as sorted relative paths.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/base/background_work.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"

namespace project_fixture {

inline std::string UserRoot()
{
    return vt_test::HomeDir() + "/Vantorell";
}

// Writes each relative path under `base`; a path ending in "/" becomes an empty folder.
inline void Make(const std::string& base, std::initializer_list<std::string> paths)
{
    for (const std::string& rel : paths) {
        if (!rel.empty() && rel.back() == '/')
            std::filesystem::create_directories(base + "/" + rel);
        else
            vt_test::WriteFile(base + "/" + rel, "content of " + rel);
    }
}

// Every file below `base` (links included, not followed), relative and sorted.
inline std::vector<std::string> Tree(const std::string& base)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory() || it->is_symlink())
            files.push_back(std::filesystem::relative(it->path(), base).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

template <typename Info>
std::vector<std::string> Names(const std::vector<Info>& list)
{
    std::vector<std::string> names;
    for (const Info& i : list)
        names.push_back(i.name);
    return names;
}

// Writes past a size failing as on a full disk (shared with the other stores' tests).
using vt_test::WithFileSizeLimit;

// Forgets the folder listings and script indexes kept in memory, as a new process starts: the
// next look-up finds only what was saved.
inline void AsInANewProcess()
{
    // The old process's exit waits for its saves.
    vt::DrainBackgroundWork(std::chrono::seconds(10));
    project_store::ForgetKeptListingsForTesting();
    project_store::ForgetScriptIndexesForTesting();
}

// A project folder with a minimal project.json, made by hand (not by CreateProject).
inline std::string MakeProject(const std::string& folder)
{
    const std::string root = ProjectManager::GetProjectsDir() + "/" + folder;
    vt_test::WriteFile(root + "/project.json", "{\"name\": \"" + folder + "\"}");
    return root;
}

}  // namespace project_fixture
