// The scaled JPEG decoder against photos the toolkit writes: the size read from the header, the
// smallest scale that still covers the asked size, colours kept, and damaged or foreign data
// refused without a crash.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <string>

#include "attachments/jpeg_thumbnail.h"

namespace {

std::string Jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b)
{
    wxInitAllImageHandlers();
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), r, g, b);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_JPEG));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

TEST(JpegThumbnail, DecodesAtTheSmallestScaleThatCoversTheAskedSize)
{
    const std::string photo = Jpeg(1600, 1200, 200, 40, 40);
    int w = 0, h = 0;
    ASSERT_TRUE(vt_jpeg::ReadSize(photo, w, h));
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 1200);
    struct Case {
        int min_w, min_h, want_w, want_h;
    } cases[] = {
        {96, 96, 200, 150},     // an eighth still covers it
        {300, 100, 400, 300},   // a quarter
        {500, 500, 800, 600},   // a half
        {900, 100, 1600, 1200}, // only the full size
        {5000, 5000, 1600, 1200},
    };
    for (const Case& c : cases) {
        vt_jpeg::Pixels pixels;
        ASSERT_TRUE(vt_jpeg::DecodeScaled(photo, c.min_w, c.min_h, pixels)) << c.min_w;
        EXPECT_EQ(pixels.width, c.want_w) << c.min_w;
        EXPECT_EQ(pixels.height, c.want_h) << c.min_w;
        ASSERT_EQ(pixels.rgb.size(), static_cast<size_t>(c.want_w) * c.want_h * 3);
        // The middle pixel keeps its colour (within the format's loss).
        const size_t mid = (static_cast<size_t>(c.want_h / 2) * c.want_w + c.want_w / 2) * 3;
        EXPECT_NEAR(pixels.rgb[mid], 200, 8);
        EXPECT_NEAR(pixels.rgb[mid + 1], 40, 8);
    }
}

TEST(JpegThumbnail, RefusesDamagedAndForeignData)
{
    const std::string photo = Jpeg(64, 48, 10, 20, 30);
    vt_jpeg::Pixels pixels;
    int w = 0, h = 0;
    for (const std::string& bad : {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), photo.substr(0, 40),
                                   std::string("\xFF\xD8\xFF") + std::string(500, 'x')}) {
        EXPECT_FALSE(vt_jpeg::ReadSize(bad, w, h) && vt_jpeg::DecodeScaled(bad, 8, 8, pixels) && !pixels.rgb.empty())
            << bad.size();
    }
    EXPECT_FALSE(vt_jpeg::DecodeScaled(std::string(300, '\0'), 8, 8, pixels));
    EXPECT_TRUE(pixels.rgb.empty());
    // A photo cut short decodes what it has or is refused; it never crashes.
    const std::string cut = Jpeg(640, 480, 1, 2, 3).substr(0, 2000);
    vt_jpeg::DecodeScaled(cut, 8, 8, pixels);
    EXPECT_TRUE(pixels.rgb.empty() || pixels.rgb.size() == static_cast<size_t>(pixels.width) * pixels.height * 3);
}
