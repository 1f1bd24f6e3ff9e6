/*
 * Chooses scan-log paths through replaceable functions and opens a pending log in the search
 * dialog its header names. Each Ask function copies its installed function under g_mutex and calls
 * the copy outside the lock, falling back to a Qt file dialog when none is set. OpenPendingScanLog
 * and HandOverScanLog both pass a log through the shared ProgramState: they set RecoveryMode (a
 * hand-over also sets PendingScanLogPath), and RunLogDialog then starts the Basic or Deep dialog,
 * which reads the log itself.
 */
#include "results/gui/scan_log_dialog.h"

#include "app/ui/message_dialog.h"
#include "app/ui/search_dialog.h"
#include "base/program_state.h"
#include "results/scan_log_reader.h"

#include <QFileDialog>
#include <QWidget>

#include <mutex>

namespace torvane {
namespace {

// Guards both replacement functions; the Ask functions only copy under it and call the copy
// unlocked, so an installed function that itself calls a Set function does not deadlock.
std::mutex g_mutex;
std::function<QString(QWidget*)> g_askSave;
std::function<QString(QWidget*)> g_askOpen;

void Install();
// The shell finds the service set as soon as the scan-log code is part of the program.
const bool kScanLogServicesInstalled = (Install(), true);

QString Extension()
{
    const std::string_view e = ProgramState::Instance().Profile.ScanLogExtension;
    return QString::fromUtf8(e.data(), static_cast<int>(e.size()));
}

QString Filter()
{
    const QString e = Extension();
    // Both the profile's extension and its lower-case form are listed, e.g. an extension "ABC"
    // gives "(*.ABC *.abc)".
    return QStringLiteral("Scanning Log File (*.%1 *.%2)").arg(e, e.toLower());
}

QString DefaultAskSave(QWidget* owner)
{
    QFileDialog dialog(owner, QStringLiteral("Save Log"), QString(), Filter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(Extension());
    // Cancelled, or accepted with no file: the empty string is the caller's cancel sign.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString DefaultAskOpen(QWidget* owner)
{
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Load Log"), QString(), Filter());
}

// Runs the dialog of `mode` with the log pending; it loads the log itself.
void RunLogDialog(RecoveryMode mode)
{
    ProgramState::Instance().RecoveryMode = mode;
    if (mode == RecoveryMode::Deep)
        RunDeepSearchDialog();
    else
        RunBasicSearchDialog();
}

}  // namespace

QString AskScanLogSavePath(QWidget* owner)
{
    std::function<QString(QWidget*)> ask;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ask = g_askSave;
    }
    // An empty std::function means no replacement was set, so the Qt dialog is used.
    return ask ? ask(owner) : DefaultAskSave(owner);
}

void SetScanLogSavePathFunction(std::function<QString(QWidget*)> ask)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_askSave = std::move(ask);
}

QString AskScanLogOpenPath(QWidget* owner)
{
    std::function<QString(QWidget*)> ask;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ask = g_askOpen;
    }
    return ask ? ask(owner) : DefaultAskOpen(owner);
}

void SetScanLogOpenPathFunction(std::function<QString(QWidget*)> ask)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_askOpen = std::move(ask);
}

void OpenPendingScanLog(QWidget* owner)
{
    ProgramState& state = ProgramState::Instance();
    const std::string path = state.PendingScanLogPath.Get();
    if (path.empty())
        return;
    // Only the header: which search wrote the log. Its dialog reads the rest.
    const ScanLogReadResult header = PeekScanLogHeaderFile(path);
    // The mode is computed even from a failed read, but it is used only when the header loaded.
    const RecoveryMode mode = RecoveryModeOfNumber(static_cast<int>(header.document.header.mode));
    QString refusal;
    if (header.status == ScanLogReadStatus::OpenFailed) {
        // Not a reason to end the program: say which file and why.
        refusal = QStringLiteral("The scanning log file \"%1\" cannot be opened: %2.")
                      .arg(QString::fromStdString(path), QString::fromStdString(header.detail));
    } else if (!header.loaded()) {
        refusal = QString::fromStdString(state.Messages.InvalidScanLogText);
    }
    if (!refusal.isEmpty()) {
        // Forgetting the path on refusal makes a later call return at once instead of refusing the
        // same file again.
        state.PendingScanLogPath.Clear();
        ShowMessage(owner, refusal);
        return;
    }
    RunLogDialog(mode);
}

void HandOverScanLog(QWidget* from, RecoveryMode mode, const std::string& path)
{
    ProgramState& state = ProgramState::Instance();
    // RunLogDialog overwrites the shared RecoveryMode, so the caller's own mode is kept here and
    // restored once that call returns.
    const RecoveryMode own = state.RecoveryMode.load();
    state.PendingScanLogPath.Set(path);
    // The QPointer becomes null if `from` is destroyed while the other dialog runs, and the hide
    // and show are then skipped.
    QPointer<QWidget> dialog(from);
    if (dialog)
        dialog->hide();
    RunLogDialog(mode);
    // Back in the dialog that handed the log over, at its drive selection.
    state.RecoveryMode = own;
    state.PendingScanLogPath.Clear();
    if (dialog) {
        dialog->show();
        HideMainWindow();
    }
}

namespace {

void Install()
{
    ShellServices& services = Services();
    // An OpenScanLog service already set is kept; this only fills an empty one.
    if (!services.OpenScanLog)
        services.OpenScanLog = [](QWidget& main) { OpenPendingScanLog(&main); };
}

}  // namespace

}  // namespace torvane
