// Every character outside ASCII that the program's sources write in a string can be drawn: in
// the transcript's and sidebar's monospaced face and in the window's own face, no font leaves a
// hex box.
#include <gtest/gtest.h>
#include <wx/font.h>
#include <wx/settings.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/base/text_convert.h"
#include "tests/support/glyphs/unknown_glyphs.h"
#include "tests/support/test_env.h"
#include "ui/transcript/mono_face.h"

namespace {

// The bytes of a C++ string literal's body with its escapes resolved.
std::string Unescape(const std::string& body)
{
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char kind = body[++i];
        const auto hex = [&](size_t most) {
            size_t n = 0;
            unsigned long value = 0;
            while (n < most && i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
                value = value * 16 + std::stoul(std::string(1, body[++i]), nullptr, 16);
                ++n;
            }
            return value;
        };
        if (kind == 'x')
            out += static_cast<char>(hex(2));
        else if (kind == 'u' || kind == 'U')
            out += vt_utf::WideToUtf8(std::wstring(1, static_cast<wchar_t>(hex(kind == 'u' ? 4 : 8))));
        else
            out += kind;
    }
    return out;
}

// Code points above ASCII in the ordinary string literals of one source file (comments, character
// literals and raw strings, which hold texts for the model, are passed over).
void CollectFromSource(const std::string& text, const std::string& file, std::map<char32_t, std::string>& found)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos)
                return;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos)
                return;
            ++i;
        } else if (c == '\'') {
            while (++i < text.size() && text[i] != '\'')
                if (text[i] == '\\')
                    ++i;
        } else if (c == '"' && i > 0 && text[i - 1] == 'R') {
            const size_t open = text.find('(', i);
            const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
            i = text.find(close, open);
            if (i == std::string::npos)
                return;
            i += close.size() - 1;
        } else if (c == '"') {
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"' && text[end] != '\n')
                end += text[end] == '\\' ? 2 : 1;
            const std::wstring wide = vt_utf::Utf8ToWide(Unescape(text.substr(i + 1, end - i - 1)));
            for (wchar_t w : wide)
                if (static_cast<char32_t>(w) > 0x7F)
                    found.emplace(static_cast<char32_t>(w), file);
            i = end;
        }
    }
}

std::map<char32_t, std::string> ProgramCharacters()
{
    std::map<char32_t, std::string> found;
    const std::filesystem::path source = vt_test::SourceDir();
    for (const char* area : {"agent", "app", "attachments", "conversation", "conversations", "dialogs", "inference",
                             "models", "projects", "server", "stats", "tools", "ui"}) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(source / area, error), end; !error && it != end;
             it.increment(error)) {
            const std::string ext = it->path().extension().string();
            if (ext == ".cpp" || ext == ".h")
                CollectFromSource(vt_test::ReadFile(it->path().string()), it->path().string(), found);
        }
    }
    return found;
}

}  // namespace

TEST(LookGlyphs, EveryCharacterTheProgramWritesHasAFont)
{
    const std::map<char32_t, std::string> characters = ProgramCharacters();
    // The scan sees the program's own strings: the About button and agent mode's robot among them.
    ASSERT_TRUE(characters.count(0x24D8));
    ASSERT_TRUE(characters.count(0x1F916));
    const std::string windowFace = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName().utf8_string();
    for (const std::string& family : {std::string(kTranscriptMonoFace), windowFace}) {
        for (const auto& [code, file] : characters) {
            if (code == 0xFEFF)  // a byte-order mark is stripped, never drawn
                continue;
            const std::string text = vt_utf::WideToUtf8(std::wstring(1, static_cast<wchar_t>(code)));
            EXPECT_EQ(vt_test::UnknownGlyphs(family, 12, text), 0)
                << "U+" << std::hex << static_cast<unsigned>(code) << " (" << file << ") in " << family;
        }
    }
}
