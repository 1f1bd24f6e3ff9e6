// The About, Support and Review dialogs: the program's contact points and
// buttons to open or copy them.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace torvane {

class LinkLabel;
class IconButton;

// Parts every information dialog has: the contact line and its buttons.
class InfoDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit InfoDialogBase(QWidget* parent);

    LinkLabel* EmailLink() const { return email_; }
    LinkLabel* WebsiteLinkLabel() const { return website_; }
    IconButton* OkButton() const { return ok_; }
    QPushButton* ReviewButton() const { return review_; }

protected:
    // Adds the contact block (labels, links, Copy/Send/Open buttons) and the
    // bottom row (Review button when `withReview` and the edition shows it,
    // OK) to the dialog's layout. `emailLabel` names the address ("Support
    // Email :" in About and Support, "Email :" in the review form).
    void AddContactBlock(QVBoxLayout* layout, bool withReview,
                         const QString& emailLabel = QStringLiteral("Support Email :"));
    void ApplyBackground();

    LinkLabel* email_ = nullptr;
    LinkLabel* website_ = nullptr;
    IconButton* ok_ = nullptr;
    QPushButton* review_ = nullptr;
};

// "About us".
class AboutDialog : public InfoDialogBase {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    QLabel* TitleLabel() const { return title_; }
    IconButton* HelpManualButton() const { return helpManual_; }

private:
    QLabel* title_ = nullptr;
    IconButton* helpManual_ = nullptr;
};

// "Support". F1 opens the help manual.
class SupportDialog : public InfoDialogBase {
    Q_OBJECT
public:
    explicit SupportDialog(QWidget* parent = nullptr);
};

// "Review us on Google": the last window of a run when the edition shows the
// review prompt. OK opens the review page; both OK and the close box end the
// dialog, and the exit sequence then ends the program.
class ReviewDialog : public InfoDialogBase {
    Q_OBJECT
public:
    explicit ReviewDialog(QWidget* parent = nullptr);
    void OnOK();
};

// The version text shown by the About dialog.
QString ProgramVersionText();

}  // namespace torvane
