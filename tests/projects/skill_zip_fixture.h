// Skill archives for the import and export tests, written and read by Debian's python3 zipfile
// (never by the code under test), and a private temporary folder for each test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/vt_process.h"
#include "projects/project_manager.h"
#include "tests/support/test_env.h"

namespace skill_zip_fixture {

// Runs `body` under python3 after a prelude that opens the archive `out` (sys.argv[1]) as `z`
// and defines add(name, data=b'x', mode=None): one entry made on Unix, with `mode` as its full
// Unix mode (folders and files get ordinary modes otherwise). `after` runs once `z` is closed.
// Returns python's output and error text; `ok` tells whether it succeeded.
inline std::string Python(const std::string& out, const std::string& body, bool& ok, const std::string& after = "")
{
    const std::string script = R"(import stat, sys, zipfile
out = sys.argv[1]
z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=1)
def add(name, data=b'x', mode=None):
    zi = zipfile.ZipInfo(name)
    zi.create_system = 3
    zi.compress_type = zipfile.ZIP_DEFLATED
    if mode is None:
        mode = (stat.S_IFDIR | 0o755) if name.endswith('/') else (stat.S_IFREG | 0o644)
    zi.external_attr = mode << 16
    z.writestr(zi, data)
)" + body + "\nz.close()\n" + after + "\n";
    vt_process::Options options;
    options.argv = {"/usr/bin/python3", "-c", script, out};
    options.env = {"LANG=C", "LC_ALL=C"};
    options.mergeStderr = true;
    const vt_process::Result result = vt_process::Run(options);
    ok = result.started && result.exitCode == 0;
    return result.out + result.err;
}

// Runs a python3 script that reads the archive `path` (sys.argv[1]) and prints its findings.
inline std::string Inspect(const std::string& path, const std::string& script)
{
    vt_process::Options options;
    options.argv = {"/usr/bin/python3", "-c", "import sys, zipfile\n" + script, path};
    options.mergeStderr = true;
    return vt_process::Run(options).out;
}

// A fresh, empty $TMPDIR for the code under test, inside a folder of its own so that anything
// escaping it shows up beside it.
inline std::string UsePrivateTmpDir()
{
    const std::string tmp = vt_test::MakeTempDir("tmpparent") + "/tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    return tmp;
}

// Where imports stage: beside the Skills folder.
inline std::string StagingBase()
{
    return std::filesystem::path(ProjectManager::GetSkillsDir()).parent_path().string();
}

// The import staging folders now beside the Skills folder.
inline std::vector<std::string> StagingFolders()
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(StagingBase(), ec))
        if (entry.path().filename().string().rfind(".VtSkillImport-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

inline bool IsEmptyFolder(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && std::filesystem::is_empty(path, ec);
}

}  // namespace skill_zip_fixture
