// The credential checks of the shell policy on the words as zsh expands them: "~", "~user" and
// $HOME, globs matched against the real file system, symbolic links followed, and the roots of
// recursive searches. Absolute paths only: a relative word depends on the folder the command
// runs in, which the sandbox covers.
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/base/vt_process.h"
#include "tools/core/secret_guard.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

std::string Home()
{
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The word with a leading "~" or "~user" and every $HOME / ${HOME} replaced; unchanged when
// nothing is known to expand.
std::string ExpandHome(const std::string& word)
{
    std::string out = word;
    if (!out.empty() && out[0] == '~') {
        const size_t slash = out.find('/');
        const std::string user = out.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string dir;
        if (user.empty()) {
            dir = Home();
        } else if (const passwd* pw = getpwnam(user.c_str()); pw && pw->pw_dir) {
            dir = pw->pw_dir;
        }
        if (!dir.empty())
            out = dir + (slash == std::string::npos ? "" : out.substr(slash));
    }
    for (std::string_view name : {"${HOME}", "$HOME"}) {
        for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at)) {
            const std::string home = Home();
            out.replace(at, name.size(), home);
            at += home.size();
        }
    }
    return out;
}

bool HasGlob(std::string_view text)
{
    return text.find_first_of("*?[") != std::string_view::npos;
}

// Paths a word may name: the word itself, an option's attached value ("--file=X", "-fX"),
// after expansion; only absolute ones.
std::vector<std::string> CandidatePaths(const std::string& word)
{
    std::vector<std::string> out;
    auto add = [&out](const std::string& text) {
        std::string expanded = ExpandHome(text);
        if (!expanded.empty() && expanded[0] == '/')
            out.push_back(std::move(expanded));
    };
    add(word);
    if (const size_t eq = word.find('='); eq != std::string::npos)
        add(word.substr(eq + 1));
    if (word.size() > 2 && word[0] == '-') {
        const size_t start = word.find_first_of("/~$", 1);
        if (start != std::string::npos)
            add(word.substr(start));
    }
    return out;
}

// The paths a pattern matches now, with zsh's default rules (a leading dot is matched only by
// a dot). "**" reaches any depth in zsh: such a pattern stands for its literal folder and all
// below it.
std::vector<std::string> Matches(const std::string& pattern, bool& whole_tree)
{
    std::vector<std::string> out;
    whole_tree = pattern.find("**") != std::string::npos;
    if (whole_tree) {
        const size_t glob = pattern.find_first_of("*?[");
        const size_t slash = pattern.rfind('/', glob);
        out.push_back(slash == 0 ? "/" : pattern.substr(0, slash));
        return out;
    }
    glob_t found{};
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            out.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
    return out;
}

bool SearchesRecursively(const std::string& cmd)
{
    return cmd == "grep" || cmd == "egrep" || cmd == "fgrep" || cmd == "rg" || cmd == "diff";
}

}  // namespace

