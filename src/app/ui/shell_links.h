// Handing things to the desktop: opening files and links, the help manual,
// and copying contact texts to the clipboard.
#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

class QWidget;

namespace torvane {

// What ShellOpen is given to open.
enum class ShellTarget {
    // A file by path; a path that does not exist shows "Does not exist." and
    // opens nothing; when no application opens the file, its folder is
    // opened instead.
    LocalPath,
    // A web or mail link, handed over as it is (its %-escapes kept).
    Link,
};

// Opens `target` with the desktop.
void ShellOpen(QWidget* owner, ShellTarget kind, const QString& target);

// Hands the file or folder `path` to the desktop's opener. False when the
// opener could not be started at all; when it starts and then ends without a
// program for `path`, `failed` is called on the GUI thread (while the
// application lives).
bool OpenPathWithDesktop(const QString& path, std::function<void()> failed);

// Opens the help manual beside the program.
void OpenHelpFile();

// Puts `text` on the clipboard as plain text; always true.
bool CopyTextToClipboard(const QString& text);

// Button handlers shared by the main window and the information dialogs.
// A contact point the build left unset has no buttons; should one be
// pressed all the same, nothing is copied or opened.
void CopySupportEmail();    // copies the support address, "Text copied successfully."
void CopyWebsiteLink();     // copies the web site link, "Text copied successfully."
void SendSupportMail();     // opens the support mail link
void OpenWebsiteLink();     // opens the web site
void OpenReviewPage();      // opens the review page

// Whether the build set a review page (the Review buttons and the review
// prompt at exit appear only then, and only where the edition asks for them).
bool ReviewPageSet();

// Hides the widgets of the contact points the build left unset: `email` the
// support address's label, link and buttons, `website` the web site's, and
// `heading` (may be null) the line that invites the user to write when
// neither is set.
void HideUnsetContacts(std::initializer_list<QWidget*> email, std::initializer_list<QWidget*> website,
                       QWidget* heading = nullptr);

// The folder of the running program (where the help manual and the signature
// data files lie).
QString ProgramFolder();

}  // namespace torvane
