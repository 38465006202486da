// The marker scan used by the reasoning stripper, the call parser and the request size estimate.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/marker_search.h"

namespace {

constexpr size_t npos = std::string_view::npos;

TEST(FindMarker, Cases)
{
    const struct {
        std::string_view text;
        std::string_view marker;
        size_t from;
        size_t found;
    } cases[] = {
        {"<think>a", "<think>", 0, 0},
        {"a</think>", "</think>", 0, 1},
        {"a</think>", "<think>", 0, npos},
        {"ab<thin", "<think>", 0, npos},
        {"<thinking> <think>", "<think>", 0, 11},
        {"<<think>>", "<think>", 0, 1},
        {"<</think>>", "</think>", 0, 1},
        {"</think<think>", "</think>", 0, npos},
        {"</think<think>", "<think>", 0, 7},
        {"<think><think>", "<think>", 1, 7},
        {"<think>", "<think>", 1, npos},
        {"<think>", "<think>", 8, npos},
        {"", "<think>", 0, npos},
        {"x<>", "<>", 0, 1},
        {"a``b```", "```", 0, 4},
        {"<tool_call> x </think>", "think>", 0, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_text::FindMarker(c.text, c.marker, c.from), c.found) << c.text << " / " << c.marker;
}

TEST(FindLastMarker, Cases)
{
    const struct {
        std::string_view text;
        std::string_view marker;
        size_t found;
    } cases[] = {
        {"a</think>b</think>", "</think>", 10},
        {"</think>plan", "</think>", 0},
        {"</think>x</think", "</think>", 0},
        {"</think<</think>>", "</think>", 8},
        {"plan <think> only", "</think>", npos},
        {"</thin", "</think>", npos},
        {"", "</think>", npos},
        {"a<b<", "<", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_text::FindLastMarker(c.text, c.marker), c.found) << c.text << " / " << c.marker;
}

// A text dense with the markers' first and last bytes and with near-markers, a marker put at many
// places (both sides of every sixteen-byte step and of long stretches of false candidates), each
// searched from many starts: the answer is always std::string_view::find's (and rfind's for the
// text cut just after the marker).
TEST(FindMarker, AgreesWithFindInDenseText)
{
    std::string filler;
    while (filler.size() < 1400)
        filler += "<thin<</think <tool_call>> k>``<t";
    for (std::string_view marker : {"<think>", "</think>", "```", "<tool_call>", "think>"}) {
        for (size_t place = 0; place + marker.size() <= filler.size(); place += 37) {
            std::string text = filler;
            text.replace(place, marker.size(), marker);
            const std::string_view view = text;
            for (size_t from = 0; from <= text.size(); from += from < place + 20 ? 13 : 211)
                ASSERT_EQ(vt_text::FindMarker(view, marker, from), view.find(marker, from))
                    << marker << " at " << place << " from " << from;
            ASSERT_EQ(vt_text::FindLastMarker(view.substr(0, place + marker.size() + 3), marker),
                      view.substr(0, place + marker.size() + 3).rfind(marker))
                << marker << " last at " << place;
        }
    }
}

}  // namespace
