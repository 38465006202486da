// Pasted model links: the parse rules in their order, and the small naming helpers.
#include <gtest/gtest.h>

#include "models/model_url.h"

namespace {

// Gives model_url::Parse whole pasted strings and checks the ok flag, error, address and file name
// it returns, then tries the smaller helpers on their own. The constants hold the exact messages,
// so a change of wording in the parser has to be repeated here. The tests use no server and share
// no changing state, so they can run in any order.
const std::string kPaste = "Paste a link to a .gguf file first.";
const std::string kHttp = "Use an https:// link. Plain http downloads are not allowed.";
const std::string kNotWeb = "That doesn't look like a web link. It should start with https://";
const std::string kNoHost = "That link has no valid website name in it.";
const std::string kModelPage =
    "That's a model page, not a file. On Hugging Face open \"Files and versions\", click the .gguf file you want, "
    "and copy that link.";
const std::string kNotGgufModelUrl = "That link isn't a .gguf file. Vantorell can only download GGUF model files.";
const std::string kBadName =
    "The file name in that link has characters Vantorell does not allow in file names (control characters, \" * / : "
    "< > ? \\ |).";

// The message holds the file name, so a case also fails when the parser reports the wrong one.
std::string Split(const std::string& name)
{
    return "This model is split into several files (" + name +
           "). Split models aren't supported here yet. Pick a single-file .gguf, or download every part in your "
           "browser and put them in the models folder.";
}

// The error doubles as the expected ok flag. A refused link leaves both url and filename empty.
struct ParseCase {
    std::string pasted;
    std::string error;  // empty: the link is usable
    std::string url;
    std::string filename;
};

TEST(ModelUrlParse, RulesInOrder)
{
    const ParseCase cases[] = {
        {"", kPaste, "", ""},
        {" \t\"'<>\r\n", kPaste, "", ""},
        {"http://user@huggingface.co/a", kHttp, "", ""},
        {"HTTP://cdn.test/m.gguf", kHttp, "", ""},
        {"ftp://cdn.test/m.gguf", kNotWeb, "", ""},
        {"huggingface.co/a/r/blob/main/m.gguf", kNotWeb, "", ""},
        {"https://", kNoHost, "", ""},
        {"https://:443/m.gguf", kNoHost, "", ""},
        {"https://user@cdn.test/m.gguf", kNoHost, "", ""},
        {"https://huggingface.co/a/r", kModelPage, "", ""},
        {"https://huggingface.co/a/r/tree/main", kModelPage, "", ""},
        {"https://huggingface.co/a/r/tree/main/m.gguf", kModelPage, "", ""},
        {"https://huggingface.co/a/r/BLOB/main/m.gguf", kModelPage, "", ""},
        {"https://hf.co/a/r/blob/main/", kModelPage, "", ""},
        {"https://huggingface.co/a/r?x=/blob/main/m.gguf", kModelPage, "", ""},
        {"https://cdn.test/files/readme.txt", kNotGgufModelUrl, "", ""},
        {"https://cdn.test?file=m.gguf", kNotGgufModelUrl, "", ""},  // a query without a path is dropped
        {"https://cdn.test/m.gguf.", kNotGgufModelUrl, "", ""},
        {"https://cdn.test/m-00001-of-00003.gguf", Split("m-00001-of-00003.gguf"), "", ""},
        {"https://cdn.test/a%2Fb.gguf", kBadName, "", ""},
        {"https://cdn.test/a%00b.gguf", kBadName, "", ""},
        {"https://cdn.test/a:b.gguf", kBadName, "", ""},
        // Usable links.
        {"  \"<https://cdn.test/m.gguf>\"\n", "", "https://cdn.test/m.gguf", "m.gguf"},
        {"HTTPS://Mirror.Test:8443/Dir/Model.gguf#part", "", "https://Mirror.Test:8443/Dir/Model.gguf", "Model.gguf"},
        {"https://huggingface.co/a/r/blob/main/m.gguf", "", "https://huggingface.co/a/r/resolve/main/m.gguf",
         "m.gguf"},
        {"https://www.huggingface.co/a/r/blob/v1.2/sub/dir/m.gguf?download=true#x", "",
         "https://www.huggingface.co/a/r/resolve/v1.2/sub/dir/m.gguf?download=true", "m.gguf"},
        {"https://hf.co/a/r/resolve/main/m.gguf", "", "https://hf.co/a/r/resolve/main/m.gguf", "m.gguf"},
        {"https://cdn.test/blob/x/m.gguf?sig=1", "", "https://cdn.test/blob/x/m.gguf?sig=1", "m.gguf"},
        {"https://cdn.test/My%20Model+1.gguf", "", "https://cdn.test/My%20Model+1.gguf", "My Model+1.gguf"},
        {"https://cdn.test/m-1-of-3.gguf", "", "https://cdn.test/m-1-of-3.gguf", "m-1-of-3.gguf"},
        {"https://cdn.test/M.GGUF", "", "https://cdn.test/M.GGUF", "M.GGUF"},
        {"https://cdn.test/%C3%A9t%C3%A9.gguf", "", "https://cdn.test/%C3%A9t%C3%A9.gguf", "\xC3\xA9t\xC3\xA9.gguf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        // Blanks, quotes and angle brackets around the link are trimmed, so a paste made of
        // nothing else counts as empty.
        const auto result = model_url::Parse(c.pasted);
        EXPECT_EQ(result.ok, c.error.empty());
        EXPECT_EQ(result.error, c.error);
        // The address keeps its escapes and the host's letter case, since it is what gets
        // requested; only the scheme is written in lower case.
        EXPECT_EQ(result.url, c.url);
        // The name is the decoded last path segment: "My%20Model+1.gguf" gives "My Model+1.gguf",
        // with the plus kept.
        EXPECT_EQ(result.filename, c.filename);
    }
}

TEST(ModelUrlHelpers, PercentDecode)
{
    // A percent sign without two hex digits after it stays as it is, and decoding goes on with the
    // next character. In "%%41" the first sign is followed by "%4", so it is kept, and "%41" then
    // gives "A": "%A".
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b", "a b"},  {"%2f%2F", "//"}, {"%zz", "%zz"}, {"a%2", "a%2"}, {"a%", "a%"},
        {"a+b", "a+b"},    {"%4", "%4"},     {"%41%", "A%"}, {"%%41", "%A"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(model_url::detail::PercentDecode(in), out) << in;
}

TEST(ModelUrlHelpers, SafeFilenames)
{
    // The bytes of UTF-8 letters are above 0x7F and must pass, so the control character check
    // can't treat them as negative values where char is signed.
    for (const std::string good : {"m.gguf", "a b.gguf", "\xC3\xA9.gguf", ".hidden.gguf", "x"})
        EXPECT_TRUE(model_url::detail::IsSafeFilename(good)) << good;
    // The explicit length keeps the NUL inside the string; without it the entry would be "a", a
    // good name. Trailing dots and spaces are refused as well, which Windows would strip from a
    // file name.
    const std::string refused[] = {"", ".", "..", "m.", "m ", "a\tb", "a\x1f", std::string("a\0b", 3)};
    for (const std::string& bad : refused)
        EXPECT_FALSE(model_url::detail::IsSafeFilename(bad)) << bad;
    // Each character stands between two harmless letters, so it alone can cause the refusal.
    for (const char c : std::string("\"*/:<>?\\|"))
        EXPECT_FALSE(model_url::detail::IsSafeFilename(std::string("a") + c + "b")) << c;
}

TEST(ModelUrlHelpers, SplitParts)
{
    // A part name ends in a hyphen, five digits, "-of-", five digits and ".gguf"; the text before
    // that may be empty.
    EXPECT_TRUE(model_url::detail::IsSplitPart("m-00001-of-00002.gguf"));
    EXPECT_TRUE(model_url::detail::IsSplitPart("-00001-of-00002.gguf"));
    EXPECT_FALSE(model_url::detail::IsSplitPart("m-1-of-3.gguf"));
    // One letter among the digits is enough to make it an ordinary name.
    EXPECT_FALSE(model_url::detail::IsSplitPart("m-0000a-of-00002.gguf"));
    EXPECT_FALSE(model_url::detail::IsSplitPart("m_00001-of-00002.gguf"));
    EXPECT_FALSE(model_url::detail::IsSplitPart("m-00001-of-00002.bin"));
}

TEST(ModelUrlHelpers, CompanionNamesAndHosts)
{
    // "mmproj" or "draft" may stand anywhere in the name and in any letter case, but must be
    // unbroken: "mm-proj" doesn't count.
    for (const std::string name : {"mmproj-x.gguf", "X-MMPROJ.gguf", "x-Draft-0.5B.gguf", "draft.GGUF"})
        EXPECT_TRUE(model_url::IsCompanionFilename(name)) << name;
    for (const std::string name : {"Qwen-7B.gguf", "mm-proj.gguf", "dra-ft.gguf"})
        EXPECT_FALSE(model_url::IsCompanionFilename(name)) << name;
    for (const std::string host : {"huggingface.co", "www.huggingface.co", "hf.co"})
        EXPECT_TRUE(model_url::detail::IsHuggingFaceHost(host)) << host;
    for (const std::string host : {"cdn.huggingface.co", "huggingface.com", "www.hf.co", ""})
        EXPECT_FALSE(model_url::detail::IsHuggingFaceHost(host)) << host;
}

TEST(ModelUrlHelpers, BundleFolderNames)
{
    struct Case {
        std::string name;
        int n;
        std::string folder;
    };
    // The .gguf ending goes first, in any letter case, then trailing dots and spaces; if nothing
    // is left the folder is called "model". A number from 2 up is appended: " . .gguf" with 2
    // shrinks to nothing and gives "model (2)". 0 and 1 add no number, and another ending such as
    // ".bin" stays.
    const Case cases[] = {
        {"Model..gguf", 1, "Model"},     {"Model..gguf", 3, "Model (3)"}, {"Qwen-7B.GGUF", 1, "Qwen-7B"},
        {"Qwen-7B.GGUF", 2, "Qwen-7B (2)"}, {".gguf", 1, "model"},        {" . .gguf", 2, "model (2)"},
        {"notes.bin", 1, "notes.bin"},   {"a b .gguf", 0, "a b"},
    };
    // The number is printed too, because some names appear in two rows.
    for (const auto& c : cases)
        EXPECT_EQ(model_url::BundleFolderName(c.name, c.n), c.folder) << c.name << " " << c.n;
}

}  // namespace
