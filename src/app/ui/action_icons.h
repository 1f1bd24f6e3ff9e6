// One icon per action, in every window: the table of the actions a button
// can name and the icon each one shows. A button is known by its caption
// ("Back", "Stop Search", "About us"); every caption of one action shows the
// same icon, whichever window the button is in and however it was made.
#pragma once

#include <QIcon>
#include <QString>

#include <optional>

class QAbstractButton;

namespace torvane {

enum class UiAction {
    Back,
    Next,
    ScanNow,
    Stop,
    Skip,
    SaveData,
    SaveLog,
    LoadLog,
    AboutUs,
    HelpManual,
    Support,
    Review,
    Ok,
    Continue,
    Cancel,
    Retry,
    Browse,
    OpenContainingFolder,
    CopyText,
    SendEmail,
    OpenWebsite,
    SaveBeforeExit,
    ExitWithoutSaving,
    DoNotExit,
    RefreshDriveList,
    SearchMorePartitions,
    CheckAll,
    UncheckAll,
};

// The action a button caption names; nullopt for a caption the table does
// not hold (such a button keeps the icon it was given).
std::optional<UiAction> ActionOfCaption(const QString& caption);

// The action's icon, at every size the buttons use.
QIcon ActionIcon(UiAction action);

// Gives `button` the icon of the action its caption names, at `size` pixels
// (nothing for a caption the table does not hold). True when it did.
bool ApplyActionIcon(QAbstractButton* button, int size = 24);

}  // namespace torvane
