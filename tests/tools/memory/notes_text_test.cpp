// Reading a whole file (or its head) for the notes and the variable cards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/test_env.h"
#include "tools/memory/notes_text.h"

namespace {

TEST(NotesText, ReadsFilesWholeOrToTheLimit)
{
    const std::string dir = vt_test::MakeTempDir("read-bytes");
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(vt_test::WriteFile(dir + "/big.txt", big));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/empty.txt", ""));
    struct Case {
        std::string path;
        size_t limit;
        bool ok;
        std::string expected;
    };
    const Case cases[] = {
        {dir + "/big.txt", 0, true, big},
        {dir + "/big.txt", 4096, true, big.substr(0, 4096)},
        {dir + "/big.txt", big.size() + 10, true, big},
        {dir + "/empty.txt", 0, true, ""},
        {dir + "/missing.txt", 0, false, ""},
        {dir, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::string text = "stale";
        EXPECT_EQ(notes_text::ReadFileUtf8(c.path, text, c.limit), c.ok) << c.path;
        EXPECT_EQ(text, c.expected) << c.path << " limit " << c.limit;
        notes_text::FileBytes bytes;
        EXPECT_EQ(notes_text::ReadFileBytes(c.path, bytes, c.limit), c.ok) << c.path;
        EXPECT_EQ(bytes.View(), c.expected) << c.path << " limit " << c.limit;
    }
}

// The size fstat gives is only where the read starts: a file longer than that (here one the
// kernel reports as empty) is read to its real end, and a pipe is refused without blocking.
TEST(NotesText, ReadsPastTheStatedSizeAndRefusesPipes)
{
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    std::string text;
    ASSERT_TRUE(notes_text::ReadFileUtf8("/proc/self/status", text, 0));
    EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
    EXPECT_NE(text.find("\nPid:"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    ASSERT_TRUE(notes_text::ReadFileUtf8("/proc/self/status", text, 5));
    EXPECT_EQ(text, "Name:");

    const std::string fifo = vt_test::MakeTempDir("read-fifo") + "/pipe.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    notes_text::FileBytes bytes;
    EXPECT_FALSE(notes_text::ReadFileBytes(fifo, bytes, 0));
    EXPECT_EQ(bytes.size, 0u);
}

}  // namespace
