// Paths as text: joining and splitting, with every edge case on one table.
#include <gtest/gtest.h>

#include "app/base/path_text.h"

namespace {

TEST(PathText, JoinAddsOneSeparatorOnlyWhereNoneIs)
{
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"", "a.txt", "a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"/home/u", "a.txt", "/home/u/a.txt"},
        {"/home/u/", "a.txt", "/home/u/a.txt"},
        {"C:\\work\\", "a.txt", "C:\\work\\a.txt"},
        {"rel", "", "rel/"},
        {"/home/u//", "x", "/home/u//x"},  // what is already there stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_path::Join(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

// Every way the program splits a path, on the same rows: the file name (at either separator and
// at '/' alone, for paths this system gave, where a name may hold a backslash), the last name
// with trailing separators passed over, and the folder part.
TEST(PathText, SplitTable)
{
    const struct {
        const char* path;
        const char* trimmed;
        const char* file;
        const char* nativeFile;
        const char* base;
        const char* parent;
    } cases[] = {
        // empty, bare names and the root
        {"", "", "", "", "", ""},
        {"name", "name", "name", "name", "name", ""},
        {"name/", "name", "", "", "name", ""},
        {".x.tmp-1", ".x.tmp-1", ".x.tmp-1", ".x.tmp-1", ".x.tmp-1", ""},
        {"/", "", "", "", "", ""},
        {"///", "", "", "", "", ""},
        // a name just under the root keeps the root as its folder
        {"/name", "/name", "name", "name", "name", "/"},
        {"/name/", "/name", "", "", "name", "/"},
        {"//name", "//name", "name", "name", "name", "/"},
        // deeper paths; a trailing separator names a folder, which has no file name
        {"/a/b", "/a/b", "b", "b", "b", "/a"},
        {"/a/b/", "/a/b", "", "", "b", "/a"},
        {"/a/b//", "/a/b", "", "", "b", "/a"},
        {"/a//b", "/a//b", "b", "b", "b", "/a"},
        {"a/b/c.txt", "a/b/c.txt", "c.txt", "c.txt", "c.txt", "a/b"},
        // a backslash parts a typed path, and is part of a name on this system
        {"a\\b\\c.txt", "a\\b\\c.txt", "c.txt", "a\\b\\c.txt", "c.txt", "a\\b"},
        {"/w/a\\b.txt", "/w/a\\b.txt", "b.txt", "a\\b.txt", "b.txt", "/w/a"},
        {"a/b\\", "a/b", "", "b\\", "b", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vt_path::TrimTrailingSeparators(c.path), c.trimmed) << c.path;
        EXPECT_EQ(vt_path::FileName(c.path), c.file) << c.path;
        EXPECT_EQ(vt_path::FileName(c.path, vt_path::kNativeSeparator), c.nativeFile) << c.path;
        EXPECT_EQ(vt_path::BaseName(c.path), c.base) << c.path;
        EXPECT_EQ(vt_path::ParentDir(c.path), c.parent) << c.path;
    }
}

// A folder split off and the name joined back give the path again, the root included.
TEST(PathText, ParentAndNameJoinBackToThePath)
{
    for (const char* path : {"/a", "/a/b", "a/b", "/a/b/c.txt", "a"})
        EXPECT_EQ(vt_path::Join(vt_path::ParentDir(path), vt_path::FileName(path)), path) << path;
}

}  // namespace
