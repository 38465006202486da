// The states the model service publishes to its windows, and what they say of a model on its way;
// window-free so that the rules deciding what Send does can be tested without one.
#pragma once

// The integer of every state event.
enum ModelServiceChange {
    Snapshot = 0,      // the current state, sent to one window on request; also "nothing published yet"
    LocalLoading = 1,
    LocalReady = 2,
    LocalError = 3,    // the event's string is the error text
    RemoteActive = 4,
    LocalStopped = 5,  // the string says why when the server ended by itself
};

// Whether the service has a model started: a load under way, a ready local server or an active
// remote target. Before it published anything, after a failed load and after the server stopped,
// nothing is on its way, and waiting would never end.
constexpr bool ModelServiceHasStartedModel(ModelServiceChange change)
{
    return change == LocalLoading || change == LocalReady || change == RemoteActive;
}
