// Fails the running window test when the toolkit complains on stderr: a GTK or GLib critical or
// warning ("-CRITICAL **", "-WARNING **") or pixman's "Invalid rectangle". Everything written to
// stderr still reaches it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt_test {

// A gtest listener that owns stderr while the window tests run (install it once, before
// RUN_ALL_TESTS). Each test starts with a clean slate; at its end the complaints printed during
// it are a failure of that test.
class ToolkitComplaints : public ::testing::EmptyTestEventListener {
public:
    // Routes stderr through the watcher; false (and nothing changed) when it cannot.
    bool Start();
    void OnTestStart(const ::testing::TestInfo&) override;
    void OnTestEnd(const ::testing::TestInfo&) override;

    // True when `line` is something the toolkit only prints for a fault of ours.
    static bool IsComplaint(const std::string& line);

private:
    // Waits until everything written to stderr so far has been read; returns the complaints.
    std::vector<std::string> Collect();
};

}  // namespace vt_test
