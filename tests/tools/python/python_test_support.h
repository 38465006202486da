// Fixtures of the Python runner tests: a chat folder with its lanes, a project and a Skills
// tree, a resolver over them, and a job run straight on the calling thread.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/test_env.h"
#include "tools/python/python_resources.h"
#include "tools/python/python_worker.h"
#include "tools/python/script_resolvers.h"
#include "app/base/path_text.h"

namespace python_test {

struct ChatTree {
    std::string chat;       // the chat folder
    std::string workspace;  // its Workspace, the tool working folder
    std::string scripts;    // its Scripts lane
    std::string project;    // a project root with a Workflows folder
    std::string skills;     // the Skills folder
};

inline ChatTree MakeChatTree()
{
    ChatTree t;
    const std::string root = vt_test::MakeTempDir("tree");
    t.chat = root + "/chats/2026-01-02_test_1a2b3c4d";
    t.workspace = t.chat + "/Workspace";
    t.scripts = t.chat + "/Scripts";
    t.project = root + "/Projects/Demo";
    t.skills = root + "/Skills";
    for (const std::string& dir : {t.workspace, t.scripts, t.project + "/Workflows", t.skills})
        vt_test::WriteFile(dir + "/.keep", "");
    ::unlink((t.workspace + "/.keep").c_str());
    ::unlink((t.scripts + "/.keep").c_str());
    return t;
}

// Looks scripts up directly under the tree's Workflows and Skills folders, as the project
// manager does, so that the runner's own lane rules are what the tests see.
class TreeResolvers : public PythonScriptResolvers {
public:
    explicit TreeResolvers(ChatTree tree) : tree_(std::move(tree)) {}
    std::string SkillsDir() const override { return tree_.skills; }
    bool ResolveProjectWorkflowScript(const std::string& root, const std::string& reference, PythonScriptInfo& info,
                                      std::string& error) const override
    {
        return Find(ProjectWorkflowsPath(root), reference, info, error);
    }
    bool ResolveSkillScript(const std::string& name, PythonScriptInfo& info, std::string& error) const override
    {
        return Find(tree_.skills, name, info, error);
    }
    bool ResolveQualifiedSkillScript(const std::string& reference, PythonScriptInfo& info,
                                     std::string& error) const override
    {
        return Find(tree_.skills, reference, info, error);
    }

private:
    static bool Find(const std::string& root, std::string reference, PythonScriptInfo&info, std::string&)
    {
        for (char& c : reference) {
            if (c == '\\')
                c = '/';
        }
        const std::string path = vt_path::Join(root, reference);
        if (!FileExistsRegular(path))
            return false;
        info = PythonScriptInfo{reference, path};
        return true;
    }
    ChatTree tree_;
};

inline PythonJob MakeJob(const std::string& kind, const std::string& input, const std::string& cwd)
{
    PythonJob job;
    job.kind = kind;
    job.input = input;
    job.cwd = cwd;
    job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    job.busy_flag = std::make_shared<std::atomic<bool>>(true);
    return job;
}

// RunOne on this thread, as the worker would.
inline PythonRunResult RunNow(PythonJob job)
{
    PythonWorkerThread worker(std::move(job));
    PythonRunResult result(worker.Job().kind);
    worker.RunOne(result);
    return result;
}

inline void MakeExecutable(const std::string& path, const std::string& text)
{
    vt_test::WriteFile(path, text);
    ::chmod(path.c_str(), 0755);
}

}  // namespace python_test
