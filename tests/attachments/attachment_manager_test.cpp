// The pending list: limits at their edges, refusals that change nothing, text decoding, and the
// type, MIME and kind tables.
#include <gtest/gtest.h>

#include <functional>

#include "attachment_test_support.h"

using namespace vt_attach_test;

namespace {

// Gives each test its own folder and an empty manager whose log lines and change callbacks are
// recorded.
class AttachmentManagerTest : public ::testing::Test {
protected:
    std::string dir = vt_test::MakeTempDir("attach");
    CountingManager c;
    // A short name for the manager inside c, so it has to be declared after c.
    AttachmentManager& m = c.manager;
};

TEST_F(AttachmentManagerTest, TenPendingRefusesEveryAttachBeforeLookingAtItsInput)
{
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(m.AttachImageFromBase64("QUJD", "a" + std::to_string(i) + ".png"));
    // Filling the list has logged and counted changes; both records are reset so that only the
    // refused calls could add to them.
    c.log.channel->lines.clear();
    c.changes = 0;
    const std::string text = MakeFile(dir, "a.txt", "hello");
    const std::string pdf = MakeFile(dir, "a.pdf", "%PDF");
    const std::string png = MakeFile(dir, "a.png", "png");
    // The paste's file does not even match its text: only the limit may refuse it first.
    const std::vector<std::function<bool()>> attaches = {
        [&] { return m.AttachImageFromFile(png); },
        [&] { return m.AttachImageFromBase64("QUJD", "x.png"); },
        [&] { return m.AttachTextFile(text); },
        [&] { return m.AttachPastedText("hello", text); },
        [&] { return m.AttachTextFileRef(text, "a.txt"); },
        [&] { return m.AttachPdfFile(pdf, "a.pdf"); },
        [&] { return m.AttachSpreadsheetFile(MakeFile(dir, "a.xlsx", "x"), ""); },
        [&] { return m.AttachDocxFile(MakeFile(dir, "a.docx", "x"), ""); },
        [&] { return m.AttachCsvFile(MakeFile(dir, "a.csv", "x"), ""); },
        [&] { return m.AttachZipFile(MakeFile(dir, "a.zip", "x"), ""); },
    };
    for (const auto& attach : attaches)
        EXPECT_FALSE(attach());
    EXPECT_EQ(m.m_attachments.size(), 10u);
    // A refusal at the limit is silent: no log line and no change callback.
    EXPECT_TRUE(c.log.channel->lines.empty());
    EXPECT_EQ(c.changes, 0);

    // Going from ten to nine makes room for exactly one more, which the next attach uses.
    m.RemoveAt(3);
    EXPECT_EQ(c.changes, 1);
    EXPECT_TRUE(m.AttachTextFile(text));
    EXPECT_EQ(m.m_attachments.back().data, "hello");
}

TEST_F(AttachmentManagerTest, SizeLimitsHoldAtTheirExactEdges)
{
    // 52428800 bytes is 50 MiB, the largest image file accepted.
    EXPECT_TRUE(m.AttachImageFromFile(SparseFile(dir, "edge.png", 52428800)));
    EXPECT_EQ(m.m_attachments.back().size, 52428800u);
    // Base64 turns every started group of 3 bytes into 4 characters: 17476267 groups * 4 =
    // 69905068.
    EXPECT_EQ(m.m_attachments.back().data.size(), 69905068u);
    EXPECT_FALSE(m.AttachImageFromFile(SparseFile(dir, "over.png", 52428801)));
    EXPECT_FALSE(m.AttachImageFromFile(SparseFile(dir, "empty.png", 0)));
    m.Clear();

    // The limit for ready-made base64 counts characters, and it lies 16 above the encoded length
    // of the largest image file.
    EXPECT_TRUE(m.AttachImageFromBase64(std::string(69905084, 'A'), "clip.png"));
    // An image given as base64 is stored with size 0, since its decoded size is not recorded.
    EXPECT_EQ(m.m_attachments.back().size, 0u);
    EXPECT_FALSE(m.AttachImageFromBase64(std::string(69905085, 'A'), "clip.png"));
    EXPECT_FALSE(m.AttachImageFromBase64("", "clip.png"));
    m.Clear();

    // Text up to 102400 bytes (100 KiB) is taken into the list itself; a larger file is refused
    // there and has to be attached as a reference.
    const std::string inlineEdge = SparseFile(dir, "edge.txt", 102400);
    const std::string over = SparseFile(dir, "over.txt", 102401);
    EXPECT_TRUE(m.AttachTextFile(inlineEdge));
    EXPECT_FALSE(m.AttachTextFile(over));
    EXPECT_TRUE(m.AttachTextFileRef(over, "over.txt"));
    // An empty second argument is allowed, and the reference then still names the file.
    EXPECT_TRUE(m.AttachTextFileRef(SparseFile(dir, "ref.txt", 67108864), ""));
    EXPECT_FALSE(m.AttachTextFileRef(SparseFile(dir, "ref2.txt", 67108865), ""));
    EXPECT_EQ(m.m_attachments.back().kind, kAttachTextFileRef);
    // A reference stores a text that names the file, so the 64 MiB of content are not copied into
    // the list.
    EXPECT_NE(m.m_attachments.back().data.find("ref.txt"), std::string::npos);
    m.Clear();

    const std::string big(67108864, 'x');
    // The saved file has to hold the paste too, because the manager compares the two.
    const std::string bigFile = MakeFile(dir, "Pasted-big.txt", big);
    EXPECT_TRUE(m.AttachPastedText(big, bigFile));
    EXPECT_EQ(m.m_attachments.back().path, bigFile);
    EXPECT_EQ(m.m_attachments.back().name, "Pasted-big.txt");
    // Text and file agree here, so the size limit is the reason for the refusal.
    EXPECT_FALSE(m.AttachPastedText(big + "x", MakeFile(dir, "Pasted-over.txt", big + "x")));
}

TEST_F(AttachmentManagerTest, PastedTextRefusals)
{
    // Four bytes, matching "abcd" and not "abc".
    const std::string saved = MakeFile(dir, "p.txt", "abcd");
    EXPECT_FALSE(m.AttachPastedText("abc", saved)) << "saved file one byte longer than the text";
    EXPECT_FALSE(m.AttachPastedText("abcd", "p.txt")) << "relative path";
    EXPECT_FALSE(m.AttachPastedText("", saved));
    EXPECT_FALSE(m.AttachPastedText("abcd", dir + "/missing.txt"));
    EXPECT_FALSE(m.AttachPastedText("abcd", dir)) << "a folder";
    // Refused pastes must not run the change callback, or a listener would redraw for nothing.
    EXPECT_EQ(c.changes, 0);
    EXPECT_TRUE(m.AttachPastedText("abcd", saved));
    EXPECT_EQ(c.log.channel->lines.back(), "Pasted text attached: p.txt (4 bytes)");
}

TEST_F(AttachmentManagerTest, ByteOrderMarksAreDecodedOrKept)
{
    struct Case {
        // Rows with zero bytes give their length explicitly, as a string made from the bare
        // literal would end at the first zero.
        std::string bytes;
        std::string text;
    };
    // UTF-16 in either byte order is decoded when it is complete. An odd byte count, an unpaired
    // surrogate (D800 followed by 'A') or a mark with nothing after it leaves the bytes as they
    // were. A complete UTF-8 mark is removed; a partial one and invalid UTF-8 are kept.
    const std::vector<Case> cases = {
        {std::string("\xFF\xFE\x68\x00\x69\x00", 6), "hi"},
        {std::string("\xFE\xFF\x00\x68\x00\x69", 6), "hi"},
        {std::string("\xFF\xFE\x68\x00\x69", 5), std::string("\xFF\xFE\x68\x00\x69", 5)},
        {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), std::string("\xFF\xFE\x00\xD8\x41\x00", 6)},
        {std::string("\xFF\xFE", 2), std::string("\xFF\xFE", 2)},
        {"\xEF\xBB\xBFhello", "hello"},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xC3\x28 not utf-8", "\xC3\x28 not utf-8"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = MakeFile(dir, "t" + std::to_string(i) + ".txt", cases[i].bytes);
        ASSERT_TRUE(m.AttachTextFile(path)) << i;
        EXPECT_EQ(m.m_attachments.back().data, cases[i].text) << i;
        // The stored size is that of the file: the six bytes of the first row count although its
        // text is the two characters "hi".
        EXPECT_EQ(m.m_attachments.back().size, cases[i].bytes.size()) << i;
        m.Clear();
    }
    m.AttachTextFile(MakeFile(dir, "hi.txt", std::string("\xFF\xFE\x68\x00\x69\x00", 6)));
    // Unlike the stored size, the log line counts the decoded text, hence 2 bytes for a file of 6.
    EXPECT_EQ(c.log.channel->lines.back(), "Text file attached: hi.txt (2 bytes) [1 pending]");
}

