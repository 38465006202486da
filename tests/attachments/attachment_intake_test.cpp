// Intake routing, pasted-text names, and the chip and lightbox geometry and texts.
#include <gtest/gtest.h>

#include "attachments/attachment_intake.h"

namespace {

// Each path is routed twice, as a dropped file and as a picked one. Extensions match in any letter
// case, and the .docm row is the one where the two ways differ: a drop gets its own refusal, the
// picker the general one.
TEST(AttachmentIntake, RoutesByTypeInTableOrder)
{
    struct Case {
        const char* path;
        IntakeRoute drop;
        IntakeRoute picker;
    };
    const Case cases[] = {
        {"/a/Report.PDF", IntakeRoute::kPdf, IntakeRoute::kPdf},
        {"/a/book.xlsx", IntakeRoute::kSpreadsheet, IntakeRoute::kSpreadsheet},
        {"/a/letter.docx", IntakeRoute::kDocx, IntakeRoute::kDocx},
        {"/a/macros.docm", IntakeRoute::kDocmRejected, IntakeRoute::kUnsupported},
        {"/a/data.csv", IntakeRoute::kCsv, IntakeRoute::kCsv},
        {"/a/all.zip", IntakeRoute::kZip, IntakeRoute::kZip},
        {"/a/PHOTO.JPG", IntakeRoute::kImage, IntakeRoute::kImage},
        {"/a/Dockerfile", IntakeRoute::kText, IntakeRoute::kText},
        {"/a/main.cpp", IntakeRoute::kText, IntakeRoute::kText},
        {"/a/old.xls", IntakeRoute::kUnsupported, IntakeRoute::kUnsupported},
        {"/a/noext", IntakeRoute::kUnsupported, IntakeRoute::kUnsupported},
    };
    for (const Case& c : cases) {
        // The flag is true for a drop and false for the picker.
        EXPECT_EQ(RouteAttachmentPath(c.path, true), c.drop) << c.path;
        EXPECT_EQ(RouteAttachmentPath(c.path, false), c.picker) << c.path;
    }
    EXPECT_EQ(kInlineTextLimitBytes, 12288u);
}

// Both limits are inclusive. 12288 bytes is still an ordinary paste and one more makes an
// attachment; 67108864 bytes (64 MiB) is the largest attachment and one more is refused.
TEST(AttachmentIntake, PastedTextSizesAtTheirEdges)
{
    EXPECT_EQ(ClassifyPastedText(12288), PastedTextFate::kOrdinaryPaste);
    EXPECT_EQ(ClassifyPastedText(12289), PastedTextFate::kAttachment);
    EXPECT_EQ(ClassifyPastedText(67108864), PastedTextFate::kAttachment);
    EXPECT_EQ(ClassifyPastedText(67108865), PastedTextFate::kTooLarge);
}

TEST(AttachmentIntake, PastedTextNamesCarryTheLocalTimeAndANumber)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The zone is set to UTC first because the name uses local time; otherwise the expected text
    // would depend on the machine.
    const std::time_t when = 1781438400;  // 2026-06-14 12:00:00 UTC
    // Number 0 adds no suffix; a higher one is appended, which keeps names from the same second
    // apart.
    EXPECT_EQ(PastedTextFileName(when, 0), "Pasted-text-20260614-120000.txt");
    EXPECT_EQ(PastedTextFileName(when, 1), "Pasted-text-20260614-120000-1.txt");
}

TEST(AttachmentChips, ThumbnailAndCoverGeometry)
{
    struct Case {
        int w, h, tw, th;
    };
    // The longer side is limited to 240 and the ratio kept: 6000 by 4000 is scaled by 0.04 to 240
    // by 160. For 1000 by 1 the height would be 0.24 and is raised to 1, and 10 by 10 is not
    // enlarged.
    for (const Case& c : {Case{100, 3000, 8, 240}, Case{1000, 1, 240, 1}, Case{240, 240, 240, 240},
                          Case{6000, 4000, 240, 160}, Case{10, 10, 10, 10}}) {
        int tw = 0, th = 0;
        ThumbnailSize(c.w, c.h, tw, th);
        EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
    }
    // The shorter side must fill the 72 pixel square: 72 / 8 = 9, so the height becomes 240 * 9 =
    // 2160. The middle is shown, from row (2160 - 72) / 2 = 1044.
    const CoverGeometry g = CoverForThumbnail(8, 240, 72);
    EXPECT_EQ(g.scaledWidth, 72);
    EXPECT_EQ(g.scaledHeight, 2160);
    EXPECT_EQ(g.offsetX, 0);
    EXPECT_EQ(g.offsetY, 1044);  // rows 1044 to 1115
}

