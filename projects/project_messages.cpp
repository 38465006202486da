// Texts of the project commands.
#include "projects/project_messages.h"

#include "app/base/byte_format.h"
#include "projects/project_store_internal.h"

namespace project_messages {

namespace {

// Builds finished strings from names, paths and counts and leaves it to the caller to show them;
// nothing here keeps state. SameProjectRoot is the exception: it answers a question rather than
// composing a text, and it is the one function that calls into the project store. Plural words the
// counts of Attached, and SkippedList ends both texts about adding sources, so success and failure
// report skipped entries in the same form.
const char kDot[] = " \xC2\xB7 ";

// Adds a plain "s" for any count but 1: 0 gives "0 sources", 1 gives "1 source". A word with an
// irregular plural would come out wrong.
std::string Plural(int n, const char* word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string SkippedList(const std::vector<std::string>& skipped)
{
    // The block brings its own leading blank line and is empty when nothing was skipped, so
    // callers append it without testing.
    if (skipped.empty())
        return std::string();
    std::string text = "\n\nSkipped:";
    for (const std::string& entry : skipped)
        text += "\n- " + entry;
    return text;
}

}  // namespace

std::string AlreadyAttached(const std::string& name, const std::string& root)
{
    return "This chat is already attached to project: " + name + "\n" + root;
}

std::string Created(const std::string& name, const std::string& root)
{
    return "Created project: " + name + "\n" + root + "\n\n" +
           "This project is empty. It has Sources/, Workflows/, and Outputs/ folders, plus a placeholder "
           "PROJECT.md.\n\n" +
           "To get started:\n" + "  - Tell me what this project is for and ask me to fill in PROJECT.md.\n" +
           "  - Add reference files with [ Project \xE2\x96\xBE ] \xE2\x80\xBA Add Source Files... (files dropped into "
           "the chat are attached to the next message, not added to Sources).\n" +
           "  - Use [ Project \xE2\x96\xBE ] \xE2\x80\xBA Switch Project... or Clear from This Chat to switch or detach.";
}

std::string Attached(const std::string& name, const std::string& root, int sources, int workflows)
{
    return "Attached this chat to project: " + name + "\n" + root + "\n\n" + Plural(sources, "source") + kDot +
           Plural(workflows, "workflow") + kDot + "PROJECT.md loaded as the project contract.";
}

std::string DeleteQuestion(const std::string& name, const std::string& root)
{
    return "Delete this project and ALL files inside it?\n\n" + name + "\n" + root + "\n\n" +
           "This will permanently delete the project folder and everything in it (Sources, Workflows, Outputs, "
           "Notes, PROJECT.md, and project.json).\n" +
           "This cannot be undone.";
}

bool SameProjectRoot(const std::string& a, const std::string& b)
{
    // An empty root means no project, so two empty roots do not count as the same one.
    if (a.empty() || b.empty())
        return false;
    // The comparison is on text: "/p/a/" and "/p/./a" are equal, while a link and the folder it
    // leads to are not, since links stay unresolved.
    return project_store::NormalizeExistingPathForCompare(a) == project_store::NormalizeExistingPathForCompare(b);
}

std::string MoveSummary(int moved, int skipped)
{
    // The two counts are worded separately: moved 0 and skipped 1 gives "No chats were moved. 1
    // chat was already at the destination, ...".
    std::string text = moved > 0 ? "Moved " + std::to_string(moved) + (moved == 1 ? " chat. " : " chats. ")
                                 : std::string("No chats were moved. ");
    text += std::to_string(skipped) +
            (skipped == 1 ? " chat was already at the destination, unreadable, or open in another window."
                          : " chats were already at the destination, unreadable, or open in another window.");
    return text;
}

std::string AddedSources(const std::string& projectName, const std::string& sourcesFolder,
                         const std::vector<ProjectSourceInfo>& added, const std::vector<std::string>& skipped)
{
    const int n = static_cast<int>(added.size());
    std::string text = "Added " + std::to_string(n) + " file" + (n == 1 ? "" : "s") +
                       " to project Sources for: " + projectName + "\n" + sourcesFolder;
    // These are the names the files got in Sources, so a numbered copy shows as "report (2).pdf".
    for (const ProjectSourceInfo& file : added)
        text += "\n- " + file.name + " (" + VtHumanBytes(file.size_bytes) + ")";
    return text + SkippedList(skipped);
}

std::string AddSourcesFailed(const std::string& error, const std::vector<std::string>& skipped)
{
    // A specific error replaces the general sentence; the skipped list follows either one.
    return (error.empty() ? std::string("Could not add files to project Sources.") : error) + SkippedList(skipped);
}

std::string WorkflowCreated(const std::string& projectName, const std::string& workflowPath, bool withScript,
                            const std::string& scriptPath)
{
    std::string text = "Created project workflow for: " + projectName + "\n" + workflowPath;
    // With a script wanted but no path given, this paragraph is left out while the editing hint
    // below still appears.
    if (withScript && !scriptPath.empty())
        text += "\n\nCreated optional Python helper script:\n" + scriptPath;
    text += "\n\nEdit the workflow file to define trigger phrases, required inputs, steps, and output expectations.";
    if (withScript)
        text += "\nEdit the Python helper script only for repeatable mechanical work this workflow needs.";
    return text;
}

}  // namespace project_messages
