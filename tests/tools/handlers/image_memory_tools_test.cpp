// view_image on a fixture folder (what is queued, in which order, what is skipped and why), and
// the notes, reminder and web-fetch tools over the real stores and a recording fetcher.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/tools/handlers/executor_fakes.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/handlers/tool_families.h"

namespace {

namespace fs = std::filesystem;

// Drives the image, reminder, notes and web-fetch tools from two sides: Check asks only the
// argument validator, while Run and Go send a whole call through the dispatcher and inspect the
// outcome. The image tests write small files under the chat's workspace and compare what was
// queued, the chips and the text that explains each skipped entry. The other tests use their own
// dispatch helper, which can pass a recording fetcher or none, so no page is loaded. Reminder
// calls share one store within a test, so their order matters there: create, list, then cancel.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// Both lengths are given by hand because the literals contain NUL bytes, at which a plain C-string
// constructor would stop. The sizes, 16 bytes for the PNG and 10 for the JPEG, are what the byte
// totals in the chips below add up from.
const std::string kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);

// The constructor only composes the path; the folder comes into being with the first file written
// into it. "pics" as a tool argument therefore resolves against the workspace, which is the
// context's cwd.
struct ImageTool : vt_test::HandlerBench {
    std::string pics;
    ImageTool() { pics = workspace + "/pics"; }

    // Returns the absolute path so that a test can look for it in the output. The default bytes
    // are a PNG header whatever the name says, which lets a test set extension and contents
    // against each other.
    std::string Image(const std::string& name, const std::string& bytes = kPng)
    {
        vt_test::WriteFile(pics + "/" + name, bytes);
        return pics + "/" + name;
    }
    // Flattens each queued pair to "name mime", keeping the queue's order, so one comparison
    // covers selection, order and detected type.
    static std::vector<std::string> Queued(const DispatchOutcome& o)
    {
        std::vector<std::string> names;
        for (const auto& [path, mime] : o.result.images)
            names.push_back(fs::path(path).filename().string() + " " + mime);
        return names;
    }
};

TEST_F(ImageTool, EntriesAndTheirLimit)
{
    using tool_handlers::SplitViewImageArgs;
    // A semicolon followed by a space separates entries here, whereas the one inside "a;1.png"
    // below belongs to the name.
    EXPECT_EQ(SplitViewImageArgs("a.png; b.jpg"), (std::vector<std::string>{"a.png", "b.jpg"}));
    // Blank lines yield no entry, and quotes are stripped only as a matching pair: 'b c.jpg' loses
    // its quotes, but the last entry opens with a double quote and closes with a single one, so it
    // is kept as typed.
    EXPECT_EQ(SplitViewImageArgs("a;1.png\n 'b c.jpg' \n\n\"d.gif\"\n\"e.png'"),
              (std::vector<std::string>{"a;1.png", "b c.jpg", "d.gif", "\"e.png'"}));
    EXPECT_EQ(Check("view_image", " ; "), "view_image requires at least one image file or folder path (native: "
                                            "{\"paths\": [\"Extracted/photos/a.jpg\"]})");
    // Entries p0 to p32 make 33, one over the limit. Cutting the string at "p32" leaves 32 entries
    // and a trailing newline, which must not count as another entry.
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += "p" + std::to_string(i) + ".png\n";
    EXPECT_EQ(Check("view_image", many), "view_image accepts at most 32 path entries per call (and attaches at most 8 "
                                         "images); split the request");
    many.resize(many.rfind("p32"));
    EXPECT_EQ(Check("view_image", many), "ok");
}