TEST(AttachmentChips, BadgesSizesLabelsAndTooltips)
{
    // The badge is the part after the last dot, in capitals and cut to four characters. A leading
    // dot counts here, so .bashrc gives BASH; with nothing after a dot, or no dot, it is FILE.
    const std::vector<std::pair<std::string, std::string>> badges = {
        {"report.pdf", "PDF"}, {"archive.tar.gz", "GZ"}, {"page.markdown", "MARK"}, {".bashrc", "BASH"},
        {"README", "FILE"},    {"notes.", "FILE"},       {"", "FILE"}};
    for (const auto& [name, badge] : badges)
        EXPECT_EQ(ChipExtensionBadge(name), badge) << name;
    // A size of zero gives no text, which is why the last tooltip below has no size part.
    EXPECT_EQ(ChipHumanBytes(0), "");
    // One byte below 1 MiB is still shown in KB, rounded up to 1024.
    EXPECT_EQ(ChipHumanBytes(1048575), "1024 KB");
    EXPECT_EQ(ChipTypeLabel(2), "Text file (workspace)");
    EXPECT_EQ(ChipTypeLabel(9), "File");
    // 1258291 / 1048576 is 1.2 to one decimal. The last argument adds the part about viewing.
    EXPECT_EQ(ChipTooltip("shot.png", "Image", 1258291, true),
              "shot.png\nImage  \xC2\xB7  1.2 MB\nClick to view  \xC2\xB7  \xC3\x97 to remove");
    EXPECT_EQ(ChipTooltip("a.txt", "Text file", 2048, false), "a.txt\nText file  \xC2\xB7  2 KB\nClick \xC3\x97 to remove");
    EXPECT_EQ(ChipTooltip("a.txt", "Text file", 0, false), "a.txt\nText file\nClick \xC3\x97 to remove");
}

TEST(AttachmentLightbox, FitsWithinLimitsAndNeverEnlarges)
{
    int mw = 0, mh = 0, w = 0, h = 0;
    // The results match 88% of the width and 82% of the height: 880 and 656. With the flag set, 28
    // pixels less height remain, giving 628.
    LightboxLimits(1000, 800, false, mw, mh);
    EXPECT_EQ(mw, 880);
    EXPECT_EQ(mh, 656);
    // The width is the tighter limit: 880 / 2000 = 0.44, so the height is 1000 * 0.44 = 440.
    LightboxFit(2000, 1000, mw, mh, w, h);
    EXPECT_EQ(w, 880);
    EXPECT_EQ(h, 440);
    LightboxLimits(1000, 800, true, mw, mh);
    EXPECT_EQ(mh, 628);
    LightboxFit(2000, 1000, mw, mh, w, h);
    EXPECT_EQ(w, 880);
    EXPECT_EQ(h, 440);
    // A small window would give less than 320 by 240, so these minimum limits apply.
    LightboxLimits(300, 200, true, mw, mh);
    EXPECT_EQ(mw, 320);
    EXPECT_EQ(mh, 240);
    LightboxFit(100, 100, 880, 656, w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
}

TEST(AttachmentLightbox, TheCaptionShortensTheNameNeverThePixelSize)
{
    // One unit of width per code point, so the expected texts are easy to count.
    const auto measure = [](const std::string& text) {
        int width = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and add nothing, so each character
        // counts once by its first byte.
        for (unsigned char c : text)
            width += (c & 0xC0) != 0x80;
        return width;
    };
    const std::string dot = "  \xC2\xB7  ";
    // The separator is 5 wide and the pixel size 8, so the name gets maxWidth - 13. At 17 that is
    // 4: two leading characters, the ellipsis and one trailing. At 15 only 2 remain, too few for a
    // shortened name, so it is dropped with its separator. The last row shows that cuts fall
    // between characters, not bytes.
    const struct {
        std::string name;
        int maxWidth;
        std::string caption;
    } cases[] = {
        {"a.png", 40, "a.png" + dot + "120 \xC3\x97 80"},
        {"a.png", 18, "a.png" + dot + "120 \xC3\x97 80"},
        {"a.png", 17, "a.\xE2\x80\xA6g" + dot + "120 \xC3\x97 80"},
        {"a.png", 16, "a\xE2\x80\xA6g" + dot + "120 \xC3\x97 80"},
        {"a.png", 15, "120 \xC3\x97 80"},
        {"a.png", 3, "120 \xC3\x97 80"},
        {"", 40, "120 \xC3\x97 80"},
        {"screenshot-long.png", 20, "scr\xE2\x80\xA6png" + dot + "120 \xC3\x97 80"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE5\x9B\xBE.png", 18, "\xC3\xA4\xC3\xB6\xE2\x80\xA6ng" + dot + "120 \xC3\x97 80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LightboxCaption(c.name, 120, 80, c.maxWidth, measure), c.caption) << c.name << " " << c.maxWidth;
}

}  // namespace
