// The open tool: hands a file or folder to the desktop's default application, shows a text file
// through read, or refuses types that could run code. The argument may be a loose name the model
// saw in a recent folder listing.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "records/tool_records.h"
#include "tools/files/recent_listings.h"
#include "tools/files/tool_results.h"

// The program that opens a path in the default application, and how long the tool waits for it
// to finish: one still running then is taken to have started the application.
struct OpenLauncher {
    std::string program = "xdg-open";
    uint64_t grace_ms = 200;
};

// Replaces the launcher (tests use a fake one); returns the previous.
OpenLauncher SetOpenLauncher(const OpenLauncher& launcher);

// Runs on the GUI thread; never throws.
OpenResult OpenFile(const std::string& arg, const ToolContext& ctx, const std::vector<LsListing>& listings);

// The file or folder a call of open with `arg` would reach, found as OpenFile finds it; empty
// when the call would end before reaching one.
std::string ResolveOpenTarget(const std::string& arg, const ToolContext& ctx, const std::vector<LsListing>& listings);

// Why opening `target` needs the user's approval first, or empty: open would hand the file to
// the desktop's application, and that application loads other addresses or runs scripts (a web
// page by its extension or by its first bytes), or the model wrote or changed the file in this
// chat. Files open shows in the chat itself, folders and refused files need none.
std::string OpenApprovalReason(const std::string& target, const ToolContext& ctx);

// The lower-case extensions of files whose usual application loads other addresses or runs
// scripts: web pages, XHTML, SVG drawings, saved web archives, mail messages and link files.
bool IsWebContentExtension(const std::string& ext);
// True when `head`, the first bytes of a file, is a web page (HTML, XHTML, SVG or other XML, an
// MHTML archive) whatever the file is called, tested as a browser sniffs a page.
bool LooksLikeWebContent(std::string_view head);

// Launches `target` without waiting for the application; empty on success (the launcher
// finished well or still runs after its grace), else why it failed.
std::string ShellOpenFile(const std::string& target);

// Removes the launcher output files ("vantorell-open-<pid>-XXXXXX" in $TMPDIR, else /tmp) that a
// process which died while opening a file left; how many went.
size_t RemoveAbandonedLauncherOutputs(std::time_t program_start);
