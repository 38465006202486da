// Drop import with temporary folders and recording callbacks: busy, size limits, files already in
// the working directory, free names, refused relative paths, links planted under the name, and
// the notices the user reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "attachment_test_support.h"
#include "attachments/drop_import.h"
#include "tests/support/fault_injection.h"

using namespace vt_attach_test;

namespace {

class DropImportTest : public ::testing::Test {
protected:
    DropImportTest()
    {
        // The callbacks read the fixture's fields at the moment they are called, not when they are
        // set up. A test can therefore change busy, cwd, attachResult or pending after the
        // controller exists.
        DropImportControllerCallbacks cb;
        cb.isBusy = [this] { return busy; };
        cb.displaySystemMessage = [this](const std::string& text) { notices.push_back(text); };
        cb.currentWorkingDirectory = [this] { return cwd; };
        cb.restoreComposerFocus = [this] { ++focus; };
        cb.markConversationChanged = [this] { ++changed; };
        auto record = [this](const std::string& abs, const std::string& rel) {
            attached.emplace_back(abs, rel);
            return attachResult;
        };
        // All kinds share one recorder, so the attached list shows the paths that were passed on
        // but not which kind of callback received them.
        cb.attachPdf = cb.attachSpreadsheet = cb.attachDocx = cb.attachCsv = cb.attachZip = cb.attachLargeText = record;
        cb.pendingCount = [this] { return pending; };
        controller = std::make_unique<DropImportController>(std::move(cb));
    }
    // Returns an empty string when there is no notice, so a missing notice shows up as a failed
    // comparison instead of reading from an empty list.
    std::string Last() const { return notices.empty() ? std::string() : notices.back(); }

