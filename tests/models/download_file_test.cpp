// The download's temporary file: whatever the sizes of the writes, the file holds exactly the
// bytes written, in order, whether they went to disk in whole gathered buffers, as whole aligned
// buffers with no copy, or through the cache as the tail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "models/download_file.h"
#include "tests/support/test_env.h"

using vt_model_download::DownloadFile;

namespace {

std::string Pattern(size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return text;
}

constexpr size_t kGather = DownloadFile::kGatherBytes;

}  // namespace

TEST(DownloadFile, HoldsExactlyTheBytesWrittenWhateverTheirSizes)
{
    const std::string dir = vt_test::MakeTempDir("download-file");
    struct Case {
        const char* what;
        std::vector<size_t> writes;
        // Each write comes from a buffer aligned as the writer thread's blocks are.
        bool aligned = false;
    };
    const Case cases[] = {
        {"one byte", {1}},
        {"short of a whole buffer", {kGather - 1}},
        {"a whole buffer", {kGather}},
        {"a whole buffer and one byte", {kGather, 1}},
        {"odd pieces across three buffers", {4097, 65536, 3, kGather, 65535, kGather - 7, 11}},
        {"one write of several buffers and a tail", {3 * kGather + 5}},
        {"aligned whole buffers, then a short tail", {kGather, 2 * kGather, 9}, true},
        {"aligned: a buffer and a bit, then a buffer after the gathered bit", {kGather + 7, kGather, kGather - 7}, true},
        {"aligned after a short piece", {5, kGather, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/model.gguf.download.1";
        std::string expected;
        {
            DownloadFile file(path);
            ASSERT_TRUE(file.Create());
            for (size_t size : c.writes) {
                const std::string piece = Pattern(size, static_cast<unsigned>(expected.size()));
                const char* data = piece.data();
                std::unique_ptr<char, decltype(&std::free)> block(nullptr, &std::free);
                if (c.aligned) {
                    const size_t rounded = (size + DownloadFile::kAlignment - 1) / DownloadFile::kAlignment *
                                           DownloadFile::kAlignment;
                    block.reset(static_cast<char*>(std::aligned_alloc(DownloadFile::kAlignment, rounded)));
                    ASSERT_TRUE(block);
                    data = static_cast<const char*>(std::memcpy(block.get(), piece.data(), size));
                }
                ASSERT_TRUE(file.Write(data, piece.size()));
                expected += piece;
            }
            ASSERT_TRUE(file.Flush());
            ASSERT_TRUE(file.Sync());
            ASSERT_TRUE(file.Close());
            file.Keep();
        }
        EXPECT_EQ(vt_test::ReadFile(path), expected);
    }
}
