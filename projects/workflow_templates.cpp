// Starter files of new Skills and project workflows: SKILL.md, WORKFLOW.md and the helper script.
#include "projects/workflow_templates.h"

namespace project_store {

namespace {

// Builds the starter text of Skills and workflows in memory; nothing here touches the disk, and
// the caller writes the result. Lines joins its entries and ends each with a newline, the last one
// too, so blocks can be appended to one another directly, and an empty entry gives a blank line.
// Literals with no comma between them form one long line, so a comma lost between two entries
// would silently merge them. The workflow contract is put together from shared blocks and optional
// ones, while the Skill contract and the Python helper are one fixed list each.
std::string Lines(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

}  // namespace

// The two names have separate places: `folder_name` goes unquoted into the frontmatter, which
// suits the lowercase letters, digits and dashes of a Skill folder, while `display_name` goes only
// into headings and trigger phrases. With "weekly-report" and "Weekly Report" the text has "name:
// weekly-report" and "# Weekly Report Skill".
std::string SkillContractTemplate(const std::string& folder_name, const std::string& display_name)
{
    // The opening "---" has to stay the very first line, since frontmatter is recognised only at
    // the start of a file.
    return Lines({
        "---",
        "name: " + folder_name,
        "description: Starter contract for the " + folder_name +
            " Skill. Not yet designed; the description is filled in when the Skill is drafted.",
        "---",
        "",
        "# " + display_name + " Skill",
        "",
        "This file defines a reusable Vantorell Skill. A Skill is available across all conversations whether or "
        "not a project is attached. When the user asks to run or use this Skill, Vantorell should read this file "
        "first, then follow the steps using normal tools/approval rules. If a project is attached and that "
        "project has a project workflow with the same name, the project workflow takes precedence.",
        "",
        "## Trigger Phrases",
        "",
        "- Run the " + display_name + " skill",
        "- Use the " + display_name + " skill",
        "",
        "## Inputs to Ask For",
        "",
        "- List the details this Skill needs from the user.",
        "",
        "## Steps",
        "",
        "1. Read this Skill file before doing anything else.",
        "2. Use the appropriate Vantorell tools for each step.",
        "3. Present generated files as artifact cards.",
        "4. Summarize what was created and where it was saved.",
        "",
        "## Output Expectations",
        "",
        "- Describe the final artifact or answer this Skill should produce.",
        "",
        "## Safety / Approval Notes",
        "",
        "- Use Vantorell approval cards for writes, edits, deletes, Python runs, or other mutating actions.",
        "- Do not modify project files unless the user explicitly asks. Treat any active project as read-only "
        "unless the Skill explicitly says otherwise.",
    });
}

// Assembled in order from three shared blocks, with the script parts put between them.
// `script_name` is both the switch and the text inserted, so the run step and the script section
// appear together or not at all.
std::string WorkflowContractTemplate(const std::string& display_name, const std::string& script_name)
{
    const bool with_script = !script_name.empty();
    std::string out = Lines({
        "# " + display_name + " Workflow",
        "",
        "This file is a reusable project workflow. When the user asks to run or use this workflow, Vantorell "
        "should read this file first, then follow the steps using the active project context, PROJECT.md, "
        "Project Sources, and normal tools/approval rules.",
        "",
        "## Trigger Phrases",
        "",
        "- Run the " + display_name + " workflow",
        "- Use the " + display_name + " workflow",
        "",
        "## Inputs to Ask For",
        "",
        "- List the details this workflow needs from the user.",
        "",
        "## Steps",
        "",
        "1. Confirm the active project and read relevant project sources if needed.",
        "2. Use the appropriate Vantorell tools for each step.",
    });
    // The step numbers are written out by hand and the block above ends with step 2, so both
    // branches start at 3: with a script the list runs to 5, without one to 4. A step added above
    // means renumbering both.
    if (with_script) {
        out += Lines({
            "3. If the helper script is needed, run `python_run_script " + script_name + "`.",
            "4. Present generated files as artifact cards.",
            "5. Summarize what was created and where it was saved.",
        });
    } else {
        out += Lines({
            "3. Present generated files as artifact cards.",
            "4. Summarize what was created and where it was saved.",
        });
    }
    // The leading blank line closes the numbered list of either branch; the trailing one separates
    // whichever heading comes next, the script section or the safety notes.
    out += Lines({
        "",
        "## Output Expectations",
        "",
        "- Describe the final artifact or answer this workflow should produce.",
        "",
    });
    // This section ends with its own blank line, so the safety heading below is set off in both
    // cases.
    if (with_script) {
        out += Lines({
            "## Optional Python Script",
            "",
            "- Helper script: `" + script_name + "`",
            "- Read this workflow before running the script.",
            "- Run it only when the workflow steps call for it or the user asks to run this workflow.",
            "- The script runs from the current conversation workspace. It can infer the project root from its "
            "own file path.",
            "- Normal Vantorell safety and approval rules still apply.",
            "",
        });
    }
    out += Lines({
        "## Safety / Approval Notes",
        "",
        "- Use Vantorell approval cards for writes, edits, deletes, Python runs, or other mutating actions.",
        "- Do not modify project files unless the user explicitly asks.",
    });
    return out;
}

// Takes no arguments because the script works out its paths when it runs. For
// /p/Workflows/Sort/Sort.py the parents are Sort, Workflows and then /p as the project root. That
// holds only while the script lies directly in its workflow folder: one level deeper, in scripts/,
// each of these paths would be off by one folder. The working directory is read separately, as it
// is the conversation's and not the script's.
std::string WorkflowHelperScriptTemplate()
{
    return Lines({
        "\"\"\"Reusable helper script for this project workflow.",
        "",
        "Vantorell runs project workflow scripts from the current conversation workspace.",
        "This script can infer its workflow folder, the project Workflows root, and",
        "the project root from its own file location.",
        "Edit this file to implement the repeatable workflow action.",
        "\"\"\"",
        "",
        "from pathlib import Path",
        "",
        "SCRIPT_PATH = Path(__file__).resolve()",
        "WORKFLOW_DIR = SCRIPT_PATH.parent",
        "WORKFLOWS_ROOT = WORKFLOW_DIR.parent",
        "PROJECT_ROOT = WORKFLOWS_ROOT.parent",
        "SOURCES_DIR = PROJECT_ROOT / \"Sources\"",
        "TEMPLATES_DIR = PROJECT_ROOT / \"Templates\"",
        "OUTPUTS_DIR = PROJECT_ROOT / \"Outputs\"",
        "CHAT_WORKSPACE = Path.cwd()",
        "",
        "def main() -> None:",
        "    print(\"Workflow helper script placeholder\")",
        "    print(f\"Workflow folder: {WORKFLOW_DIR}\")",
        "    print(f\"Project root: {PROJECT_ROOT}\")",
        "    print(f\"Sources folder: {SOURCES_DIR}\")",
        "    print(f\"Templates folder: {TEMPLATES_DIR}\")",
        "    print(f\"Outputs folder: {OUTPUTS_DIR}\")",
        "    print(f\"Conversation workspace: {CHAT_WORKSPACE}\")",
        "    print(\"Edit this script to implement the workflow.\")",
        "",
        "if __name__ == \"__main__\":",
        "    main()",
    });
}

}  // namespace project_store
