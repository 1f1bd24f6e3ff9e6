// The table of search dialogs by mode, filled here at the top of the program
// so that the frame the dialogs share never needs to know them.
#pragma once

namespace torvane {

// Registers the factory of every search dialog (Basic, Deep, Photo, Video,
// signature) and the main window's services to the dialogs. Safe to call
// more than once.
void RegisterSearchDialogs();

}  // namespace torvane
