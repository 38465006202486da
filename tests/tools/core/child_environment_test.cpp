// The environment of a desktop program the open tool starts: the display and session stay, every
// secret-looking name goes (the shell's allow-list itself is tested with the shell).
#include <gtest/gtest.h>

#include "tools/core/child_environment.h"

namespace {

TEST(ChildEnvironment, TheLauncherKeepsTheDesktopButNoSecret)
{
    std::vector<std::string> entries = {"DISPLAY=:0",          "WAYLAND_DISPLAY=wayland-0", "XAUTHORITY=/run/x",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus",      "XDG_RUNTIME_DIR=/run",
                                        "OPENAI_API_KEY=sk",   "GITHUB_TOKEN=t",            "aws_secret_access_key=k",
                                        "NPM_AUTH=x",          "MY_PASSWORD=p",             "GIT_CREDENTIALS=c"};
    std::vector<char*> env;
    for (std::string& e : entries)
        env.push_back(e.data());
    env.push_back(nullptr);
    EXPECT_EQ(child_environment::SecretNamesToScrub(env.data()),
              (std::vector<std::string>{"OPENAI_API_KEY", "GITHUB_TOKEN", "aws_secret_access_key", "NPM_AUTH",
                                        "MY_PASSWORD", "GIT_CREDENTIALS"}));
}

}  // namespace
