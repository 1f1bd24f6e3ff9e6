/*
 * Fills the program-wide table of search-dialog factories. Each of the five search modes gets a
 * factory that only constructs its dialog through NewSearchDialog. It also sets the
 * CloseLoadingWindow service, which reaches the main window through the registered MainDialogPtr.
 */
#include "app/dialog_registry.h"

#include "app/main_window.h"
#include "app/ui/search_dialog.h"
#include "base/program_state.h"
#include "carving/gui/raw_search_dialog.h"
#include "carving/gui/sig_duplicate_dialog.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/deep_search_dialog.h"

namespace torvane {
namespace {

// The dialog of a mode (1..5), constructed but not run; null for other modes.
SearchDialogBase* NewSearchDialog(torvane::RecoveryMode recoveryMode, QWidget* parent)
{
    switch (recoveryMode) {
    case RecoveryMode::Basic: return new BasicSearchDialog(parent);
    case RecoveryMode::Deep: return new DeepSearchDialog(parent);
    case RecoveryMode::Photo: return new PhotoSearchDialog(parent);
    // Video and Signature share one dialog class and differ only in the mode text set on it;
    // Signature reads its text from ProgramState when the dialog is built.
    case RecoveryMode::Video: {
        auto* dialog = new SignatureSearchDialog(parent);
        dialog->SetSearchMode(QStringLiteral("Video"));
        return dialog;
    }
    case RecoveryMode::Signature: {
        auto* dialog = new SignatureSearchDialog(parent);
        dialog->SetSearchMode(QString::fromStdString(ProgramState::Instance().SignatureModeText));
        return dialog;
    }
    default: return nullptr;
    }
}

}  // namespace

void RegisterSearchDialogs()
{
    for (const RecoveryMode mode :
         {RecoveryMode::Basic, RecoveryMode::Deep, RecoveryMode::Photo, RecoveryMode::Video, RecoveryMode::Signature})
        SetSearchDialogFactory(mode, [mode](QWidget* parent) { return NewSearchDialog(mode, parent); });
    Services().CloseLoadingWindow = [] {
        // qobject_cast gives null when no main window is registered or the pointer holds another
        // widget, so the service then does nothing.
        if (auto* main = qobject_cast<MainWindow*>(Dialogs().MainDialogPtr.data())) main->CloseLoadingWindow();
    };
}

}  // namespace torvane
