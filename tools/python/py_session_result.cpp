/*
 * Turns the result of one exec into the two texts and the row of tags on its card, replacing
 * whatever the caller's strings and vector held.
 */
#include "tools/python/py_session_result.h"

#include <cstdio>

void BuildPySessionCardParts(const PySessionResult& result, std::string& output, std::string& error,
                             std::vector<std::string>& tags)
{
    output = result.stdout_text;
    error = result.stderr_text;
    if (!result.traceback.empty()) {
        // Puts the traceback on a line of its own: "warn" and "Trace" become "warn\nTrace".
        if (!error.empty() && error.back() != '\n')
            error += "\n";
        error += result.traceback;
    }

    tags.clear();
    // One status tag, first match wins: a cancelled exec that also has an exception type reads
    // "cancelled".
    if (result.cancelled)
        tags.emplace_back("cancelled");
    else if (result.timed_out)
        tags.emplace_back("timed out");
    else if (result.ok)
        tags.emplace_back("ok");
    else if (!result.exc_type.empty())
        tags.push_back(result.exc_type);
    else
        tags.emplace_back("error");
    // Number 0 means none was given, so no "#" tag appears.
    if (result.exec_number != 0)
        tags.push_back("#" + std::to_string(result.exec_number));
    // The number of decimals is chosen before rounding: 9.996 reads "10.00s".
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, result.seconds < 10 ? "%.2fs" : "%.1fs", result.seconds);
    tags.emplace_back(seconds);
    // "restarted" outranks "new session", so the two are not shown together.
    if (result.restarted || !result.death_note.empty())
        tags.emplace_back("restarted");
    else if (result.new_session)
        tags.emplace_back("new session");
    if (result.state_lost)
        tags.emplace_back("state lost");
    if (!result.interpreter.empty())
        tags.push_back(result.interpreter);
    if (result.truncated)
        tags.emplace_back("truncated");
}
