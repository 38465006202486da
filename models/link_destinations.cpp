// Destinations of link downloads and the companion question's options.
#include "models/link_destinations.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "models/model_url.h"

namespace {

// Works out from the disk where a model file from a link belongs and whether a copy is already
// there. ChooseLinkDestPath builds the path for a model, FindExistingCopy looks for the same file
// name, and CompanionOptions turns the scanned models into the possible homes of a companion file.
// The file-local helpers classify paths and list .gguf names for them. No state is kept between
// calls, so an answer describes the disk at that moment and can go stale. Nothing here creates the
// chosen folder; RemoveFolderIfEmpty only deletes one.
enum class Kind { Missing, File, Folder };

Kind KindOf(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
    // missing. Any other failure, such as a denied search permission, also reads as missing.
    if (::stat(path.c_str(), &st) != 0)
        return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

bool IsGgufName(const std::string& name)
{
    const std::string lower = vt_ascii::Lower(name);
    // More than five characters are required, so a bare ".gguf" is refused and "a.gguf" passes;
    // the test also keeps the subtraction from wrapping.
    return lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".gguf") == 0;
}

// The visible .gguf file names of `folder`, in listing order; false when it cannot be read.
bool GgufNames(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !IsGgufName(name))
            continue;
        // A folder can itself be named "x.gguf", so the name alone does not decide.
        if (KindOf(folder + "/" + name) == Kind::File)
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

// A folder already holds a model when one of its .gguf files is not a companion file.
bool HoldsModel(const std::string& folder)
{
    std::vector<std::string> names;
    // The result is ignored: a folder that cannot be listed leaves the names empty and counts as
    // holding no model.
    GgufNames(folder, names);
    for (const auto& name : names)
        if (!model_url::IsCompanionFilename(name))
            return true;
    return false;
}

// A folder path without trailing separators, so "/m/" and "/m" compare equal.
std::string AsFolder(std::string path)
{
    // Stops at one character so that the root "/" survives.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string ChooseLinkDestPath(const std::string& modelsDir, const std::string& fileName)
{
    return ChooseLinkDestPath(modelsDir, fileName, !ServerManager::IsCasualMode());
}

std::string ChooseLinkDestPath(const std::string& modelsDir, const std::string& fileName, bool overridden)
{
    const std::string loose = vt_path::Join(modelsDir, fileName);
    if (overridden || model_url::IsCompanionFilename(fileName))
        return loose;
    // Takes the first number whose folder is missing or holds no model. If "m" holds a model and
    // "m (2)" is a plain file, the answer lies in "m (3)". A folder with nothing but companion
    // files is still free, so a model can join them.
    for (int n = 1; n <= 99; ++n) {
        const std::string folder = vt_path::Join(modelsDir, model_url::BundleFolderName(fileName, n));
        const Kind kind = KindOf(folder);
        if (kind == Kind::File || (kind == Kind::Folder && HoldsModel(folder)))
            continue;
        return vt_path::Join(folder, fileName);
    }
    return loose;
}

std::string BundleLabelFor(const std::string& modelsDir, const std::string& path)
{
    const std::string folder = vt_path::ParentDir(path);
    if (folder.empty())
        return {};
    const std::string a = AsFolder(path_safety::NormalizeModelPathForCompare(folder));
    const std::string b = AsFolder(path_safety::NormalizeModelPathForCompare(modelsDir));
    // Two empty results are not taken as a match, since they would say nothing about the folders
    // being the same.
    if (!a.empty() && a == b)
        return {};
    return vt_path::FileName(folder, vt_path::kNativeSeparator);
}

void RemoveFolderIfEmpty(const std::string& folder)
{
    if (folder.empty())
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    // rmdir itself refuses a folder with content, so a file that arrives after the listing is not
    // lost.
    if (empty)
        ::rmdir(folder.c_str());
}

namespace model_links {

std::string FindExistingCopy(const std::string& modelsDir, const std::string& fileName, bool isCompanion,
                             bool overridden)
{
    const std::string loose = vt_path::Join(modelsDir, fileName);
    // A loose copy wins over one in a subfolder, whatever the mode.
    if (KindOf(loose) == Kind::File)
        return loose;
    if (overridden || isCompanion)
        return {};
    DIR* dir = ::opendir(modelsDir.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // Looks one level deep only. With copies in several subfolders, the one the directory
        // listing gives first is returned, and that order is not sorted.
        const std::string candidate = modelsDir + "/" + name + "/" + fileName;
        if (KindOf(modelsDir + "/" + name) == Kind::Folder && KindOf(candidate) == Kind::File) {
            found = candidate;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string CompanionKind(const std::string& fileName)
{
    // Any name without "mmproj" is called a draft model, even when "draft" does not appear in it.
    return vt_ascii::Lower(fileName).find("mmproj") != std::string::npos ? "vision projector" : "draft model";
}

CompanionChoices CompanionOptions(const std::vector<ServerManager::ModelEntry>& entries, const std::string& modelsDir,
                                  const std::string& fileName, const std::string& selectedPath)
{
    CompanionChoices choices;
    choices.kind = CompanionKind(fileName);
    // Compares with the very text CompanionKind returns, so rewording it there must be matched
    // here, or projectors would be handled as drafts.
    const bool projector = choices.kind == "vision projector";
    const std::string lowerLink = vt_ascii::Lower(fileName);
    bool looseModel = false;
    for (const auto& entry : entries) {
        // Loose models get no option of their own; they only make the loose choice possible
        // further down.
        if (!entry.is_bundle) {
            looseModel = true;
            continue;
        }
        Option option;
        option.folder = entry.bundle_dir;
        option.modelPath = entry.path;
        option.title = vt_path::FileName(entry.bundle_dir, vt_path::kNativeSeparator);
        option.modelFolder = true;
        option.detail = "Saved in the model's folder, " + option.title + ".";
        std::vector<std::string> names;
        GgufNames(entry.bundle_dir, names);
        for (const auto& name : names) {
            const std::string lower = vt_ascii::Lower(name);
            const bool isProjector = lower.find("mmproj") != std::string::npos;
            const bool sameKind = projector ? isProjector : !isProjector && lower.find("draft") != std::string::npos;
            // A file with the link's own name, in any letter case, is not counted as a second
            // companion. The first other one found is enough for the warning.
            if (sameKind && lower != lowerLink) {
                option.detail += " This folder already has a " + choices.kind + " (" + name +
                                 "); with two, Vantorell uses neither until you delete one.";
                break;
            }
        }
        if (!selectedPath.empty() && path_safety::SameModelPath(entry.path, selectedPath))
            choices.options.insert(choices.options.begin(), std::move(option));
        else
            choices.options.push_back(std::move(option));
    }
    // Only projectors get this choice, because a loose draft is not used. It goes last and keeps
    // an empty modelPath.
    if (projector && looseModel) {
        Option loose;
        loose.folder = modelsDir;
        loose.title = "None of these: save it loose in the models folder";
        loose.detail = "A loose projector pairs with a loose model whose file name matches.";
        choices.options.push_back(std::move(loose));
    }
    // Reached without any model folder, when the file is a draft or there is no loose model
    // either.
    if (choices.options.empty())
        choices.error = "Download the model first, then paste its " + choices.kind + " link. Vantorell saves a " +
                        choices.kind + " in its model's folder so the two load together.";
    return choices;
}

}  // namespace model_links
