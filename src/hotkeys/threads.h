// Ending the program's worker threads without ever destroying one that still runs.
#pragma once

class QThread;

namespace pictrove::hotkeys {

// Deletes `thread` once it has finished: at once (later, through the event loop) when it has
// already, else when its `finished` signal comes. A QThread destroyed while it runs ends the
// program.
void retire(QThread *thread);

}  // namespace pictrove::hotkeys
