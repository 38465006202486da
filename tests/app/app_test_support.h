// Shared set-up of the app tests: the program's folder layout and application name, as start-up
// establishes them, and small readers of the settings file and the log.
#pragma once

#include <wx/app.h>
#include <wx/fileconf.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/base/text_lines.h"
#include "app/base/user_folders.h"
#include "tests/support/test_env.h"

namespace vt_app_test {

inline void UseVantorellIdentity()
{
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
    wxTheApp->SetAppDisplayName("Vantorell");
}

inline std::string SettingsPath()
{
    return wxFileConfig::GetLocalFileName("Vantorell").utf8_string();
}

// The settings file's lines (empty when there is no file).
inline std::vector<std::string> SettingsLines()
{
    std::vector<std::string> lines;
    std::string text = vt_test::ReadFile(SettingsPath());
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The message texts of the log file, without the time stamp and logger name.
inline std::vector<std::string> LogMessages(const std::string& logPath)
{
    std::vector<std::string> out;
    constexpr std::string_view tag = " Vantorell: ";
    vt_lines::ForEachLine(vt_test::ReadFile(logPath), [&](std::string_view line) {
        const size_t at = line.find(tag);
        out.emplace_back(at == std::string_view::npos ? line : line.substr(at + tag.size()));
    });
    return out;
}

}  // namespace vt_app_test
