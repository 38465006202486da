// Recognising copied elision markers in tool-call arguments, the spool path and refusal text.
#include <gtest/gtest.h>

#include "records/toolcall_elision_marker.h"

namespace vt = vt_toolcall_elision;

namespace {

// The fixed wording that ends a marker's byte count. The tests build brackets and counts around
// it, so it must stay identical to what the recogniser looks for.
const std::string kPhrase = "of this old, already-executed tool call elided to fit context";

TEST(ToolcallElisionMarker, Recognition)
{
    EXPECT_TRUE(vt::ContainsArgElisionMarker("x... [TRUNCATED: 800 more bytes " + kPhrase));
    EXPECT_TRUE(vt::ContainsArgElisionMarker("{\"a\":\"[12 more bytes " + kPhrase + ". Not runnable\"}"));
    // The phrase alone is not enough: without the opening bracket, or without digits before "more
    // bytes", the text is not a marker.
    EXPECT_FALSE(vt::ContainsArgElisionMarker("12 more bytes " + kPhrase));
    EXPECT_FALSE(vt::ContainsArgElisionMarker("[TRUNCATED:  more bytes " + kPhrase));
    EXPECT_FALSE(vt::ContainsArgElisionMarker(kPhrase.substr(1)));
    // The first phrase has no bracket or count before it, so the search must go on to the second.
    EXPECT_TRUE(vt::ContainsArgElisionMarker(kPhrase + " [7 more bytes " + kPhrase));
}

TEST(ToolcallElisionMarker, SpoolPathAndRefusal)
{
    // The four backslashes are two in the string, as in escaped JSON arguments; the path comes
    // back with one.
    const std::string marker = "[TRUNCATED: 5 more bytes " + kPhrase + ". Not runnable as shown; full text: Vars\\\\elided_1.txt]";
    EXPECT_EQ(vt::SpoolPathFromMarker(marker), "Vars\\elided_1.txt");
    // A path of 260 characters is the longest accepted. One more gives an empty path, not a cut
    // one.
    EXPECT_EQ(vt::SpoolPathFromMarker("[1 more bytes " + kPhrase + "; full text: " + std::string(261, 'p') + "]"), "");
    EXPECT_EQ(vt::SpoolPathFromMarker("[1 more bytes " + kPhrase + "; full text: " + std::string(260, 'p') + "]").size(),
              260u);
    const std::string no_path = vt::CopiedElisionRejection("[1 more bytes " + kPhrase + "]", vt::kSpoolMissing);
    EXPECT_NE(no_path.find("Rewrite the complete arguments instead of copying the shortened form. "), std::string::npos);
    EXPECT_NE(vt::CopiedElisionRejection(marker, vt::kSpoolMissing).find("there is no file at Vars\\elided_1.txt."),
              std::string::npos);
    EXPECT_NE(vt::CopiedElisionRejection(marker, vt::kSpoolFound)
                  .find("The full original text is saved at Vars\\elided_1.txt: read it"),
              std::string::npos);
}

}  // namespace
