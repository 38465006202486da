// Images in a real transcript: thumbnails tagged with their source, Markdown image refusals, the
// image menu, the viewer and Save As.
#include <wx/image.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "tests/ui/transcript/gui/blocks_fixture.h"

namespace {

std::string MakePng(const std::string& path, int w, int h)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), 30, 160, 90);
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
    return path;
}

// Hands a context-menu event to the transcript's image menu; true when it was passed on.
bool ContextMenu(ChatDisplay& display, wxWindow* window, const wxPoint& screen)
{
    wxContextMenuEvent event(wxEVT_CONTEXT_MENU, window->GetId(), screen);
    event.SetEventObject(window);
    display.OnImageContextMenu(event);
    return event.GetSkipped();
}

TEST_F(BlocksTest, ImagesAreTaggedAndFoundAgain)
{
    const std::string dir = vt_test::MakeTempDir("images");
    const std::string png = MakePng(dir + "/pic.png", 60, 40);
    display->DisplaySystemMessage("above");
    EXPECT_FALSE(display->HasTaggedImages());
    const int64_t at = ctrl->GetLastPosition();
    display->DisplayInlineImages({png, dir + "/missing.png"});
    EXPECT_TRUE(display->HasTaggedImages());
    EXPECT_EQ(display->ImageSrcAtPosition(at).utf8_string(), png);
    EXPECT_EQ(display->ImageSrcAtPosition(at + 1).utf8_string(), png);  // just after it
    EXPECT_EQ(display->ImageSrcAtPosition(at - 2), "");
    EXPECT_EQ(display->ImageSrcAtPosition(-1), "");

    // Markdown image lines: only existing local pictures of the listed kinds, at most 64 MiB.
    const int64_t end = ctrl->GetLastPosition();
    const std::string sparse = dir + "/huge.png";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64ll * 1024 * 1024 + 1), 0);
    ::close(fd);
    MakePng(dir + "/vector.svg", 5, 5);
    MakePng(dir + "/photo.webp", 5, 5);
    for (const std::string& target : {std::string("https://example.com/a.png"), dir + "/nothing.png",
                                      dir + "/vector.svg", dir + "/photo.webp", sparse, std::string("pic.png")})
        EXPECT_FALSE(display->WriteMarkdownImage(target)) << target;
    EXPECT_EQ(int64_t(ctrl->GetLastPosition()), end);
    display->SetPathResolver([&](const std::string& t) { return dir + "/" + t; });
    EXPECT_TRUE(display->WriteMarkdownImage("pic.png"));
    EXPECT_GT(int64_t(ctrl->GetLastPosition()), end);
}

// A thumbnail wider than the text widens its bubble, within the window; the picture never
// sticks out of the bubble.
TEST_F(BlocksTest, ThumbnailWidensTheBubbleWithinTheWindow)
{
    const std::string dir = vt_test::MakeTempDir("bubble-images");
    const std::string png = MakePng(dir + "/wide.png", 400, 60);
    display->DisplayUserMessage("a", "");
    display->DisplayUserMessage("a", "", {png});
    ctrl->LayoutContent();
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 2u);
    const UserBubbleBounds plain = ctrl->GetUserBubbles()[0];
    const UserBubbleBounds pictured = ctrl->GetUserBubbles()[1];
    EXPECT_EQ(plain.width, 180);  // the 120-pixel minimum text
    EXPECT_GE(pictured.width, 400);
    EXPECT_LE(pictured.x + pictured.width, ctrl->GetClientSize().x);

    frame->SetSize(360, 700);
    vt_test::PumpEvents(100);
    ctrl->LayoutContent();
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 2u);
    const UserBubbleBounds narrow = ctrl->GetUserBubbles()[1];
    EXPECT_LT(narrow.width, 400);
    EXPECT_GE(narrow.x, 0);
    EXPECT_LE(narrow.x + narrow.width, ctrl->GetClientSize().x);
    // The picture is scaled down to fit inside.
    wxRichTextParagraph* para = ctrl->GetBuffer().GetParagraphAtPosition(ctrl->GetLastPosition() - 3);
    ASSERT_NE(para, nullptr);
    for (wxRichTextObject* leaf : para->GetChildren()) {
        if (auto* image = wxDynamicCast(leaf, wxRichTextImage)) {
            EXPECT_LE(image->GetPosition().x + image->GetCachedSize().x, narrow.x + narrow.width);
        }
    }
}

TEST_F(BlocksTest, ImageMenuViewerAndSaveAs)
{
    const std::string dir = vt_test::MakeTempDir("menu");
    const std::string png = MakePng(dir + "/shot.png", 80, 60);
    display->DisplaySystemMessage("words before the picture");
    const int64_t at = ctrl->GetLastPosition();
    display->DisplayInlineImages({png});
    vt_test::PumpEvents(20);

    // A keyboard menu and text that is not an image keep the control's own behaviour.
    EXPECT_TRUE(ContextMenu(*display, ctrl, wxDefaultPosition));
    EXPECT_TRUE(ContextMenu(*display, ctrl, ctrl->ClientToScreen(PointAt(Find("words") + 1))));
    EXPECT_EQ(menus, 0);
    // Over the tagged image the three-item menu shows; "View image" opens the viewer.
    menuChoice = 1;
    EXPECT_FALSE(ContextMenu(*display, ctrl, ctrl->ClientToScreen(PointAt(at))));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(modals, std::vector<std::string>{"shot.png"});

    // Save As: the filter names the type; a copy that cannot be written is reported.
    saveTo = dir + "/saved.png";
    display->SaveImageAs(wxString::FromUTF8(png));
    ASSERT_EQ(fileDialogs.size(), 1u);
    EXPECT_EQ(fileDialogs[0].wildcard, "PNG image (*.png)|*.png|All files (*.*)|*.*");
    EXPECT_EQ(fileDialogs[0].title, "Save image as");
    EXPECT_TRUE(std::filesystem::exists(saveTo));
    saveTo = dir + "/missing/dir/saved.png";
    display->SaveImageAs(wxString::FromUTF8(png));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Save image: Could not write:\n" + saveTo);

    menuChoice = 3;  // Show in folder
    ContextMenu(*display, ctrl, ctrl->ClientToScreen(PointAt(at)));
    EXPECT_EQ(launched, std::vector<std::string>{dir});

    std::filesystem::remove(png);
    display->ShowImageViewer(wxString::FromUTF8(png));
    display->SaveImageAs(wxString::FromUTF8(png));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1], "View image: The image file no longer exists:\n" + png);
    EXPECT_EQ(boxes[2], "Save image: The image file no longer exists:\n" + png);
    EXPECT_EQ(modals.size(), 1u);
}

}  // namespace
