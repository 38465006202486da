// The crash tests' stopping place.
#include "app/base/test_pause.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Stops the process for good at the point named by VANTORELL_TEST_PAUSE, first writing its pid to
// the mark file when one is set; failing to open that file does not prevent the stop.
void VtTestPause(std::string_view point)
{
    const char* wanted = std::getenv("VANTORELL_TEST_PAUSE");
    if (!wanted || point != wanted)
        return;
    if (const char* mark = std::getenv("VANTORELL_TEST_PAUSE_MARK"); mark && *mark) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string pid = std::to_string(::getpid());
            [[maybe_unused]] const ssize_t written = ::write(fd, pid.data(), pid.size());
            ::close(fd);
        }
    }
    // pause() returns after a handled signal, so the loop goes back to waiting.
    for (;;)
        ::pause();
}
