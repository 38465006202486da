// Which vision projector goes with a model file: the single projector of a bundled model
// folder, or the loose projector of the models folder whose name shares the most tokens.
#include "server/model_files.h"
#include "app/base/path_text.h"
#include "server/server_log.h"
#include "server/server_manager.h"

#include <wx/dir.h>
#include <wx/filename.h>

#include <algorithm>
#include <set>

namespace model_files {
namespace {

// Tokens that say nothing about which model a file belongs to.
const std::set<std::string> kNoiseTokens = {
    "gguf", "mmproj",                                                                       // file kind
    "q2",   "q3",     "q4", "q5", "q6", "q8", "k", "m", "s", "l", "i1", "iq1", "iq2", "iq3",  // quantisation
    "iq4",  "xxs",    "xs", "nl", "ud", "xl",
    "f16",  "f32",    "bf16", "fp16", "fp32",                                                // precision
    "it",   "instruct", "chat", "base",                                                      // variant
};

using server_log::Info;
using server_log::Quoted;
using server_log::Warn;


}  // namespace

// Returns the distinct tokens in ascending order, because they are gathered in a std::set;
// FindMatchingMmproj needs that order to intersect two lists. For example,
// "Qwen2-VL-7B-Instruct-Q4_K_M.gguf" gives "7b", "qwen2", "vl": "instruct", "q4", "k" and "m" are
// noise.
std::vector<std::string> TokeniseFilename(const std::string& name)
{
    // GetName drops only the last extension, so a dot inside the name still splits: "2.5" becomes
    // "2" and "5". The noise tokens are lower case, so the name must be lowered before the lookup.
    const std::string stem = wxFileName(wxString::FromUTF8(name)).GetName().Lower().utf8_string();
    std::set<std::string> tokens;
    std::string current;
    // Two separators in a row leave `current` empty, and an empty token is not kept.
    auto flush = [&] {
        if (!current.empty() && !kNoiseTokens.count(current))
            tokens.insert(current);
        current.clear();
    };
    for (char c : stem) {
        if (c == '-' || c == '.' || c == '_')
            flush();
        else
            current += c;
    }
    // The last token has no separator after it and would be lost without this call.
    flush();
    return {tokens.begin(), tokens.end()};
}

// The folder itself makes the pair, so names are not compared with the model's. An empty result
// means either no projector or more than one; only the log tells them apart.
std::string ResolveBundleMmproj(const std::string& folder, Poco::Logger* logger)
{
    std::vector<std::string> names = ListFiles(folder, "*mmproj*.gguf");
    // Sorted without regard to case so that the candidates are logged in an order that does not
    // hang on the directory listing.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return wxString::FromUTF8(a).CmpNoCase(wxString::FromUTF8(b)) < 0;
    });
    if (names.empty()) {
        Info(logger, "mmproj: no projector in bundle " + Quoted(folder) + " \xE2\x80\x94 launching text-only");
        return {};
    }
    if (names.size() == 1) {
        const std::string path = JoinBundleFileUtf8(folder, names.front());
        Info(logger, "mmproj: bundled pair " + Quoted(path));
        return path;
    }
    Warn(logger, "mmproj: multiple projector files found in bundle " + Quoted(folder) +
                     "; skipping projector pairing until only one remains");
    for (const std::string& name : names)
        Warn(logger, "mmproj:   candidate " + Quoted(JoinBundleFileUtf8(folder, name)));
    return {};
}

}  // namespace model_files

std::string ServerManager::FindMatchingMmproj(const std::string& modelPath, Poco::Logger* logger)
{
    using namespace model_files;
    const std::string folder = GetModelsDir();
    struct Candidate {
        std::string path;
        size_t score = 0;
    };
    std::vector<Candidate> candidates;
    for (const std::string& name : ListFiles(folder, "*mmproj*.gguf"))
        candidates.push_back({folder + "/" + name, 0});
    if (candidates.empty())
        return {};

    const std::vector<std::string> modelTokens = TokeniseFilename(vt_path::FileName(modelPath, vt_path::kNativeSeparator));
    size_t max = 0;
    // Points into `candidates`, which must not grow or be reordered from here on; the later
    // address comparisons also rely on this.
    const Candidate* best = nullptr;
    for (Candidate& c : candidates) {
        const std::vector<std::string> own = TokeniseFilename(vt_path::FileName(c.path, vt_path::kNativeSeparator));
        std::vector<std::string> shared;
        // Both inputs must be sorted. The tokens "7b", "qwen2", "vl" against "qwen2", "vl" share
        // two, so the score is 2.
        std::set_intersection(own.begin(), own.end(), modelTokens.begin(), modelTokens.end(), std::back_inserter(shared));
        c.score = shared.size();
        if (c.score > max) {
            max = c.score;
            // On equal scores the path that sorts first in lower case wins, whatever order the
            // files were listed in. A score of 0 never sets `best`, since `max` starts at 0 and
            // must be exceeded.
            best = &c;
        } else if (c.score == max && max >= 1 && best &&
                   wxString::FromUTF8(c.path).Lower() < wxString::FromUTF8(best->path).Lower()) {
            best = &c;
        }
    }
    // The second number is the count of the model's own tokens, not the projector's.
    const std::string scoreText = " (score " + std::to_string(max) + "/" + std::to_string(modelTokens.size()) + ")";

    if (candidates.size() == 1) {
        const std::string& only = candidates.front().path;
        if (max >= 1) {
            Info(logger, "mmproj: matched " + Quoted(only) + scoreText);
            return only;
        }
        // A name such as "mmproj-f16.gguf" is all noise: it scores 0 but names no other model, so
        // it is accepted. "mmproj-model-f16.gguf" keeps the token "model" and does not pass here.
        if (TokeniseFilename(vt_path::FileName(only, vt_path::kNativeSeparator)).empty()) {
            Info(logger, "mmproj: using generic sole projector " + Quoted(only) +
                             " (no model-identity tokens after noise stripping)");
            return only;
        }
        Info(logger, "mmproj: sole projector " + Quoted(only) +
                         " has model-identity tokens but zero overlap with the selected model \xE2\x80\x94 skipping "
                         "projector pairing");
        return {};
    }

    // `best` is still null when nothing scored, so this return must come before it is dereferenced
    // below.
    if (max == 0) {
        Info(logger, "mmproj: " + std::to_string(candidates.size()) +
                         " projector file(s) found but none matched model tokens \xE2\x80\x94 skipping");
        return {};
    }
    // Counts the tied files other than the winner; the message adds one to include it.
    const size_t ties = std::count_if(candidates.begin(), candidates.end(),
                                      [&](const Candidate& c) { return &c != best && c.score == max; });
    std::string line = "mmproj: matched " + Quoted(best->path) + scoreText;
    if (ties > 0)
        line += " [AMBIGUOUS: " + std::to_string(ties + 1) + " files tied at score " + std::to_string(max) +
                ", picked alphabetically \xE2\x80\x94 consider renaming for clarity]";
    Info(logger, line);
    for (const Candidate& c : candidates)
        if (&c != best)
            Info(logger, "mmproj:   skipped " + Quoted(c.path) + " (score " + std::to_string(c.score) + ")");
    return best->path;
}