namespace shell_policy_detail {

std::string ExpandedStoreAccess(const std::vector<PolicyStage>& stages, std::vector<std::string>* reached)
{
    std::shared_ptr<const SecretStorePaths> paths;
    for (const PolicyStage& stage : stages) {
        const bool recursive = !stage.empty() && SearchesRecursively(stage[0]);
        // echo and printf print their words: a path among them is text, not a file read.
        const bool prints = !stage.empty() && (stage[0] == "echo" || stage[0] == "printf");
        for (size_t i = 1; i < stage.size(); ++i) {
            for (const std::string& candidate : CandidatePaths(stage[i])) {
                if (!paths)
                    paths = SecretStorePaths::Current();
                bool whole_tree = false;
                const std::vector<std::string> targets =
                    HasGlob(candidate) ? Matches(candidate, whole_tree) : std::vector<std::string>{candidate};
                if (reached && !prints) {
                    // A pattern reaches its literal folder even when nothing matches it now.
                    const std::string literal = candidate.substr(0, candidate.find_first_of("*?["));
                    reached->push_back(literal.substr(0, std::max<size_t>(literal.rfind('/'), 1)));
                    reached->insert(reached->end(), targets.begin(), targets.end());
                }
                for (const std::string& target : targets) {
                    std::string reason = paths->Reason(target);
                    if (!reason.empty())
                        return reason;
                    if (!recursive && !whole_tree)
                        continue;
                    // A search below `target` reads every store that exists there.
                    std::error_code ec;
                    std::string root = std::filesystem::weakly_canonical(target, ec).string();
                    if (ec)
                        root = target;
                    while (root.size() > 1 && root.back() == '/')
                        root.pop_back();
                    for (const SecretStorePaths::Location& store : paths->ExistingLocations())
                        if (shell_sandbox::IsAtOrBelow(store.path, root))
                            return store.reason;
                }
            }
        }
    }
    return {};
}

std::string OutsideSandboxView(const std::vector<std::string>& reached, const std::vector<std::string>& programs,
                               const std::vector<std::string>& roots)
{
    // The view and the folders of PATH out of it, asked for every command: kept while PATH, the
    // home, the roots and the emptied folders stay the same.
    struct Kept {
        std::string key;
        shell_sandbox::View view;
        std::vector<std::string> hidden_path_folders;
        // Where PATH finds each program named so far (a few stats each, for every command).
        std::mutex mutex;
        std::unordered_map<std::string, std::string> found;
    };
    static std::mutex mutex;
    static std::shared_ptr<Kept> kept;
    const char* path_variable = std::getenv("PATH");
    std::string key = std::string(path_variable ? path_variable : "") + '\n' + Home();
    for (const std::string& root : roots)
        key += '\n' + root;
    const auto resolved = [](const std::string& path) {
        std::error_code ec;
        std::string real = std::filesystem::weakly_canonical(path, ec).string();
        if (ec)
            real = std::filesystem::path(path).lexically_normal().string();
        while (real.size() > 1 && real.back() == '/')
            real.pop_back();
        return real;
    };
    std::shared_ptr<Kept> now;
    {
        std::lock_guard lock(mutex);
        now = kept;
    }
    // The emptied folders follow the ones that come and go at the top of the file system.
    std::vector<std::string> emptied = shell_sandbox::EmptiedFolders();
    if (!now || now->key != key || now->view.emptied != emptied) {
        auto fresh = std::make_shared<Kept>();
        fresh->key = key;
        fresh->view.emptied = std::move(emptied);
        for (const std::string& root : roots)
            if (std::string real = root.empty() ? root : resolved(root); !real.empty() && real != "/")
                fresh->view.roots.push_back(std::move(real));
        for (std::string_view rest = path_variable ? path_variable : ""; !rest.empty();) {
            const std::string folder(rest.substr(0, rest.find(':')));
            rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
            if (!folder.empty() && folder[0] == '/' && !shell_sandbox::InView(fresh->view, resolved(folder)))
                fresh->hidden_path_folders.push_back(folder);
        }
        std::lock_guard lock(mutex);
        kept = now = fresh;
    }
    for (const std::string& path : reached)
        if (!shell_sandbox::InView(now->view, resolved(path)))
            return "a command run without asking sees only the chat's folders, and this one names " + path;
    // A program found on PATH in a folder out of sight would not be found inside.
    if (now->hidden_path_folders.empty())
        return {};
    for (const std::string& program : programs) {
        std::string found;
        {
            std::lock_guard lock(now->mutex);
            const auto known = now->found.find(program);
            found = known != now->found.end()
                        ? known->second
                        : now->found[program] = vt_process::FindInFolders(program, path_variable ? path_variable : "");
        }
        for (const std::string& folder : now->hidden_path_folders)
            if (!found.empty() && shell_sandbox::IsAtOrBelow(found, folder))
                return "a command run without asking sees only the chat's folders, and its program " + found +
                       " lies outside them";
    }
    return {};
}

}  // namespace shell_policy_detail
