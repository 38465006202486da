// The model manager's wording: sizes, the space check, the questions and the notes.
#include <gtest/gtest.h>

#include "models/link_texts.h"

namespace {

using namespace model_links;

TEST(LinkTexts, Sizes)
{
    // The unit is picked before rounding: 1048575 bytes is still below 1 MB, so it is shown in KB,
    // where 1023.999 rounds to 1024.0. TB is the largest unit, so 1 << 50 reads 1024.0 TB and not
    // a larger unit.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {1048575, "1024.0 KB"},     {5368709120ull, "5.0 GB"},
        {1ull << 40, "1.0 TB"}, {1ull << 50, "1024.0 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatSize(bytes), text) << bytes;
    // Zero and negative sizes both mean that the size is not known here, unlike in FormatSize,
    // where 0 is a real count and reads "0 B".
    EXPECT_EQ(SizeText(-1), "unknown size");
    EXPECT_EQ(SizeText(0), "unknown size");
    EXPECT_EQ(SizeText(2048), "2.0 KB");
}

TEST(LinkTexts, SpaceCheck)
{
    // A 64-bit type is needed, since 5 * gb is 5368709120 and does not fit in 32 bits.
    const int64_t gb = 1073741824;
    EXPECT_EQ(CheckSpace("m.gguf", 5 * gb, -1).line, "");  // unknown free space: no line, no refusal
    EXPECT_FALSE(CheckSpace("m.gguf", 5 * gb, -1).refused);
    EXPECT_EQ(CheckSpace("m.gguf", 5 * gb, 6 * gb).line, "Free space on the drive: 6.0 GB\n");
    EXPECT_FALSE(CheckSpace("m.gguf", -1, 1024).refused);  // no size: never refused
    // One byte less than the accepted 6 GB above is refused, so this 5 GB file needs a full 6 GB
    // free and not merely its own size.
    const auto refused = CheckSpace("m.gguf", 5 * gb, 6 * gb - 1);
    EXPECT_TRUE(refused.refused);
    // The free space is one byte short of 6 GB but still rounds to 6.0 in the message.
    EXPECT_EQ(refused.error, "Not enough disk space: m.gguf needs 5.0 GB and the drive has 6.0 GB free.");
}

TEST(LinkTexts, TheLargeDownloadQuestionSaysTheSizeAsEverySizeReads)
{
    // The catalogue's gpt-oss 20B (12100000000 bytes) reads "11.3 GB" in its row and here alike,
    // with the article the figure is spoken with.
    const struct {
        int64_t bytes;
        const char* opening;
    } cases[] = {
        {12100000000, "m.gguf is an 11.3 GB download.\n"},
        {19600000000, "m.gguf is an 18.3 GB download.\n"},
        {9000000000, "m.gguf is an 8.4 GB download.\n"},
        {5410000000, "m.gguf is a 5.0 GB download.\n"},
        {120259084288, "m.gguf is a 112.0 GB download.\n"},
        {12348030976, "m.gguf is an 11.5 GB download.\n"},
        {1236950581248, "m.gguf is a 1.1 TB download.\n"},
        {-1, "m.gguf is an unknown size download.\n"},
    };
    // The article follows how the number is spoken: "an" before 8, 11 and 18, "a" before 5, 112
    // and 1.1. Looking at the leading digits alone would get 112.0 wrong, as it starts like 11.
    for (const auto& c : cases) {
        const std::string text = LargeDownloadQuestion("m.gguf", c.bytes, -1);
        // The opening already ends its line, so the extra newline makes the blank line before the
        // question.
        EXPECT_EQ(text, std::string(c.opening) + "\nDownload it now?") << c.bytes;
    }
    // Known free space puts its line straight after the opening, ahead of the blank line.
    EXPECT_EQ(LargeDownloadQuestion("m.gguf", 5368709120, 6442450944),
              "m.gguf is a 5.0 GB download.\nFree space on the drive: 6.0 GB\n\nDownload it now?");
}

TEST(LinkTexts, Questions)
{
    // With no free-space text, the question goes straight from the size to the target folder.
    EXPECT_EQ(DownloadQuestion("m.gguf", -1, "", "/models/m"), "Download m.gguf (unknown size)?\n\nSaved to: /models/m");
    EXPECT_EQ(IdenticalCopyNote("m.gguf", "M"),
              "m.gguf is already in your models folder (in M) and is the same size as the linked file, so it was not "
              "downloaded again. Delete your copy first to force a fresh download.");

    // Every optional part is switched on here: the label, both sizes, the second folder, the
    // loaded warning and the free-space line.
    ReplaceFacts facts;
    facts.name = "m.gguf";
    facts.label = "M";
    // Both sizes are known and differ, which selects the "different size" sentence.
    facts.probedBytes = 2048;
    facts.yourBytes = 1024;
    facts.keepBothFolder = "/models/m (2)";
    facts.loaded = true;
    facts.freeLine = "Free space on the drive: 1.0 GB\n";
    EXPECT_EQ(ReplaceQuestion(facts),
              "m.gguf is already in your models folder (in M).\n\n"
              "The linked file is a different size (yours: 1.0 KB, link: 2.0 KB), so it is probably a different "
              "version of the file.\n\n"
              "Keep both: saves the new file in its own folder (/models/m (2)).\n"
              "Replace: overwrites your copy when the download finishes. If the download fails, your copy is kept. "
              "This model is loaded right now; eject it before replacing it.\n\n"
              "Download size: 2.0 KB\nFree space on the drive: 1.0 GB\n");
    // Fields left at their defaults drop their parts: no label in brackets, no "Keep both"
    // paragraph, no eject warning and no free-space line. Your own size alone is not enough for a
    // comparison, so the text says it can't tell.
    ReplaceFacts unknown;
    unknown.name = "m.gguf";
    unknown.yourBytes = 1024;
    EXPECT_EQ(ReplaceQuestion(unknown),
              "m.gguf is already in your models folder.\n\n"
              "Vantorell can't tell whether the linked file is the same as yours.\n\n"
              "Replace: overwrites your copy when the download finishes. If the download fails, your copy is kept.\n\n"
              "Download size: unknown size\n");
    EXPECT_EQ(DeleteQuestion("m", "/models/m.gguf", false), "Delete \"m\"?\n\nFile: /models/m.gguf\n\nThis cannot be undone.");
    // The last argument adds the paragraph about the model being selected; the rest of the
    // question stays as it was.
    EXPECT_EQ(DeleteQuestion("m", "/p", true),
              "Delete \"m\"?\n\nFile: /p\n\nThis model is currently selected/configured for Vantorell. If you delete "
              "it, choose another model before sending your next message.\n\nThis cannot be undone.");
}

TEST(LinkTexts, Notes)
{
    EXPECT_EQ(CompletionNote("m.gguf", false, "", false), "Downloaded m.gguf. It's now in your model picker.");
    EXPECT_EQ(CompletionNote("mmproj.gguf", true, "M", false),
              "Downloaded mmproj.gguf into M. It loads with that model the next time the model starts.");
    // The last flag adds the hint in brackets, because a model that is already running does not
    // pick up the new file until it is loaded again.
    EXPECT_EQ(CompletionNote("d-draft.gguf", true, "M", true),
              "Downloaded d-draft.gguf into M. It loads with that model the next time the model starts (eject it and "
              "load it again to use it now).");
    // The projector is recognised in capitals and in the middle of the name. The empty label means
    // that it was saved loose.
    EXPECT_EQ(CompletionNote("x-MMPROJ.gguf", true, "", false),
              "Downloaded x-MMPROJ.gguf to the models folder. Projectors aren't listed in the model picker; this one "
              "pairs with a loose model whose file name matches.");
    EXPECT_EQ(CompletionNote("d-draft.gguf", true, "", false),
              "Downloaded d-draft.gguf to the models folder. Draft models aren't listed in the model picker, and are "
              "only used from inside a model's own folder in the default models location.");
    // The text holds received and total bytes: 1048576 is 1.0 MB and 4194304 is 4.0 MB. The
    // percentage is passed in separately.
    EXPECT_EQ(ProgressNote("m.gguf", "1048576|4194304", 25), "Downloading m.gguf - 1.0 MB of 4.0 MB (25%)");
    // A total of 0 means that the length is unknown, so both "of ..." and the percentage are left
    // out.
    EXPECT_EQ(ProgressNote("m.gguf", "2048|0", 0), "Downloading m.gguf - 2.0 KB");
    // Text that does not parse counts as zero bytes received and an unknown total.
    EXPECT_EQ(ProgressNote("m.gguf", "junk", 0), "Downloading m.gguf - 0 B");
    // A run of newlines becomes one space, so the blank line leaves no double gap.
    EXPECT_EQ(OneLine("Could not save:\n/p\n\nReason: x"), "Could not save: /p Reason: x");
}

}  // namespace
