#include <gtest/gtest.h>

#include "app/base/icon_svg.h"

namespace {

std::size_t Count(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(IconSvg, TemplatesCarryTheirMarkersAndTitles)
{
    const struct {
        int id;
        const char* title;
        std::size_t markers;  // group stroke, plus the robot's two filled eyes
    } icons[] = {
        {0, "<title>Vantorell settings cogwheel</title>", 1},
        {1, "<title>Vantorell attach files paperclip</title>", 1},
        {2, "<title>Vantorell Agent robot</title>", 3},
        {3, "<title>Vantorell eject model</title>", 1},
    };
    for (const auto& icon : icons) {
        const std::string& svg = vt::IconTemplate(icon.id);
        EXPECT_NE(svg.find(icon.title), std::string::npos) << icon.id;
        EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos) << icon.id;
        EXPECT_EQ(Count(svg, vt::kIconColourMarker), icon.markers) << icon.id;
        EXPECT_EQ(Count(svg, vt::kIconSecondaryMarker), 0u) << icon.id;
    }
    EXPECT_NE(vt::IconTemplate(1).find("transform=\"rotate(40 12 12)\""), std::string::npos);
    EXPECT_TRUE(vt::IconTemplate(4).empty());
    EXPECT_TRUE(vt::IconTemplate(-1).empty());
}

TEST(IconSvg, RecolourReplacesEveryMarkerInUpperCaseHex)
{
    const std::string svg = vt::RecolouredIconSvg(2, vt::Rgb::Of(0xab, 0x0c, 0xef), vt::Rgb{});
    EXPECT_EQ(Count(svg, "#AB0CEF"), 3u);
    EXPECT_EQ(Count(svg, vt::kIconColourMarker), 0u);
    EXPECT_EQ(svg.find("#ab0cef"), std::string::npos);
    EXPECT_TRUE(vt::RecolouredIconSvg(4, vt::Rgb::Of(1, 2, 3), vt::Rgb{}).empty());
}

TEST(IconSvg, MarkersAreReplacedInOneScan)
{
    const std::vector<std::pair<std::string, std::string>> markers = {
        {vt::kIconColourMarker, "#7EE8A8"}, {vt::kIconSecondaryMarker, "#112233"}};
    // A primary colour equal to the secondary marker is not turned into the secondary colour,
    // and a replacement that recreates a marker with its neighbour is not scanned again.
    EXPECT_EQ(vt::ReplaceMarkers("a#D0D5DCb#7EE8A8c", markers), "a#7EE8A8b#112233c");
    EXPECT_EQ(vt::ReplaceMarkers("#D0D5#D0D5DCDC", {{"#D0D5DC", "#D0D5"}}), "#D0D5#D0D5DC");
    EXPECT_EQ(vt::ReplaceMarkers("", markers), "");
    // Without a valid secondary colour the secondary marker takes the primary colour.
    EXPECT_EQ(vt::ReplaceMarkers("#7EE8A8", {{vt::kIconSecondaryMarker, vt::HtmlColour(vt::Rgb::Of(255, 0, 16))}}),
              "#FF0010");
}
