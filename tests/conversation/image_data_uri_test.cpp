// Images as data URIs: unchanged small files, scaling to 1600 pixels, EXIF orientation in both
// byte orders (and truncated segments), GIF pass-through, refusal of what is not a sound
// picture, and the encode cache.
#include <gtest/gtest.h>

#include <Poco/Base64Decoder.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <sstream>
#include <sys/stat.h>
#include <utility>

#include "conversation/image_data_uri.h"
#include "conversation/picture.h"
#include "tests/support/test_env.h"

namespace {

class ImageDataUri : public ::testing::Test {
protected:
    void SetUp() override { dir_ = vt_test::MakeTempDir("images"); }

    enum class Format { kPng, kJpeg };

    static std::string Encode(int w, int h, Format format, bool alpha = false)
    {
        vt_image::Picture image = vt_image::Picture::Blank(w, h, alpha);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.SetPixel(x, y, static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 3), 90,
                               x == 0 && y == 0 ? 10 : 255);
        const std::string bytes = format == Format::kPng ? image.Png() : image.Jpeg(75);
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(vt_test::WriteFile(path, bytes));
        return path;
    }

    static std::string Payload(const std::string& uri, const std::string& mime)
    {
        const std::string prefix = "data:" + mime + ";base64,";
        EXPECT_EQ(uri.substr(0, prefix.size()), prefix);
        std::istringstream in(uri.substr(prefix.size()));
        Poco::Base64Decoder decoder(in);
        return std::string(std::istreambuf_iterator<char>(decoder), {});
    }

    static std::pair<int, int> DecodedSize(const std::string& bytes)
    {
        const auto image = vt_image::Picture::Decode(bytes);
        return image ? std::pair(image->Width(), image->Height()) : std::pair(0, 0);
    }

