// Helpers of the widget tests: the boxes a dialog asks answered as a user
// would, and drive panels that list the program's own registry only.
#pragma once

#include "base/recovery_mode.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

class QWidget;

namespace torvane {
class BasicSearchDialog;
class DriveTreeView;
class DriveInventory;
}  // namespace torvane

namespace torvane::test {

// Answers the modal box on top every few milliseconds while it lives: Yes to
// questions (No where the box has it and `sayNo` is set), OK to messages,
// accept to other dialogs. Keeps the texts of the message boxes in `texts`
// and the class names of the other dialogs in `dialogs`.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(int intervalMs = 20);

    // Each box goes to `f` first. A handler that returns true has answered
    // the box; one that returns nothing answers every box itself.
    template <class F>
    void SetHandler(F f)
    {
        if constexpr (std::is_same_v<std::invoke_result_t<F&, QWidget*>, bool>)
            handler = std::move(f);
        else
            handler = [f = std::move(f)](QWidget* w) mutable {
                f(w);
                return true;
            };
    }

    QStringList texts;
    QStringList dialogs;
    int answered = 0;
    bool sayNo = false;
    std::function<bool(QWidget*)> handler;

private:
    QTimer timer_;
};

// The drive list of `mode` built from the program's registry alone: no
// mounted file system of the machine that runs the test shows.
std::shared_ptr<DriveInventory> RegistryInventory(RecoveryMode mode, bool withLogical);

// A search dialog's drive panel made ready for a test: no device events, no
// note on logical drives, its drives from RegistryInventory.
void PrepareDrivePanel(DriveTreeView* panel);

// Lists the drives and waits for the list; false when it did not come
// within `timeoutMs`.
bool RefreshDrives(DriveTreeView* panel, int timeoutMs = 20000);

// Threads of this process now (a control that paints on the GUI thread alone
// leaves it as it was).
int ProcessThreadCount();

// Whether `window` answers the user's mouse and keys: enabled, and its
// input not held while work of its own runs.
bool TakesInput(const QWidget* window);

// A Basic Search dialog shown at 1100x720 with its drives listed (the panel
// prepared as PrepareDrivePanel does, interim trees every 200 ms); null when
// the drive list did not come.
std::unique_ptr<BasicSearchDialog> OpenBasicSearchDialog();

// Selects in `panel` the partition of disk `disk` whose listed file system
// is `fs` ("FAT32", ...; empty: the disk's first partition), as a click on
// it does; false when there is none.
bool SelectDiskPartition(DriveTreeView* panel, int disk, const std::string& fs);

// With TORVANE_SCREENSHOT_DIR set, saves a picture named `name` there: the
// screen as the user sees it on a display (Xvfb), offscreen the window `w`.
void SaveScreenGrab(QWidget& w, const char* name);

}  // namespace torvane::test
