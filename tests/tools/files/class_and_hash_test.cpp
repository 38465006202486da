/*
 * Checks how file names are sorted into kinds and how the hash tool works from argument text to
 * finished report. The classification tests need no files, since the name alone decides. The hash
 * tests follow the tool's own path: the argument text is split into a path and an optional second
 * text, the file is digested, and the second text is then treated as an expected digest or as
 * another file to compare. The last test goes below the report and checks the reading and
 * digesting functions directly on larger content.
 */
#include <gtest/gtest.h>

#include "app/base/vt_sha256.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/file_class.h"
#include "tools/files/hash.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

// The well-known SHA-256 values of empty input and of "abc". They are written out so that the
// digest code is also checked against something other than itself.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kQuoteNote[] = "\nQuote the Match line or copy the digest from this result; do not retype hashes from memory.\n";

TEST(FileClass, ClassifiesByNameAlone)
{
    // Near neighbours can differ in kind: app.js is 2 but App.JSX is 0, and .env is 0 but .bashrc
    // is 1. Case is ignored, and a dot in a folder name does not count as an extension, as
    // /data.d/run shows.
    const std::pair<const char*, int> cases[] = {
        {"setup.EXE", 2},  {"C:\\Tools\\setup.exe", 2}, {"app.js", 2},          {"profile.ps1", 2},
        {"App.JSX", 0},    {"notes.txt", 0},            {"main.rs", 0},         {"index.html", 0},
        {"run.sh", 0},     {".env", 0},                 {".gitignore", 0},      {"Makefile", 0},
        {"Dockerfile", 0}, {"build.dockerfile", 0},     {".bashrc", 1},         {"photo.png", 1},
        {"movie.MOV", 1},  {"report.pdf", 1},           {"archive.tar.gz", 1},  {"README", 1},
        {"report.", 1},    {"/data.d/run", 1},          {"/some/folder/", 1},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(ClassifyForOpen(path), kind) << path;
    // A leading dot starts a hidden name, not an extension, and for several dots the last one
    // counts.
    EXPECT_EQ(LowerExt(".env"), "");
    EXPECT_EQ(LowerExt("x.TXT"), "txt");
    EXPECT_EQ(LowerExt("a.b/c"), "");
    EXPECT_EQ(LowerExt("archive.tar.gz"), "gz");
    EXPECT_EQ(BasenameLower("C:\\Music\\Song.MP3"), "song.mp3");
    // Pins the size of the set, so adding or removing an extension must be matched here.
    EXPECT_EQ(LaunchableExtensions().size(), 43u);
}

// The prompt tells the model which files the changing tools refuse: every example must be refused,
// by edit as well (which makes an exception of .ps1 scripts).
TEST(FileClass, PromptExamplesAreRefused)
{
    const std::string examples = BlockedExtensionExamples();
    EXPECT_EQ(examples, ".exe, .bat, .jar, .pyz, .reg, .vbs");
    EXPECT_EQ(examples.find(".ps1"), std::string::npos);
    // Each example runs from its dot to the next comma. The last has no comma, so the count is
    // oversized and substr stops at the end of the text.
    for (std::size_t at = examples.find('.'); at != std::string::npos; at = examples.find('.', at + 1)) {
        const std::string ext = examples.substr(at, examples.find(',', at) - at);
        EXPECT_EQ(ClassifyForOpen("file" + ext), 2) << ext;
    }
}

TEST(HashArgs, SplitsPathAndSecondText)
{
    // On a single line, the last word is split off when it is a run of 64 or 32 hex digits; the
    // eight digits of "deadbeef" stay part of the path, so names with spaces work unquoted. With
    // line breaks, the second line is the second text and a third is dropped.
    const std::string hex64(64, 'A');
    const struct {
        std::string text;
        std::string path;
        std::string second;
    } cases[] = {
        {"", "", ""},
        {"  a.txt  ", "a.txt", ""},
        {"my file.txt " + hex64, "my file.txt", hex64},
        {"'my file.txt'\t" + std::string(32, 'f'), "my file.txt", std::string(32, 'f')},
        {"report deadbeef", "report deadbeef", ""},
        {"a.txt\n\"b c.txt\"", "a.txt", "b c.txt"},
        {"a.txt\n'b.txt'\nc.txt", "a.txt", "'b.txt'"},
        {"\"a b.txt\"\n  x  \n", "a b.txt", "x"},
    };
    for (const auto& c : cases) {
        const tool_hash::Args args = tool_hash::ParseArgs(c.text);
        EXPECT_EQ(args.path, c.path) << c.text;
        EXPECT_EQ(args.second, c.second) << c.text;
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own ws.
class HashTest : public ::testing::Test {
protected:
    vt_test::ChatWorkspace ws;
};

TEST_F(HashTest, DigestsAndComparisons)
{
    EXPECT_EQ(vt_sha256::HexDigestOf(""), kEmptyDigest);
    const std::string abc = ws.Write("abc.txt", "abc");
    const std::string empty = ws.Write("empty.txt", "");

    const HashResult plain = HashFile("empty.txt", ws.ctx);
    EXPECT_EQ(plain.body, "File: " + empty + "\nSize: 0 bytes\nSHA-256: " + kEmptyDigest + "\n" + kQuoteNote);
    EXPECT_EQ(ChipsBeforeElapsed(plain), (Chips{"0 B"}));

    // An uppercase digest must still match, and the report prints it back in lowercase.
    std::string upper = kAbcDigest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const HashResult expected = HashFile("abc.txt " + upper, ws.ctx);
    EXPECT_EQ(expected.body, "File: " + abc + "\nSize: 3 bytes\nSHA-256: " + kAbcDigest + "\n\nExpected: " +
                                 kAbcDigest + "\nMatch: True (compared case-insensitively)\n" + kQuoteNote);
    EXPECT_EQ(ChipsBeforeElapsed(expected), (Chips{"3 B", "match"}));

    const HashResult short_hex = HashFile("abc.txt\n" + std::string(kAbcDigest).substr(0, 63), ws.ctx);
    EXPECT_NE(short_hex.body.find("\n\nExpected value is 63 hex characters; a SHA-256 has exactly 64, so it cannot "
                                  "match.\nExpected (as given): " +
                                  std::string(kAbcDigest).substr(0, 63) + "\nMatch: False\n"),
              std::string::npos);
    EXPECT_EQ(ChipsBeforeElapsed(short_hex), (Chips{"3 B", "MISMATCH"}));

    const std::string copy = ws.Write("copy.txt", "abc");
    // Same size as abc.txt but a different last byte, so equal sizes alone must not give a match.
    ws.Write("other.txt", "abd");
    const HashResult same = HashFile("abc.txt\ncopy.txt", ws.ctx);
    EXPECT_NE(same.body.find("\n\nCompared with: " + copy + "\n  Size: 3 bytes\n  SHA-256: " + kAbcDigest +
                             "\nMatch: True (identical content)\n"),
              std::string::npos);
    EXPECT_EQ(ChipsBeforeElapsed(same), (Chips{"3 B", "match"}));
    EXPECT_NE(HashFile("abc.txt\nother.txt", ws.ctx).body.find("\nMatch: False\n"), std::string::npos);

    // A second file that is not there does not fail the call: the error stays empty, the first
    // file's digest is still reported, and the chip says that nothing was compared.
    const HashResult skipped = HashFile("abc.txt\nmissing.txt", ws.ctx);
    EXPECT_EQ(skipped.error, "");
    EXPECT_NE(skipped.body.find("\n\nComparison skipped: File not found: " + ws.cwd + "/missing.txt\n"),
              std::string::npos);
    EXPECT_EQ(ChipsBeforeElapsed(skipped), (Chips{"3 B", "no compare"}));
}

TEST_F(HashTest, FailuresAndSizeChips)
{
    const HashResult none = HashFile("  ", ws.ctx);
    EXPECT_EQ(none.error, "hash needs a file path (line 1). Optional line 2: an expected SHA-256 (64 hex characters) "
                          "or a second file path to compare.");
    EXPECT_EQ(ChipsBeforeElapsed(none), (Chips{"failed"}));
    EXPECT_EQ(HashFile(".", ws.ctx).error, "hash takes a file, not a directory: " + ws.cwd);
    EXPECT_EQ(HashFile("gone.txt", ws.ctx).error, "File not found: " + ws.cwd + "/gone.txt");

    // 1536 / 1024 = 1.5, which shows that KB here counts 1024 bytes.
    ws.Sparse("big.bin", 1536);
    EXPECT_EQ(ChipsBeforeElapsed(HashFile("big.bin", ws.ctx)), (Chips{"1.5 KB"}));
}

}  // namespace

// Files larger than one half of the read buffer are read on a second thread while the digest
// runs; every size around the halves must give the digest of the whole content, and copy's
// read-and-digest must hold exactly the file's bytes.
TEST_F(HashTest, LargeFilesDigestTheWholeContent)
{
    // One half is 524288 bytes, so the sizes are one byte less, exactly one half, one byte more,
    // two full halves, and several halves with a 7-byte rest.
    for (size_t size : {size_t{524287}, size_t{524288}, size_t{524289}, size_t{1048576}, size_t{3 * 1048576 + 7}}) {
        std::string content(size, '\0');
        // i * 131 alone repeats every 256 bytes, which would make all full halves identical and
        // hide a swapped or repeated one. The i / 4099 term shifts bytes one half apart by 127 or
        // 128, so such a mistake changes the digest.
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
        const std::string path = ws.Write("big" + std::to_string(size) + ".bin", content);
        std::string digest, error;
        uint64_t bytes = 0;
        ASSERT_TRUE(tool_hash::HashFileAt(path, digest, bytes, error)) << error;
        EXPECT_EQ(bytes, size);
        EXPECT_EQ(digest, vt_sha256::HexDigestOf(content)) << size;

        // The checks up to the close are EXPECT, which carry on after a failure, so the descriptor
        // is still closed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string read_back(size, '\0');
        std::string read_digest;
        EXPECT_EQ(tool_hash::ReadAndDigest(fd, read_back.data(), size, read_digest), size);
        // Asking for more than the file holds reads what is there and digests only that.
        std::string longer(size + 10, '\0');
        std::string short_digest;
        // The same descriptor has already been read to its end, so this also requires that a call
        // starts at the beginning of the file whatever the previous call did.
        EXPECT_EQ(tool_hash::ReadAndDigest(fd, longer.data(), size + 10, short_digest), size);
        ::close(fd);
        EXPECT_EQ(read_back, content);
        EXPECT_EQ(read_digest, vt_sha256::HexDigestOf(content));
        EXPECT_EQ(short_digest, read_digest);
    }
}
