// Generated images: names, numbering around existing files, the extension allowlist and what
// happens to entries that are not stored.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <random>

#include "app/base/base64url.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"
#include "ui/main/generated_images.h"

using namespace generated_images;

namespace {

// "PNG" and "hello" in Base64.
const std::string kPng = "data:image/png;base64,UE5H";
// The same instant as the Unix time 1741356309 in UTC, which the TimeStamp check relies on.
const std::string kStamp = "20250307_140509";

}  // namespace

TEST(GeneratedImageNames, ExtensionsComeFromAnAllowlist)
{
    // The subtype is matched without regard to case, and "jpeg" and "jpg" both give "jpg". The
    // ";base64" part is not required, as the bmp row shows. Whatever is not on the list, such as
    // "sh", "desktop" or "svg+xml", falls back to "png", so the header's own text does not become
    // the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"image/png;base64", "png"},   {"image/jpeg;base64", "jpg"},     {"image/JPG;base64", "jpg"},
        {"image/gif;base64", "gif"},   {"image/webp;base64", "webp"},    {"image/avif;base64", "avif"},
        {"image/AVIF;base64", "avif"}, {"image/heic;base64", "heic"},    {"image/bmp", "bmp"},
        {"image/tiff;base64", "tiff"}, {"image/svg+xml;base64", "png"},  {"image/desktop;base64", "png"},
        {"image/sh;base64", "png"},    {"image/jar;base64", "png"},      {"image/;base64", "png"},
        {"image/x-icon;base64", "png"}, {"text/plain;base64", "png"},    {";base64", "png"},
    };
    for (const auto& [header, extension] : cases)
        EXPECT_EQ(ExtensionForHeader(header), extension) << header;
    EXPECT_EQ(FileName(kStamp, 3, "jpg"), "generated_20250307_140509_3.jpg");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(TimeStamp(1741356309), kStamp);
}

TEST(GeneratedImageStore, NumbersFollowListPositionsAndSkipTakenNames)
{
    const std::string folder = vt_test::MakeTempDir("images") + "/artifacts";
    std::filesystem::create_directories(folder);
    // The remote URL stands second and uses up number 2 although no file is made for it, so the
    // stored images are numbered 1, 3 and 4.
    const std::vector<std::string> reply = {kPng, "https://example.invalid/cat.png", kPng,
                                            "data:image/jpeg;base64,aGVsbG8="};
    const StoreResult first = StoreImages(reply, folder, "artifacts", kStamp);
    EXPECT_EQ(first.relative, (std::vector<std::string>{"artifacts/generated_20250307_140509_1.png",
                                                        "artifacts/generated_20250307_140509_3.png",
                                                        "artifacts/generated_20250307_140509_4.jpg"}));
    EXPECT_EQ(first.absolute.front(), folder + "/generated_20250307_140509_1.png");
    // A remote entry ends up as a message with its address, not as a file.
    EXPECT_EQ(first.messages, std::vector<std::string>{"generated image (remote URL): https://example.invalid/cat.png"});
    EXPECT_EQ(vt_test::ReadFile(first.absolute[0]), "PNG");
    EXPECT_EQ(vt_test::ReadFile(first.absolute[2]), "hello");

    // A second reply in the same second takes the next free numbers instead of overwriting.
    const StoreResult second = StoreImages({kPng, kPng}, folder, "artifacts", kStamp);
    // The first image finds 1 taken and gets 2. The second finds 2 and 3 taken and gets 4, which
    // is free because the earlier number 4 ends in .jpg: the whole file name has to be unused, not
    // just the number.
    EXPECT_EQ(second.relative, (std::vector<std::string>{"artifacts/generated_20250307_140509_2.png",
                                                         "artifacts/generated_20250307_140509_4.png"}));
}

