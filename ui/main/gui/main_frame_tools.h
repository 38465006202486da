// The complete types of the window's tool executors and result routing, for the source files
// that create or destroy a window.
#pragma once

#include "tools/core/handlers/tool_result_controller.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/shell_web/cmd_executor.h"
