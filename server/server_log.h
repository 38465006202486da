// Log lines of the local-server code: every logger may be absent, and the level is tested
// before a line is written.
#pragma once

#include <Poco/Logger.h>

#include <string>

namespace server_log {

inline void Info(Poco::Logger* logger, const std::string& line)
{
    if (logger && logger->information())
        logger->information(line);
}

inline void Warn(Poco::Logger* logger, const std::string& line)
{
    if (logger && logger->warning())
        logger->warning(line);
}

inline void Error(Poco::Logger* logger, const std::string& line)
{
    if (logger && logger->error())
        logger->error(line);
}

// A path as log lines show it.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace server_log