TEST_F(ImageTool, AFolderQueuesInNameOrderUpToEight)
{
    // The files are created out of order on purpose. The expected order ignores case first (a, b,
    // c) and puts "A.png" before "a.png" where only the case differs, so the result does not
    // depend on how the directory lists them.
    Image("B.png");
    Image("a.png");
    Image("c.jpg", kJpeg);
    Image("A.png");
    vt_test::WriteFile(pics + "/notes.txt", "not an image");
    DispatchOutcome o = Run("view_image", "pics");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);
    EXPECT_EQ(Queued(o), (std::vector<std::string>{"A.png image/png", "a.png image/png", "B.png image/png",
                                                   "c.jpg image/jpeg"}));
    EXPECT_EQ(o.result.command_echo, "/view_image pics");
    // Three PNG files of 16 bytes and one JPEG of 10 give 58 B. The text file in the folder is
    // passed over without a "skipped" chip, since nobody asked for it by name.
    EXPECT_EQ(o.result.chips, (std::vector<std::string>{"4 images", "58 B"}));
    EXPECT_TRUE(o.result.output.starts_with("Queued 4 images for visual inspection."));
    EXPECT_NE(o.result.output.find("  2. a.png  (image/png, 16 B)  " + pics + "/a.png\n"), std::string::npos);
    ASSERT_EQ(o.result.presented_files.size(), 4u);
    EXPECT_EQ(o.result.presented_files[3].display_name, "c.jpg");
    EXPECT_EQ(o.result.presented_files[3].language, "image");

    // Six more files bring the folder to ten images. The first eight by name are the four from
    // before and z0 to z3, so the total is 7 * 16 + 10 = 122 B, and z4 and z5 are the two reported
    // as not attached.
    for (int i = 0; i < 6; ++i)
        Image("z" + std::to_string(i) + ".png");
    o = Run("view_image", "pics");
    EXPECT_EQ(o.result.images.size(), 8u);
    EXPECT_EQ(o.result.chips, (std::vector<std::string>{"8 images", "122 B", "capped"}));
    EXPECT_NE(o.result.output.find("\n2 more images were not attached (limit 8 per call)."), std::string::npos);
}

TEST_F(ImageTool, EachFileIsCheckedByItsBytesAndSize)
{
    // PNG bytes under a .jpg name: the file is accepted, and its type is reported as image/png
    // because the contents decide, not the extension.
    const std::string photo = Image("photo.jpg", kPng);
    const std::string empty = Image("empty.png", "");
    // The four bytes only begin like a GIF header, which is not enough to pass the content check.
    const std::string fake = Image("fake.gif", "GIF8");
    const std::string text = Image("readme.txt", "hello");
    const std::string huge = pics + "/huge.png";
    {
        // The inner scope closes the stream, so the header is on disk before the file is stretched
        // to 21 MB.
        std::ofstream out(huge, std::ios::binary);
        out << kPng;
    }
    fs::resize_file(huge, 21u * 1024 * 1024);  // sparse: nothing past the header is read
    const std::string fifo = pics + "/x.png";
    // Opening a FIFO for reading blocks until a writer appears, so the handler must find out that
    // this is no regular file before it opens it. It is reported like a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Seven entries: one is attached, five are skipped, and the last is the first photo again by
    // its absolute path. The repeat is neither queued twice nor listed as skipped, which is why
    // the chips say "1 image" and "5 skipped".
    const DispatchOutcome o =
        Run("view_image", "pics/photo.jpg\npics/empty.png\n\"pics/fake.gif\"\npics/readme.txt\npics/huge.png\n"
                          "pics/x.png\n" + photo);
    EXPECT_EQ(Queued(o), std::vector<std::string>{"photo.jpg image/png"});
    EXPECT_EQ(o.result.chips, (std::vector<std::string>{"1 image", "16 B", "5 skipped"}));
    const std::string expected_skips =
        "\nSkipped:\n"
        "  - " + empty + " -- file is empty\n"
        "  - " + fake + " -- extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP image\n"
        "  - " + text + " -- not a supported image type (png, jpg/jpeg, gif, bmp, webp)\n"
        "  - " + huge + " -- 21.00 MB exceeds the 20.00 MB per-image limit; downscale it first (for example with "
        "Pillow in py) and view the smaller copy\n"
        "  - " + fifo + " -- file not found\n";
    EXPECT_TRUE(o.result.output.ends_with(expected_skips)) << o.result.output;
}

