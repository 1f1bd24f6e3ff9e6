/*
 * Hands files, folders and web or mail links to the desktop, and serves the contact buttons. Links
 * go straight to QDesktopServices. Local paths go through OpenLocalPath and OpenPathWithDesktop;
 * when no program opens a file, its folder is tried next, and then a message is shown. Each
 * contact handler reads ProgramState's contact texts and does nothing when its contact point is
 * unset.
 */
#include "app/ui/shell_links.h"

#include "app/ui/gui_thread.h"
#include "app/ui/message_dialog.h"
#include "app/ui/search_dialog.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "platform/file_association.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace torvane {
namespace {

QString NoProgramText(const QString& target)
{
    return QStringLiteral("No program could be started to open \"%1\".\n\nSet up a default application for it on "
                          "the desktop, or open it yourself.")
        .arg(target);
}

// Hands `path` to the desktop. When no program takes it (the opener is
// missing, or it ends saying so), `thenFolder` is opened the same way if
// given, else the user is told that `asked` could not be opened.
void OpenLocalPath(QPointer<QWidget> owner, const QString& path, const QString& asked, const QString& thenFolder)
{
    // The owner is held as a QPointer, so a failure that arrives after the widget is gone shows
    // its message without a parent. The fallback call passes an empty folder, so there is at most
    // one retry. It keeps asked, so the message still names the file the user picked.
    auto failed = [owner, asked, thenFolder] {
        if (!thenFolder.isEmpty())
            OpenLocalPath(owner, thenFolder, asked, QString());
        else
            ShowMessage(owner.data(), NoProgramText(asked));
    };
    // Two failure paths lead here. If the opener cannot be started, false comes back and failed
    // runs now; if it starts and later exits with a nonzero status, failed runs from the callback
    // instead.
    if (!OpenPathWithDesktop(path, failed))
        failed();
}

}  // namespace

bool OpenPathWithDesktop(const QString& path, std::function<void()> failed)
{
    // Only a nonzero exit status counts as failure. The handler is handed to RunOnGuiThread, so
    // any message box it shows is created on the GUI thread.
    return OpenWithDesktop(path.toStdString(), [failed = std::move(failed)](int status) {
        if (status != 0 && failed)
            RunOnGuiThread(failed);
    });
}

void ShellOpen(QWidget* owner, ShellTarget kind, const QString& target)
{
    if (kind == ShellTarget::Link) {
        // The links are already %-escaped (the support mail body): keep them.
        QUrl url = QUrl::fromEncoded(target.toUtf8(), QUrl::TolerantMode);
        if (!url.isValid()) url = QUrl(target);
        // Without a browser or mail program nothing would happen at all.
        if (!QDesktopServices::openUrl(url))
            ShowMessage(owner, QStringLiteral("No program could be started to open \"%1\".\n\nSet up a default web "
                                              "browser and mail program for the desktop, or open the address "
                                              "yourself.").arg(target));
        return;
    }
    const QFileInfo info(target);
    if (!info.exists()) {
        ShowMessage(owner, QStringLiteral("Does not exist."));
        return;
    }
    // No application takes a file: its folder is shown instead.
    OpenLocalPath(owner, info.absoluteFilePath(), info.absoluteFilePath(),
                  info.isDir() ? QString() : info.absolutePath());
}

QString ProgramFolder()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // An empty application directory gives "/", so path building never starts from an empty
    // string.
    return dir.isEmpty() ? QStringLiteral("/") : dir;
}

void OpenHelpFile()
{
    ShellOpen(MainWindowWidget(), ShellTarget::LocalPath,
              QString::fromStdString(HelpFilePath(ProgramFolder().toStdString())));
}

bool CopyTextToClipboard(const QString& text)
{
    // With no clipboard available, the text is dropped, but the function still returns true.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    return true;
}

void CopySupportEmail()
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    if (!contacts.HasSupportEmail()) return;
    CopyTextToClipboard(QString::fromStdString(contacts.SupportEmailText));
    ShowMessage(nullptr, QStringLiteral("Text copied successfully."));
}

void CopyWebsiteLink()
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    if (!contacts.HasWebsite()) return;
    CopyTextToClipboard(QString::fromStdString(contacts.WebsiteLink));
    ShowMessage(nullptr, QStringLiteral("Text copied successfully."));
}

void SendSupportMail()
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    if (!contacts.HasSupportEmail()) return;
    // This opens the mail link rather than the bare address, so the desktop's mail program starts
    // with the link's prepared fields.
    ShellOpen(MainWindowWidget(), ShellTarget::Link, QString::fromStdString(contacts.SupportMailLink));
}

void OpenWebsiteLink()
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    if (!contacts.HasWebsite()) return;
    ShellOpen(MainWindowWidget(), ShellTarget::Link, QString::fromStdString(contacts.WebsiteLink));
}

void OpenReviewPage()
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    if (!contacts.HasReviewPage()) return;
    ShellOpen(MainWindowWidget(), ShellTarget::Link, QString::fromStdString(contacts.ReviewLink));
}

bool ReviewPageSet()
{
    return ProgramState::Instance().Contacts.HasReviewPage();
}

void HideUnsetContacts(std::initializer_list<QWidget*> email, std::initializer_list<QWidget*> website, QWidget* heading)
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    // A widget is only ever hidden here, never shown again, and null entries are skipped. The
    // heading is hidden only when both the support address and the web site are unset.
    for (QWidget* w : email)
        if (w != nullptr && !contacts.HasSupportEmail()) w->setVisible(false);
    for (QWidget* w : website)
        if (w != nullptr && !contacts.HasWebsite()) w->setVisible(false);
    if (heading != nullptr && !contacts.HasSupportEmail() && !contacts.HasWebsite()) heading->setVisible(false);
}

}  // namespace torvane
