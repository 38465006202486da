// The model library's open network transfers (downloads and catalogue refreshes), so that exit
// can cut them short before it waits for background work: a transfer still reading when the
// toolkit and TLS state are torn down would crash.
#pragma once

#include <memory>

class ChatRequestControl;

// Records a transfer's control for the exit; false (and nothing recorded) once exit has begun,
// in which case the transfer must not start.
bool RegisterModelTransfer(const std::shared_ptr<ChatRequestControl>& control);

// Cancels every open transfer (their sockets are shut down) and refuses new ones.
void AbortOpenModelTransfers();

// Accepts transfers again, as a fresh process does. The program never needs it (exit is final);
// tests call it before each case.
void ReopenModelTransfers();