    std::string src = vt_test::MakeTempDir("drop-src");
    std::string cwd = vt_test::MakeTempDir("drop-cwd");
    bool busy = false;
    bool attachResult = true;
    size_t pending = 0;
    int focus = 0;
    int changed = 0;
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::string>> attached;
    // Declared last and so destroyed first, while the fields that its callbacks refer to still
    // exist.
    std::unique_ptr<DropImportController> controller;
};

TEST_F(DropImportTest, BusyRefusesWithItsNoticeAndCopiesNothing)
{
    busy = true;
    // The source is a valid PDF file, so the busy state is the only reason left for the refusal.
    EXPECT_FALSE(controller->QueuePdfAttachmentFromDrop(MakeFile(src, "report.pdf", "%PDF")));
    EXPECT_EQ(Last(), "\xF0\x9F\x93\x84 PDF Drop\nVantorell is busy right now. Drop the PDF again after the current "
                      "task finishes.");
    EXPECT_NE(::access((cwd + "/report.pdf").c_str(), F_OK), 0);
}

TEST_F(DropImportTest, SizeLimitsAtTheirEdge)
{
    // The limit is 100 * 1024 * 1024 = 104857600 bytes, and a file of exactly that size is still
    // accepted.
    EXPECT_TRUE(controller->QueuePdfAttachmentFromDrop(SparseFile(src, "edge.pdf", 104857600)));
    EXPECT_EQ(Last(), "\xF0\x9F\x93\x84 PDF Imported  \xC2\xB7  copied  \xC2\xB7  100.0 MB\n> edge.pdf\n\nSaved to "
                      "working directory:\n" + cwd + "/edge.pdf");
    struct stat st {};
    ASSERT_EQ(::stat((cwd + "/edge.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 104857600);
    // The attach callback gets the absolute path of the copy and its path relative to the working
    // directory, not the path of the source.
    EXPECT_EQ(attached.back(), std::make_pair(cwd + "/edge.pdf", std::string("edge.pdf")));
    EXPECT_EQ(focus, 1);
    EXPECT_EQ(changed, 1);

    // One byte more is refused. Both figures in the notice read 100.0 MB, because the extra byte
    // disappears when rounding to one decimal.
    EXPECT_FALSE(controller->QueuePdfAttachmentFromDrop(SparseFile(src, "over.pdf", 104857601)));
    EXPECT_EQ(Last(), "\xF0\x9F\x93\x84 PDF Import  \xC2\xB7  blocked\n> over.pdf\n\nThat PDF is too large for "
                      "drag-and-drop import.\nLimit: 100.0 MB\nFile size: 100.0 MB");
    // Large text files have a lower limit of their own: 64 * 1024 * 1024 = 67108864 bytes, so this
    // one is a single byte over.
    EXPECT_FALSE(controller->QueueLargeTextAttachmentFromDrop(SparseFile(src, "big.log", 67108865)));
    EXPECT_NE(Last().find("Limit: 64.0 MB"), std::string::npos);
    EXPECT_EQ(attached.size(), 1u);
}

TEST_F(DropImportTest, AFileInsideTheWorkingDirectoryIsAttachedWhereItIs)
{
    const std::string inside = MakeFile(cwd, "sub/report.pdf", "%PDF");
    // The detour through ".." must be resolved before the path is compared and passed on: the
    // recorded path equals the plain one, and the relative path is "sub/report.pdf".
    EXPECT_TRUE(controller->QueuePdfAttachmentFromDrop(cwd + "/sub/../sub/report.pdf"));
    EXPECT_EQ(Last(), "\xF0\x9F\x93\x84 PDF Ready  \xC2\xB7  already in working directory\n> report.pdf");
    EXPECT_EQ(attached.back(), std::make_pair(inside, std::string("sub/report.pdf")));
    // Nothing was copied, so the conversation is not marked as changed, unlike after an import
    // that makes a copy.
    EXPECT_EQ(changed, 0);
}

TEST_F(DropImportTest, TakenNamesGetTheNextNumber)
{
    MakeFile(cwd, "report.pdf", "old");
    const std::string source = MakeFile(src, "report.pdf", "new");
    EXPECT_TRUE(controller->QueuePdfAttachmentFromDrop(source));
    // Dropping the same source again makes another copy: the first drop takes "report (1).pdf", so
    // this one moves on to "report (2).pdf". The content is not compared with what is already
    // there.
    EXPECT_TRUE(controller->QueuePdfAttachmentFromDrop(source));
    EXPECT_EQ(vt_test::ReadFile(cwd + "/report.pdf"), "old");
    EXPECT_EQ(vt_test::ReadFile(cwd + "/report (1).pdf"), "new");
    EXPECT_EQ(vt_test::ReadFile(cwd + "/report (2).pdf"), "new");
    EXPECT_EQ(attached.back().second, "report (2).pdf");

    // A name without an extension gets the number at its very end.
    MakeFile(cwd, "Dockerfile", "FROM a");
    EXPECT_TRUE(controller->QueueLargeTextAttachmentFromDrop(MakeFile(src, "Dockerfile", "FROM b")));
    EXPECT_EQ(attached.back().second, "Dockerfile (1)");
}

TEST_F(DropImportTest, LinksUnderTheNameAreTakenAndNeverWrittenThrough)
{
    const std::string victim = MakeFile(src, "victim.txt", "keep");
    ASSERT_EQ(::symlink(victim.c_str(), (cwd + "/data.csv").c_str()), 0);
    // This link points at nothing. A check that follows links would report the name as free, and
    // writing to it would then create the missing file in the other folder.
    ASSERT_EQ(::symlink((src + "/missing").c_str(), (cwd + "/data (1).csv").c_str()), 0);
    EXPECT_TRUE(controller->QueueCsvAttachmentFromDrop(MakeFile(src, "data.csv", "a,b")));
    EXPECT_EQ(attached.back().second, "data (2).csv");
    EXPECT_EQ(vt_test::ReadFile(victim), "keep");
    EXPECT_NE(::access((src + "/missing").c_str(), F_OK), 0);
    // Straight at a link the exclusive copy fails and leaves nothing behind.
    EXPECT_FALSE(DropImport_CopyFileExclusive(src + "/data.csv", cwd + "/data (1).csv"));
    EXPECT_NE(::access((src + "/missing").c_str(), F_OK), 0);
}

// A process killed while it copies dropped files, at the moment a copy is seen half-written: every
// name in the working directory holds the whole file; only a staged (hidden) file may be cut.
TEST_F(DropImportTest, ACopyKilledMidWayLeavesNoCutFileUnderTheName)
{
    std::string bytes(8 << 20, '\0');
    // Multiplying by 7 alone repeats every 256 bytes, so neighbouring blocks would look alike.
    // Adding i >> 12 shifts the pattern by one for each 4096 bytes, which makes a skipped or
    // misplaced block visible in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    const std::string source = MakeFile(src, "big.csv", bytes);
    // The fixed seed gives the same sequence of random numbers in each run.
    std::mt19937 random(99);
    size_t reported = 0;
    for (int round = 0; round < 4; ++round) {
        const int reports = static_cast<int>(random() % 3);
        ASSERT_NO_FATAL_FAILURE(vt_test::RunAndKill(
            [&](int progress) {
                // Copies under new names without end, until the process is killed. A copy is
                // reported only after it has returned, so a reported number stands for a finished
                // file; a failed copy leaves with code 4.
                for (uint32_t copied = 1;; ++copied) {
                    if (!DropImport_CopyFileExclusive(source, cwd + "/big " + std::to_string(copied) + ".csv"))
                        ::_exit(4);
                    vt_test::ReportProgress(progress, copied);
                }
            },
            reports, 1000, random, reported, round, [&] {
                // The directory changes while it is being scanned. With an error code, a file that
                // vanishes or is renamed before its size is read does not throw, and it is not
                // counted as half-written.
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(cwd, error))
                    if (entry.file_size(error) < bytes.size() && !error)
                        return true;
                return false;
            }));
        size_t copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
            const std::string name = entry.path().filename().string();
            // A leading dot marks a staged file, which the kill may have cut short. Any other name
            // must hold all the bytes.
            if (name[0] != '.') {
                ++copies;
                // Compared inside ASSERT_TRUE so that a failure prints the round and name rather
                // than two strings of 8 MB.
                ASSERT_TRUE(vt_test::ReadFile(entry.path().string()) == bytes) << "round " << round << ": " << name;
            }
            // Clearing the folder frees "big 1.csv" for the next round; the exclusive copy refuses
            // a name that exists.
            std::filesystem::remove(entry.path());
        }
        // There may be more copies than reports, since another one can finish before the kill
        // takes effect, but not fewer.
        EXPECT_GE(copies, static_cast<size_t>(reports)) << "round " << round;
    }
}

TEST_F(DropImportTest, RefusalsAndTheirNotices)
{
    // A missing file and a wrong extension are refused without a word, in contrast to the refusals
    // further down, which each leave a notice.
    EXPECT_FALSE(controller->QueuePdfAttachmentFromDrop(src + "/missing.pdf"));
    EXPECT_FALSE(controller->QueuePdfAttachmentFromDrop(MakeFile(src, "not.txt", "x")));
    EXPECT_TRUE(notices.empty());

    // The file is never created, so the notice is built from the path alone and shows just its
    // last part.
    controller->NotifyDocmDropRejected(src + "/macros.docm");
    EXPECT_EQ(Last(), "\xF0\x9F\x93\x84 Word Document (.docm)  \xC2\xB7  not auto-attached\n> macros.docm\n\n"
                      "Macro-enabled .docm files can contain executable VBA macros, so Vantorell does not auto-attach "
                      "them via drag-and-drop. If the file does not need macros, save it as .docx and try again. "
                      "Otherwise place it manually in this conversation's working directory and ask the assistant to "
                      "inspect it from there.");

    // The folder is changed after the controller was built, which works because it asks for the
    // working directory through its callback.
    cwd = src + "/gone";
    EXPECT_FALSE(controller->QueueZipAttachmentFromDrop(MakeFile(src, "a.zip", "PK")));
    EXPECT_EQ(Last(), "\xF0\x9F\x93\xA6 ZIP Drop\nThe current Vantorell working directory was not found.\n\n"
                      "Current working directory:\n" + src + "/gone");
}

TEST_F(DropImportTest, ARefusedAttachAfterTheCopyIsReported)
{
    attachResult = false;
    // Ten pending attachments make the full list the reason that the notice gives for the refusal.
    pending = 10;
    EXPECT_FALSE(controller->QueueDocxAttachmentFromDrop(MakeFile(src, "a.docx", "PK")));
    // The copy is announced before attaching is tried, so the user sees two notices: the import,
    // then the failure to attach.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("Imported"), std::string::npos);
    EXPECT_NE(notices[1].find("in the working directory but was not attached"), std::string::npos);
    EXPECT_NE(notices[1].find("limit of 10 attachments"), std::string::npos);
    // The copy stays in the working directory after the refusal; it is not rolled back.
    EXPECT_EQ(vt_test::ReadFile(cwd + "/a.docx"), "PK");
    EXPECT_EQ(focus, 0);
}

TEST(DropImportPaths, RelativePaths)
{
    struct Case {
        std::string file, folder, relative;
        bool inside;
    };
    // "/wx/a.pdf" begins with the same letters as "/w" but lies in another folder, so comparing
    // prefixes is not enough without the separator. The folder itself is not inside itself. A
    // colon, newline or tab in the name is refused even though the file does lie in the folder.
    const std::vector<Case> cases = {
        {"/w/a.pdf", "/w", "a.pdf", true},           {"/w/sub/a.pdf", "/w", "sub/a.pdf", true},
        {"/x/a.pdf", "/w", "", false},               {"/w", "/w", "", false},
        {"/w/a:b.pdf", "/w", "", false},             {"/w/a\nb.pdf", "/w", "", false},
        {"/w/tab\t.pdf", "/w", "", false},           {"/wx/a.pdf", "/w", "", false},
    };
    for (const Case& c : cases) {
        std::string rel;
        EXPECT_EQ(DropImport_MakeRelativePathIfInsideCwd(c.file, c.folder, rel), c.inside) << c.file;
        // After a refusal the output must still be empty, so no partial path is left for a caller
        // to pick up.
        EXPECT_EQ(rel, c.relative) << c.file;
    }
}

}  // namespace
