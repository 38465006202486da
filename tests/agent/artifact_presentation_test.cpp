// The title a successful script run gets from the files it handed over.
#include <gtest/gtest.h>

#include "agent/artifact_presentation.h"

namespace {

// Builds a file record from a display name, a language and a disk path, which the tests put into a
// tool result before calling ApplyArtifactPresentation. That call rewrites the result's icon and
// title in place according to the kinds of the files, and leaves them alone when the result has an
// error or no files.
PresentedFile File(const std::string& name, const std::string& language = {}, const std::string& path = {})
{
    PresentedFile f;
    f.display_name = name;
    f.language = language;
    f.disk_path = path;
    return f;
}

}  // namespace

TEST(ArtifactPresentation, TitleFromTheKindsOfTheFiles)
{
    const std::string page = "\xF0\x9F\x93\x84", chart = "\xF0\x9F\x93\x8A", memo = "\xF0\x9F\x93\x9D",
                      picture = "\xF0\x9F\x96\xBC", clip = "\xF0\x9F\x93\x8E", box = "\xF0\x9F\x93\xA6";
    // The kind comes from the extension in any letter case, or from the language if the name has
    // none; an empty name falls back to the disk path. Files of one kind give its plural title, so
    // data.csv and more.xlsx are "Create Spreadsheets". Mixed or unknown kinds become "Create
    // Files", with a different icon from a single unknown file.
    struct Case {
        std::vector<PresentedFile> files;
        std::string icon, title;
    } cases[] = {
        {{File("report.XLSX")}, chart, "Create Spreadsheet"},
        {{File("data.csv"), File("more.xlsx")}, chart, "Create Spreadsheets"},
        {{File("notes.markdown")}, memo, "Create Markdown Document"},
        {{File("notes", "markdown")}, memo, "Create Markdown Document"},
        {{File("a.md"), File("b", "MD")}, memo, "Create Markdown Documents"},
        {{File("letter.docx")}, page, "Create Word Document"},
        {{File("x.pdf"), File("y.pdf")}, page, "Create PDFs"},
        {{File("log.txt")}, page, "Create Text Document"},
        {{File("out", "text")}, page, "Create Text Document"},
        {{File(".hidden")}, clip, "Create File"},
        {{File("archive.zip")}, clip, "Create File"},
        {{File("a.png"), File("b.svg")}, picture, "Create Images"},
        {{File("a.png"), File("b.csv")}, box, "Create Files"},
        {{File("a.zip"), File("b")}, box, "Create Files"},
        {{File("C:\\out\\chart.png")}, picture, "Create Image"},
        {{File("", "", "/tmp/out/table.csv")}, chart, "Create Spreadsheet"},
    };
    for (const Case& c : cases) {
        ToolInvocationResult r;
        // Filled beforehand so that a case passes only if both values are replaced.
        r.icon = "old";
        r.title = "Run Python Script";
        r.presented_files = c.files;
        ApplyArtifactPresentation(r);
        EXPECT_EQ(r.icon, c.icon) << c.title << " " << c.files.front().display_name;
        EXPECT_EQ(r.title, c.title) << c.files.front().display_name;
    }
}

TEST(ArtifactPresentation, AnErrorOrNoFilesKeepsTheTitle)
{
    ToolInvocationResult failed;
    failed.icon = "i";
    failed.title = "Run Python Script";
    // The error wins even though a file was handed over.
    failed.error = "Traceback";
    failed.presented_files = {File("a.png")};
    ApplyArtifactPresentation(failed);
    EXPECT_EQ(failed.title, "Run Python Script");
    ToolInvocationResult none;
    none.title = "Run Python Script";
    ApplyArtifactPresentation(none);
    EXPECT_EQ(none.title, "Run Python Script");
    // An icon that was empty stays empty; no default is filled in.
    EXPECT_EQ(none.icon, "");
}
