// What a file's name says about it: shown as text, handed to the default application, or
// refused because opening it could run code. Looks at the path text only.
#pragma once

#include <string>
#include <unordered_set>

// 0: read as text; 1: launch (when the extension is launchable); 2: executable or scriptable.
int ClassifyForOpen(const std::string& path);

// A few of the refused extensions, as the agent prompt names them: ".exe, .bat, ...".
std::string BlockedExtensionExamples();

// Extension of the last component without its dot, ASCII-lowered; empty for ".env" or "x.".
std::string LowerExt(const std::string& path);
// The last component ("/" and "\" separate), ASCII-lowered.
std::string BasenameLower(const std::string& path);

// Images, audio, video, macro-free documents and archives the open tool may launch.
const std::unordered_set<std::string>& LaunchableExtensions();