TEST_F(AttachmentManagerTest, DocumentsCheckTheirExtensionAndKeepTheToolArgument)
{
    // The extension matches in any letter case, and the second argument is stored unchanged as the
    // path for the tool.
    EXPECT_TRUE(m.AttachPdfFile(MakeFile(dir, "Report.PDF", "x"), "sub/Report.PDF"));
    // Only the last extension counts, so .pdf.txt is not a PDF.
    EXPECT_FALSE(m.AttachPdfFile(MakeFile(dir, "report.pdf.txt", "x"), ""));
    EXPECT_TRUE(m.AttachDocxFile(MakeFile(dir, "form.docm", "x"), ""));
    EXPECT_FALSE(m.AttachSpreadsheetFile(MakeFile(dir, "old.xls", "x"), ""));
    EXPECT_FALSE(m.AttachZipFile(dir + "/missing.zip", ""));
    ASSERT_EQ(m.m_attachments.size(), 2u);
    EXPECT_EQ(m.m_attachments[0].data, "sub/Report.PDF");
    EXPECT_EQ(m.m_attachments[0].size, 1u);
    // With an empty argument the file name itself becomes the tool argument.
    EXPECT_EQ(m.m_attachments[1].data, "form.docm");
    EXPECT_EQ(c.log.channel->lines[0], "PDF attached: Report.PDF -> pdf_extract_text arg: sub/Report.PDF [1 pending]");
    EXPECT_EQ(c.log.channel->lines[1], "DOCX attached: form.docm -> docx tool arg: form.docm [2 pending]");
}