TEST(GeneratedImageStore, MalformedEntriesAreSkippedOrReported)
{
    const std::string folder = vt_test::MakeTempDir("images2");
    const StoreResult result = StoreImages({"data:image/png,UE5H", "data:image/png;base64", "", "data:image/png;base64,!!!!",
                                            "data:image/png;base64,"},
                                           folder, "artifacts", kStamp);
    EXPECT_TRUE(result.absolute.empty());
    // Five entries give three messages. The data URI without the base64 marker and the one without
    // a comma are dropped silently. The empty string is treated as a remote URL, and the
    // undecodable and the empty payload are each reported.
    EXPECT_EQ(result.messages, (std::vector<std::string>{"generated image (remote URL): ",
                                                         "generated image could not be decoded; skipped.",
                                                         "generated image could not be decoded; skipped."}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(GeneratedImageStore, AFailedWriteIsReportedAndLeavesNoPartialFile)
{
    // A folder that is not one: the file cannot be made, and the message names its path.
    const std::string notAFolder = vt_test::MakeTempDir("images3") + "/artifacts";
    ASSERT_TRUE(vt_test::WriteFile(notAFolder, "x"));
    const StoreResult refused = StoreImages({kPng, kPng}, notAFolder, "artifacts", kStamp);
    EXPECT_TRUE(refused.absolute.empty());
    // One message per image: the first failure does not keep the second image from being tried.
    ASSERT_EQ(refused.messages.size(), 2u);
    EXPECT_EQ(refused.messages[0],
              "generated image could not be written: " + notAFolder + "/generated_20250307_140509_1.png");

    // A write cut short (the file size limit stops it after two bytes): the partial file goes.
    const std::string cut = vt_test::MakeTempDir("images4");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write past the
    // limit fails with an error that StoreImages can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again afterwards without privileges. Two bytes are one short of the three in "PNG".
    tiny.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const StoreResult partial = StoreImages({kPng}, cut, "artifacts", kStamp);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is raised again before the signal's old handling returns; the other way round, a
    // write in between could end the test process. Both come before the checks because the limit
    // applies to every file the process writes.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(partial.messages,
              std::vector<std::string>{"generated image could not be written: " + cut + "/generated_20250307_140509_1.png"});
    EXPECT_TRUE(std::filesystem::is_empty(cut));
}

// A process killed while it stores images, at the moment a file in the folder is seen half-written:
// every file under an image's name is the whole image (a cut one would show broken beside the
// reply); only a staged file may be cut.
TEST(GeneratedImageStore, AWriterKilledMidWriteLeavesOnlyWholeImages)
{
    const std::string folder = vt_test::MakeTempDir("images-killed");
    // Eight MiB make the write last long enough to be seen half done. The i >> 9 term shifts the
    // pattern every 512 bytes, so adjacent blocks differ and a missing or zeroed stretch shows in
    // the comparison.
    std::string bytes(8 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    const std::string uri = "data:image/png;base64," + vt_chatgpt::Base64UrlEncode(bytes);
    // The fixed seed gives the same sequence of random numbers on each run.
    std::mt19937 random(4242);
    size_t reported = 0;
    for (int round = 0; round < 8; ++round) {
        const int reports = static_cast<int>(random() % 3);
        ASSERT_NO_FATAL_FAILURE(vt_test::RunAndKill(
            [&](int progress) {
                // The child has no normal way out of this loop: it stores images until it is
                // killed, or leaves with code 4 if an image is not stored.
                for (uint32_t stored = 1;; ++stored) {
                    if (StoreImages({uri}, folder, "artifacts", kStamp).absolute.size() != 1)
                        ::_exit(4);
                    // Sent only after StoreImages has returned, so the number of reports is a
                    // lower bound for the whole images in the folder.
                    vt_test::ReportProgress(progress, stored);
                }
            },
            reports, 1000, random, reported, round, [&] {
                // The child changes the folder while it is being listed. A file can vanish before
                // its size is read; the error code then makes the check skip it instead of
                // throwing.
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(folder, error))
                    if (entry.file_size(error) < bytes.size() && !error)
                        return true;
                return false;
            }));
        size_t images = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // A leftover under another name is a staged file, which may be cut, so it is neither
            // counted nor compared.
            if (name.starts_with("generated_")) {
                ++images;
                // Compared inside ASSERT_TRUE so that a failure does not print two texts of 8 MiB.
                ASSERT_TRUE(vt_test::ReadFile(entry.path().string()) == bytes) << "round " << round << ": " << name;
            }
            // Each round must start with an empty folder. A cut staged file left behind would make
            // the next round's watcher see a half-written file before its child had written
            // anything.
            std::filesystem::remove(entry.path());
        }
        // Each image reported as stored is among them.
        EXPECT_GE(images, static_cast<size_t>(reports)) << "round " << round;
    }
}

TEST(GeneratedImageStore, AThousandTakenNamesSkipTheImage)
{
    const std::string folder = vt_test::MakeTempDir("images5");
    // Empty files are enough, since a name counts as taken by existing, whatever it holds. With
    // numbers 1 to 1000 used up, the image is given up and the message names the folder.
    for (int n = 1; n <= 1000; ++n)
        ASSERT_TRUE(vt_test::WriteFile(folder + "/" + FileName(kStamp, n, "png"), ""));
    const StoreResult result = StoreImages({kPng}, folder, "artifacts", kStamp);
    EXPECT_TRUE(result.absolute.empty());
    EXPECT_EQ(result.messages, std::vector<std::string>{"generated image skipped: no free filename in " + folder});
}
