/*
 * Picks out which inherited variable names to withhold from a child process; it changes no
 * environment itself. Both lists walk the null-terminated array and share one secret-name test,
 * and a null array gives an empty list.
 */
#include "tools/core/child_environment.h"

#include "app/base/ascii_case.h"

namespace child_environment {

namespace {

// An entry without '=' is taken whole as the name, because substr accepts npos as its length.
std::string_view NameOf(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

}  // namespace

bool IsSecretLookingName(std::string_view name)
{
    const std::string upper = vt_ascii::Upper(name);
    for (std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIAL", "AUTH"})
        if (upper.find(word) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> NamesToScrub(char** inherited)
{
    static constexpr std::string_view kAllowed[] = {"PATH", "HOME",  "LANG", "TERM",
                                                    "TZ",   "PWD",   "SHELL", "USER",
                                                    "VANTORELL_RESOURCES_DIR", "VANTORELL_LOCAL_SERVER_PORT"};
    std::vector<std::string> names;
    for (char** e = inherited; e && *e; ++e) {
        const std::string_view name = NameOf(*e);
        bool allowed = name.starts_with("LC_");
        for (std::string_view a : kAllowed)
            allowed = allowed || name == a;
        // The secret test overrides the allow-list, so a name such as LC_TOKEN is still withheld.
        if (!allowed || IsSecretLookingName(name))
            names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> SecretNamesToScrub(char** inherited)
{
    std::vector<std::string> names;
    for (char** e = inherited; e && *e; ++e) {
        const std::string_view name = NameOf(*e);
        // XAUTHORITY contains "AUTH" and would otherwise match.
        if (IsSecretLookingName(name) && name != "XAUTHORITY")
            names.emplace_back(name);
    }
    return names;
}

}  // namespace child_environment