TEST_F(AttachmentManagerTest, RemoveAtAndClearRunTheCallbackOnlyOnAChange)
{
    m.Clear();
    EXPECT_EQ(c.changes, 0);
    const std::string text = MakeFile(dir, "same.txt", "x");
    for (int i = 0; i < 3; ++i)
        m.AttachTextFile(text);
    // The same file may be attached more than once; duplicates are not merged.
    EXPECT_EQ(m.GetFileNames(), (std::vector<std::string>{"same.txt", "same.txt", "same.txt"}));
    c.changes = 0;
    // With three entries the valid indexes are 0 to 2, so 3 is ignored without a callback.
    m.RemoveAt(3);
    EXPECT_EQ(c.changes, 0);
    m.RemoveAt(1);
    EXPECT_EQ(c.changes, 1);
    EXPECT_EQ(c.log.channel->lines.back(), "Attachment removed: same.txt [2 remaining]");
    m.AttachTextFile(text);
    m.Clear();
    // One for the removal, one for the new attach and one for Clear, which reports once however
    // many entries it drops.
    EXPECT_EQ(c.changes, 3);
    EXPECT_EQ(c.log.channel->lines.back(), "All attachments cleared (3 removed)");
    EXPECT_TRUE(m.m_attachments.empty());
}

TEST(AttachmentTables, MimeTypes)
{
    // Some names such as Dockerfile and .env are recognised whole, after the folder part is cut
    // off at either kind of slash. Otherwise the last extension decides, and an unknown or missing
    // one gives the general binary type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Dockerfile", "text/plain"}, {"config/.env", "text/plain"}, {"x.SQL", "application/sql"},
        {"archive.zip", "application/octet-stream"}, {"README", "application/octet-stream"},
        {"name.", "application/octet-stream"}, {"C:\\docs\\a.md", "text/markdown"}, {"photo.JPEG", "image/jpeg"},
        {"a.docm", "application/vnd.ms-word.document.macroEnabled.12"}, {"main.hxx", "text/x-c++src"},
        {"main.c", "text/x-csrc"}, {"data.csv", "text/csv"}, {"dir.d/.gitignore", "text/plain"},
    };
    for (const auto& [name, mime] : cases)
        EXPECT_EQ(AttachmentManager::GuessMimeType(name), mime) << name;
}

