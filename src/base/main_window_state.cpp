/*
 * Hands out the one process-wide MainWindowState, created on first call.
 */
#include "base/main_window_state.h"

namespace torvane {

MainWindowState& MainWindowState::Instance()
{
    static MainWindowState state;
    return state;
}

}  // namespace torvane
