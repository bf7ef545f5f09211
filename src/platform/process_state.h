// The exit-handler chain as the rest of the platform sees it.
#pragma once

namespace pilk {

// No exit handler registered (the code addresses handed out stay valid).
void ProcessReset();
// Runs the chain: while a handler is registered, it is taken off the chain
// and called (it may register the next one).
void RunExitChain();

}  // namespace pilk