// A folder walk reaches an image kept in a credential store by a link, or by a hard link whose
// name says nothing (of a store, or of a file refused by its other name): none is attached, and
// the handler's own check says why.
TEST_F(ImageTool, ImagesInCredentialStoresAreNeverAttached)
{
    const std::string home = vt_test::HomeDir();
    // Every file here carries valid PNG bytes, so the type check would let them through and a
    // refusal can only come from where the file is kept or what else it is called.
    vt_test::WriteFile(home + "/.password-store/qr.png", kPng);
    vt_test::WriteFile(home + "/.config/Bitwarden/attachment.png", kPng);
    // An ordinary image beside the links shows that the folder walk goes on after a refusal.
    Image("own.png");
    std::error_code ec;
    fs::create_symlink(home + "/.password-store/qr.png", pics + "/linked.png", ec);
    // Unlike a symlink, a hard link has no target path to resolve: "holiday.png" is as much the
    // file's name as the one inside the store. The refusal has to recognise the file itself.
    fs::create_hard_link(home + "/.config/Bitwarden/attachment.png", pics + "/holiday.png", ec);
    // A password database in the chat's own folder, also named like a picture.
    vt_test::WriteFile(workspace + "/vault.kdbx", kPng);
    fs::create_hard_link(workspace + "/vault.kdbx", pics + "/scan.png", ec);
    ASSERT_FALSE(ec) << ec.message();
    const DispatchOutcome o = Run("view_image", "pics");
    EXPECT_EQ(Queued(o), std::vector<std::string>{"own.png image/png"});
    EXPECT_NE(o.result.output.find(pics + "/holiday.png -- never attached: it reads the Bitwarden vault"),
              std::string::npos)
        << o.result.output;
    EXPECT_NE(o.result.output.find(pics + "/scan.png -- never attached: it reads a password manager's database "
                                          "(`vault.kdbx`)"),
              std::string::npos)
        << o.result.output;
}

TEST_F(ImageTool, NothingFoundIsAnError)
{
    // When nothing is attached, the whole report moves from output to error, and the relative name
    // is shown resolved against the workspace.
    DispatchOutcome o = Run("view_image", "missing.png");
    EXPECT_EQ(o.result.output, "");
    EXPECT_EQ(o.result.error, "view_image attached nothing.\n\nSkipped:\n  - " + workspace +
                                  "/missing.png -- file not found\n");
    EXPECT_EQ(o.result.chips, std::vector<std::string>{"failed"});
    EXPECT_TRUE(o.result.images.empty());

    // A folder without images gets one line for the folder itself; the text file in it is not
    // listed, though naming such a file directly would report its type.
    vt_test::WriteFile(pics + "/a.txt", "x");
    o = Run("view_image", "pics");
    EXPECT_EQ(o.result.error, "view_image attached nothing.\n\nSkipped:\n  - " + pics +
                                  " -- directory contains no image files (it is not searched recursively; pass a "
                                  "subfolder)\n");
}

struct MemoryAndWebTools : vt_test::HandlerBench {
    vt_test::RecordingWebFetch fetch;
    bool with_fetch = true;

    // Does what Run does, but also fills the dispatcher's fetcher argument. Clearing with_fetch
    // passes null there, to reach the branch for a missing executor.
    DispatchOutcome Go(const std::string& name, const std::string& args)
    {
        return DispatchInvocation(Call(name, args), context, &grep, &cmd, nullptr, with_fetch ? &fetch : nullptr,
                                  nullptr);
    }
};

