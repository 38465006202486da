// Paths as text: joining and splitting with either separator.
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

TEST(PathText, SplitIgnoresTrailingSeparators)
{
    const struct {
        const char* path;
        const char* trimmed;
        const char* base;
        const char* parent;
    } cases[] = {
        {"", "", "", ""},
        {"/", "", "", ""},
        {"///", "", "", ""},
        {"name", "name", "name", ""},
        {"/name", "/name", "name", ""},
        {"/a/b", "/a/b", "b", "/a"},
        {"/a/b/", "/a/b", "b", "/a"},
        {"/a/b//", "/a/b", "b", "/a"},
        {"a\\b\\c.txt", "a\\b\\c.txt", "c.txt", "a\\b"},
        {"a/b\\", "a/b", "b", "a"},
        {"/a//b", "/a//b", "b", "/a/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vt_path::TrimTrailingSeparators(c.path), c.trimmed) << c.path;
        EXPECT_EQ(vt_path::BaseName(c.path), c.base) << c.path;
        EXPECT_EQ(vt_path::ParentDir(c.path), c.parent) << c.path;
    }
}

}  // namespace
