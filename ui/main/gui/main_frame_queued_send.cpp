// What waits for the model before it is sent: a message queued for a local load, for the loaded
// model's tool protocol or for the request being built ahead; and the tool protocol the window's
// model speaks, with its probe when it was put off. Only this file's QueuedSend changes them.
#include "app/base/path_safety.h"
#include "ui/main/gui/main_frame.h"

void MyFrame::QueuedSend::Queue(const std::string& path)
{
    sendQueued = true;
    awaitedModelPath = path;
}

bool MyFrame::QueuedSend::IsQueued() const { return sendQueued; }

bool MyFrame::QueuedSend::WaitsFor(const std::string& loadedPath) const
{
    return sendQueued && !awaitedModelPath.empty() && path_safety::SameModelPath(awaitedModelPath, loadedPath);
}

void MyFrame::QueuedSend::AwaitProtocol() { sendWaitsForProtocol = true; }

bool MyFrame::QueuedSend::WaitsForProtocol() const { return sendQueued && sendWaitsForProtocol; }

void MyFrame::QueuedSend::AwaitRequestAhead() { sendWaitsForRequestAhead = true; }

bool MyFrame::QueuedSend::WaitsForRequestAhead() const { return sendWaitsForRequestAhead; }

bool MyFrame::QueuedSend::Clear()
{
    if (!sendQueued && !sendWaitsForProtocol && !sendWaitsForRequestAhead)
        return false;
    sendQueued = false;
    sendWaitsForProtocol = false;
    sendWaitsForRequestAhead = false;
    awaitedModelPath.clear();
    return true;
}

ToolProtocol MyFrame::QueuedSend::Protocol() const { return toolProtocol; }

void MyFrame::QueuedSend::SetProtocol(ToolProtocol protocol) { toolProtocol = protocol; }

void MyFrame::QueuedSend::ExpectProbe(bool usesJinja)
{
    probeDeferred = false;
    probeDeferredJinja = usesJinja;
}

void MyFrame::QueuedSend::DeferProbe() { probeDeferred = true; }

bool MyFrame::QueuedSend::ProbeDeferred() const { return probeDeferred; }

bool MyFrame::QueuedSend::TakeDeferredProbe()
{
    probeDeferred = false;
    return probeDeferredJinja;
}