TEST(AttachmentTables, TypeTests)
{
    struct Case {
        const char* name;
        bool image, spreadsheet, csv, zip, text;
    };
    // A name such as .env matches as a whole, while a.env does not match by extension. A name that
    // is just a dot and letters has no extension here, so .png is not an image.
    const Case cases[] = {
        {"photo.JPG", true, false, false, false, false},  {"a.webp", true, false, false, false, false},
        {"book.xlsx", false, true, false, false, false},  {"old.xlsm", false, false, false, false, false},
        {"data.csv", false, false, true, false, false},   {"a.ZIP", false, false, false, true, false},
        {"Dockerfile", false, false, false, false, true}, {".gitignore", false, false, false, false, true},
        {"build.dockerfile", false, false, false, false, true}, {"a.env", false, false, false, false, false},
        {"/x/.env", false, false, false, false, true},     {"main.rs", false, false, false, false, true},
        {".png", false, false, false, false, false},      {"noext", false, false, false, false, false},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(AttachmentManager::IsImageFile(t.name), t.image) << t.name;
        EXPECT_EQ(AttachmentManager::IsSpreadsheetFile(t.name), t.spreadsheet) << t.name;
        EXPECT_EQ(AttachmentManager::IsCsvFile(t.name), t.csv) << t.name;
        EXPECT_EQ(AttachmentManager::IsZipFile(t.name), t.zip) << t.name;
        EXPECT_EQ(AttachmentManager::IsTextFile(t.name), t.text) << t.name;
    }
}

TEST(AttachmentTables, KindsMapToTypesAndRecordsFollowTheList)
{
    // The index is the kind number. Kinds 1, 2 and 8 share the Text type, so the type alone does
    // not tell a reference from inline text.
    const AttachmentType expected[] = {Image, Text, Text, Pdf, Spreadsheet, Docx, Csv, Zip, Text};
    for (int kind = 0; kind < 9; ++kind)
        EXPECT_EQ(AttachmentTypeForKind(kind), expected[kind]) << kind;

    AttachmentManager m;
    // Entries are put in directly, without the checks of the attach functions, so the records can
    // be tested without files.
    m.m_attachments.push_back({kAttachTextFileRef, "card", "big.log", 99, {}});
    m.m_attachments.push_back({kAttachImage, "QUJD", "shot.png", 3, {}});
    const std::vector<AttachmentInfo> infos = m.GetAttachmentInfo();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].type, Text);
    EXPECT_EQ(infos[0].mimeType, "text/plain");
    EXPECT_EQ(infos[0].size, 99u);
    EXPECT_EQ(infos[1].type, Image);
    // The storage path stays empty in the records, so it cannot be used to find a pending
    // attachment.
    EXPECT_TRUE(infos[0].storagePath.empty() && infos[1].storagePath.empty());
}

}  // namespace