    static std::string B64(const std::string& bytes)
    {
        return Base64NoWrap(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    std::string dir_;
};

// An APP1 EXIF segment with one orientation entry, inserted right after the JPEG start marker.
std::string WithExif(const std::string& jpeg, int orientation, bool little)
{
    auto u16 = [little](int v) {
        return little ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                      : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    };
    auto u32 = [little, &u16](int v) { return little ? u16(v) + u16(0) : u16(0) + u16(v); };
    std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8) + u16(1);
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0) + u32(0);
    const int length = static_cast<int>(2 + 6 + tiff.size());
    std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                          static_cast<char>(length & 0xFF) + std::string("Exif\0\0", 6) + tiff;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

int Orientation(const std::string& bytes)
{
    return ReadJpegExifOrientation(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST_F(ImageDataUri, SmallUprightFilesAreSentUnchanged)
{
    const std::string png = Encode(64, 48, Format::kPng, true);
    const std::string path = Write("a.png", png);
    EXPECT_EQ(LoadImageAsDataUriCached(path, "image/png"), "data:image/png;base64," + B64(png));
    const std::string jpeg = Encode(1600, 1200, Format::kJpeg);
    ASSERT_LE(jpeg.size(), 1572864u);
    const std::string jpath = Write("b.jpg", jpeg);
    EXPECT_EQ(LoadImageAsDataUriCached(jpath, "image/x-custom"), "data:image/x-custom;base64," + B64(jpeg));
}

TEST_F(ImageDataUri, LongSideIsScaledTo1600)
{
    const std::string path = Write("wide.jpg", Encode(1601, 1200, Format::kJpeg));
    const std::string uri = LoadImageAsDataUriCached(path, "image/jpeg");
    EXPECT_EQ(DecodedSize(Payload(uri, "image/jpeg")), std::pair(1600, 1199));
    // Transparency keeps PNG on re-encoding.
    const std::string tall = Write("tall.png", Encode(100, 3200, Format::kPng, true));
    EXPECT_EQ(DecodedSize(Payload(LoadImageAsDataUriCached(tall, ""), "image/png")), std::pair(50, 1600));
}

TEST_F(ImageDataUri, ExifOrientationTurnsTheImageUpright)
{
    const std::string jpeg = Encode(40, 20, Format::kJpeg);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        const std::string rotated = WithExif(jpeg, 6, little);
        EXPECT_EQ(Orientation(rotated), 6);
        const std::string path = Write(little ? "le.jpg" : "be.jpg", rotated);
        EXPECT_EQ(DecodedSize(Payload(LoadImageAsDataUriCached(path, "image/jpeg"), "image/jpeg")), std::pair(20, 40));
    }
    EXPECT_EQ(Orientation(WithExif(jpeg, 3, false)), 3);
    EXPECT_EQ(Orientation(WithExif(jpeg, 0, true)), 1);
    EXPECT_EQ(Orientation(WithExif(jpeg, 9, true)), 1);
    EXPECT_EQ(Orientation(jpeg), 1);
}

TEST_F(ImageDataUri, TruncatedExifGivesUpright)
{
    const std::string full = WithExif(Encode(8, 8, Format::kJpeg), 6, true);
    // Cut inside the EXIF segment: its declared length passes the end of the data.
    EXPECT_EQ(Orientation(full.substr(0, 20)), 1);
    // A segment too short to hold its one entry.
    std::string short_segment = full;
    short_segment[5] = 2 + 6 + 8 + 2 + 4;
    EXPECT_EQ(Orientation(short_segment), 1);
    EXPECT_EQ(Orientation(std::string("\xFF\xD8\xFF", 3)), 1);
    EXPECT_EQ(Orientation(std::string("\xFF\xD8\x00\xE1\x00\x10", 6)), 1);
    EXPECT_EQ(Orientation(""), 1);
}

TEST_F(ImageDataUri, GifIsSentAsItIs)
{
    // The smallest well-formed GIF: one transparent pixel.
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                          ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                          43);
    EXPECT_EQ(LoadImageAsDataUriCached(Write("a.gif", gif), "image/gif"), "data:image/gif;base64," + B64(gif));
}

// Only pictures are sent as pictures, and nothing the program reads can stall it or make it
// decode a picture far larger than any model takes.
TEST_F(ImageDataUri, WhatIsNotASoundPictureIsRefused)
{
    // A PNG header that declares 20000 x 20000 pixels, followed by a little data.
    std::string huge = Encode(4, 4, Format::kPng);
    const unsigned char dims[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
    huge.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    const std::string fifo = dir_ + "/pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string mime;
    } cases[] = {
        {Write("fake.gif", "GIF89a not really a picture"), "image/gif"},
        {Write("a.txt", "plain text, not an image"), ""},
        {Write("key.png", "-----BEGIN OPENSSH PRIVATE KEY-----"), "image/png"},
        {Write("empty.png", ""), ""},
        {dir_ + "/missing.png", ""},
        {Write("huge.png", huge), "image/png"},
        {"/dev/zero", "image/png"},
        {fifo, "image/png"},
        {dir_, "image/png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadImageAsDataUriCached(c.path, c.mime), "") << c.path;
}

TEST_F(ImageDataUri, CacheEncodesOnceUntilTheFileChanges)
{
    const std::string path = Write("c.png", Encode(16, 16, Format::kPng));
    const uint64_t before = ImageDataUriEncodeCount();
    const std::string first = LoadImageAsDataUriCached(path, "image/png");
    EXPECT_EQ(LoadImageAsDataUriCached(path, "image/png"), first);
    EXPECT_EQ(ImageDataUriEncodeCount() - before, 1u);
    LoadImageAsDataUriCached(path, "image/webp");
    EXPECT_EQ(ImageDataUriEncodeCount() - before, 2u);
    Poco::File(path).setLastModified(Poco::Timestamp() + 5000000);
    LoadImageAsDataUriCached(path, "image/webp");
    EXPECT_EQ(ImageDataUriEncodeCount() - before, 3u);
}

TEST(ImageDataUriScan, CountsOnlyValuesAfterAColon)
{
    const std::string body = R"({"a":[{"url":"data:image/png;base64,AAAA"},{"text":"see \"data:image/x\" here"},)"
                             R"({"url":"data:image/jpeg;base64,BB"}]})";
    const auto [bytes, count] = vt_elision::ScanImageDataUris(body);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes, std::string("data:image/png;base64,AAAA").size() + std::string("data:image/jpeg;base64,BB").size());
    EXPECT_EQ(vt_elision::ScanImageDataUris(R"({"u":"data:image/png)").second, 0u);
}

TEST(ImageDataUriBase64, NoLineBreaks)
{
    const std::string long_text(1000, 'x');
    const std::string b64 = Base64NoWrap(reinterpret_cast<const unsigned char*>(long_text.data()), long_text.size());
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    EXPECT_EQ(b64.size(), 1336u);
    EXPECT_EQ(Base64NoWrap(reinterpret_cast<const unsigned char*>("foob"), 4), "Zm9vYg==");
}

}  // namespace