TEST_F(MemoryAndWebTools, RemindersRoundTripThroughTheStore)
{
    EXPECT_EQ(Check("reminder_list", "all"), "reminder_list does not accept args");
    // Arguments made of whitespace count as none, so a call with stray blanks still passes.
    EXPECT_EQ(Check("reminder_list", " \n\t"), "ok");
    EXPECT_EQ(Check("reminder_create", " "), "reminder_create requires '<schedule>\\n<message>' or '<schedule> | "
                                             "<message>'. Schedule examples: 'in 2 hours' or 'at 2026-08-07 09:30'");
    EXPECT_EQ(Check("reminder_cancel", ""), "reminder_cancel requires a reminder ID such as rem_123456789_1");

    DispatchOutcome o = Go("reminder_create", "in 90 minutes\nStretch your legs");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);
    EXPECT_EQ(o.result.error, "");
    // The echo shows the schedule line only, not the message below it.
    EXPECT_EQ(o.result.command_echo, "/reminder_create in 90 minutes");
    EXPECT_EQ(o.result.icon, "\xE2\x8F\xB0");
    // The same schedule and message parts in the one-line form, split at the bar, with a
    // fractional amount.
    EXPECT_EQ(Go("reminder_create", "in 1.5 hours | Call Sam").result.error, "");
    // A schedule that is refused still completes the call; the refusal is visible only in the
    // error text.
    o = Go("reminder_create", "in 30 s\nToo soon");
    EXPECT_NE(o.result.error, "");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);

    o = Go("reminder_list", "");
    EXPECT_EQ(o.result.command_echo, "reminder_list");
    EXPECT_NE(o.result.output.find("Stretch your legs"), std::string::npos) << o.result.output;
    EXPECT_NE(o.result.output.find("Call Sam"), std::string::npos);
    // Takes the first ID in the list, whichever reminder it belongs to, and cuts it at the first
    // blank or punctuation mark that could follow it. If none follows, the count passed to substr
    // is merely too large and the rest of the text is taken.
    const size_t at = o.result.output.find("rem_");
    ASSERT_NE(at, std::string::npos);
    const std::string id = o.result.output.substr(at, o.result.output.find_first_of(" \t\n:)]`*", at) - at);
    o = Go("reminder_cancel", id);
    EXPECT_EQ(o.result.error, "") << id;
    EXPECT_EQ(o.result.command_echo, "/reminder_cancel " + id);
    // The first cancel removed the reminder, so the same ID must now fail.
    EXPECT_NE(Go("reminder_cancel", id).result.error, "");
}

TEST_F(MemoryAndWebTools, NotesAppendSavesTheFact)
{
    EXPECT_EQ(Check("notes_append", "\n"), "notes_append requires the entry text in args");
    const DispatchOutcome o = Go("notes_append", "The build folder is ~/src/build");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);
    EXPECT_EQ(o.result.error, "");
    // The entry is echoed in full, and the tilde stays as written.
    EXPECT_EQ(o.result.command_echo, "/notes_append The build folder is ~/src/build");
    EXPECT_EQ(o.result.output_language, "markdown");
    EXPECT_EQ(o.result.icon, "\xF0\x9F\x93\x92");
}

TEST_F(MemoryAndWebTools, WebFetchStartsTheExecutor)
{
    // The scheme is matched without regard to case. A single trailing newline is already refused
    // as multi-line, while a lone blank is reported as a missing URL.
    EXPECT_EQ(Check("web_fetch_url", "HTTPS://Example.com/a"), "ok");
    EXPECT_EQ(Check("web_fetch_url", "ftp://example.com"), "web_fetch_url only supports http:// and https:// URLs");
    EXPECT_EQ(Check("web_fetch_url", "https://example.com\n"), "web_fetch_url accepts one URL only; no multi-line args");
    EXPECT_EQ(Check("web_fetch_url", " "), "web_fetch_url requires one http:// or https:// URL");

    DispatchOutcome o = Go("web_fetch_url", "https://127.0.0.1/page");
    // kAsync means that the dispatcher has only started the work; the page would arrive later
    // through the executor. What can be checked now is what the executor was given: the URL, the
    // echo for the later result and the working folder.
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    EXPECT_EQ(o.result.output_language, "markdown");
    ASSERT_EQ(fetch.starts.size(), 1u);
    EXPECT_EQ(fetch.starts[0].input, "https://127.0.0.1/page");
    EXPECT_EQ(fetch.starts[0].extra, "/web_fetch_url https://127.0.0.1/page");
    EXPECT_EQ(fetch.starts[0].folder, workspace);

    // A fetcher that declines to start turns the call into kInvalid with a message about a fetch
    // already running. With no fetcher at all, the error below is a different one, so the two
    // cases can be told apart.
    fetch.accept = false;
    o = Go("web_fetch_url", "https://127.0.0.1/page");
    EXPECT_EQ(o.kind, DispatchOutcome::kInvalid);
    EXPECT_EQ(o.result.error, "Could not start web_fetch_url worker. Another web fetch may already be running.");
    EXPECT_EQ(o.result.chips, std::vector<std::string>{"failed"});
    with_fetch = false;
    EXPECT_EQ(Go("web_fetch_url", "https://127.0.0.1/").result.error,
              "Internal error: web_fetch_url executor is not available.");
}

}  // namespace
