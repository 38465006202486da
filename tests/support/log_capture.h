// Everything written to the toolkit's log and to the program's logger while an instance lives.
#pragma once

#include <wx/log.h>

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>
#include <vector>

namespace vt_test {

class LogCapture : public wxLog, public Poco::Channel {
public:
    LogCapture()
    {
        previous_ = wxLog::SetActiveTarget(this);
        Poco::Logger& logger = Poco::Logger::get("Vantorell");
        logger.setChannel(this);
        logger.setLevel(Poco::Message::PRIO_TRACE);
        duplicate();  // the logger holds a reference; this object lives on the stack
    }
    ~LogCapture() override
    {
        wxLog::SetActiveTarget(previous_);
        Poco::Logger::get("Vantorell").setChannel(nullptr);
    }
    void log(const Poco::Message& msg) override { lines.push_back(msg.getText()); }
    bool Contains(const std::string& needle) const
    {
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { lines.push_back(msg.utf8_string()); }

private:
    wxLog* previous_ = nullptr;
};

}  // namespace vt_test
