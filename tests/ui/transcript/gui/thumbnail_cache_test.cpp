// Thumbnails through the on-disk cache; the window gets them as toolkit images.
#include <gtest/gtest.h>
#include <wx/image.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "ui/transcript/gui/thumbnail_cache.h"

namespace {

namespace fs = std::filesystem;

// Checks that a thumbnail is made once, stored on disk under a key tied to the source file, and
// made again when the source or the stored file changes. Each test writes its own PNG sources into
// a temporary directory and starts with the cache directory removed, so CacheFiles() counts what
// that test alone has stored. ThumbCachePath() gives the file a load would use, which lets a test
// look at it or overwrite it between two loads.
class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Image handlers are registered for the whole process, so later tests find them in place
        // and skip this.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        dir = vt_test::MakeTempDir("thumbs");
        fs::remove_all(ThumbCacheDir());
    }

    std::string MakePng(const std::string& name, int w, int h, unsigned char red = 200)
    {
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), red, 40, 90);
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
        return path;
    }

    static size_t CacheFiles()
    {
        std::error_code ec;
        size_t n = 0;
        // The error_code overload makes a missing directory count as zero instead of throwing;
        // SetUp() has just removed it.
        for (auto it = fs::directory_iterator(ThumbCacheDir(), ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }

    std::string dir;
};

TEST_F(ThumbnailCacheTest, SmallImagesAreNotScaledNorCached)
{
    wxImage image;
    ASSERT_TRUE(LoadImageThumbnailCached(MakePng("small.png", 100, 100), 440, 440, image));
    EXPECT_EQ(image.GetSize(), wxSize(100, 100));
    EXPECT_EQ(CacheFiles(), 0u);
}

TEST_F(ThumbnailCacheTest, LargeImagesAreScaledOnceAndReadBackFromTheCache)
{
    const std::string source = MakePng("wide.png", 1000, 500);
    wxImage image;
    ASSERT_TRUE(LoadImageThumbnailCached(source, 440, 440, image));
    // The wide side sets the scale: 440 / 1000 = 0.44, and 500 * 0.44 = 220.
    EXPECT_EQ(image.GetSize(), wxSize(440, 220));
    EXPECT_EQ(CacheFiles(), 1u);
    const std::string cache = ThumbCachePath(source, 440, 440);
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(fs::path(cache).filename().string().size(), 16u + 4u);

    // Spoil the source but keep its size and time: the key is unchanged, so only the cache is read.
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    vt_test::WriteFile(source, std::string(size_t(st.st_size), 'x'));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Writing the file moved its modification time, so the times saved before the write are put
    // back after it.
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    wxImage again;
    ASSERT_TRUE(LoadImageThumbnailCached(source, 440, 440, again));
    EXPECT_EQ(again.GetSize(), wxSize(440, 220));
    EXPECT_EQ(again.GetRed(10, 10), image.GetRed(10, 10));
}

TEST_F(ThumbnailCacheTest, ThinImagesKeepOnePixel)
{
    wxImage image;
    ASSERT_TRUE(LoadImageThumbnailCached(MakePng("thin.png", 1, 5000), 440, 440, image));
    // The scale is 440 / 5000 = 0.088, which would round the width of 1 down to 0.
    EXPECT_EQ(image.GetSize(), wxSize(1, 440));
}

TEST_F(ThumbnailCacheTest, ChangedSourceGetsANewKeyAndBadCacheFilesAreReplaced)
{
    const std::string source = MakePng("photo.png", 900, 900);
    wxImage image;
    ASSERT_TRUE(LoadImageThumbnailCached(source, 440, 440, image));
    const std::string first = ThumbCachePath(source, 440, 440);

    // The path and the box stay the same, so the new key must come from the changed file itself.
    MakePng("photo.png", 900, 901, 10);
    const std::string second = ThumbCachePath(source, 440, 440);
    EXPECT_NE(first, second);
    ASSERT_TRUE(LoadImageThumbnailCached(source, 440, 440, image));
    EXPECT_EQ(image.GetRed(5, 5), 10);
    EXPECT_EQ(CacheFiles(), 2u);  // the old one stays

    // Placed under the current key, so the next load finds this file first and has to fall back to
    // the source.
    vt_test::WriteFile(second, "not a picture");
    wxImage repaired;
    ASSERT_TRUE(LoadImageThumbnailCached(source, 440, 440, repaired));
    EXPECT_EQ(repaired.GetRed(5, 5), 10);
    wxImage cached;
    // Loading the stored file directly shows that it was rewritten, not just passed over.
    EXPECT_TRUE(cached.LoadFile(wxString::FromUTF8(second), wxBITMAP_TYPE_PNG));

    EXPECT_FALSE(LoadImageThumbnailCached(dir + "/missing.png", 440, 440, image));
    vt_test::WriteFile(dir + "/junk.png", "junk");
    EXPECT_FALSE(LoadImageThumbnailCached(dir + "/junk.png", 440, 440, image));
}

}  // namespace
