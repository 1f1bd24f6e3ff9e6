// A window that waits on work of its own (a folder's listing, a file being
// opened) takes no input from the user, as a disabled window would, but keeps
// its look. Disabling a window draws every one of its controls again, once as
// the wait begins and once as it ends; on a busy machine that whole-window
// paint holds the GUI thread longer than anything the work itself asks of it.
//
// While held, the window's mouse, wheel, keyboard, shortcut, context-menu,
// drag and touch events are dropped. A click on it brings forward the window
// the user waits on (a visible window of its own) instead. Closing it still
// reaches it, as it would reach a disabled window.
#pragma once

class QWidget;

namespace torvane {

// Holds or lets go of the input of `window` (a top-level window; a child
// widget stands for its window). Holding twice is holding once.
void SetInputHeld(QWidget* window, bool held);

// Whether the input of the window holding `widget` is held.
bool InputHeld(const QWidget* widget);

}  // namespace torvane
