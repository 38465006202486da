// A test program that crashes says in which test, with a backtrace, before it dies: the brief
// output CTest keeps would otherwise end without a word, and the XML report is never written.
#pragma once

namespace vt_test {

// Installs handlers for the fatal signals (segmentation fault, bus error, illegal instruction,
// arithmetic error, abort) and a listener that records the running test. The handler writes its
// report to stderr, then lets the signal end the process as it would have.
void InstallCrashReport();

}  // namespace vt_test
