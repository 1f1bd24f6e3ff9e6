// The destination dialog of a save ("Save Data"): the user types or browses
// a folder; OK creates it when missing and tests that it can be written to.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;

namespace torvane {

class IconButton;

// The folder browser ("Select destination folder."); empty when cancelled.
// Tests put their own function in place of the file dialog.
QString BrowseForFolder(QWidget* owner);
void SetBrowseForFolderFunction(std::function<QString(QWidget*)> browse);

// Opening a folder in the file manager (the completion dialog, "Open
// Containing Folder"); tests put their own function in place.
void OpenFolderInShell(QWidget* owner, const QString& folder);
void SetOpenFolderFunction(std::function<void(QWidget*, const QString&)> open);

inline constexpr char kInvalidDestinationText[] =
    "Invalid destination path or path is too long. Please provide a valid path location to save the recovered data.";

class SaveBrowseDialog : public QDialog {
    Q_OBJECT
public:
    explicit SaveBrowseDialog(QWidget* parent = nullptr);
    // The destination chosen (after OK), without a trailing "/".
    QString Destination() const { return destination_; }
    QLineEdit* PathEdit() const { return pathEdit_; }
    // The test OK puts a folder to before anything is made there: a
    // non-empty text refuses it (shown in a message box) and the dialog
    // stays open for another folder.
    void SetRefusal(std::function<std::string(const std::string& folder)> refusal) { refusal_ = std::move(refusal); }

public slots:
    void OnBrowse();
    void OnOK();
    void OnCancel();

protected:
    void reject() override { OnCancel(); }

private:
    QLineEdit* pathEdit_ = nullptr;
    QString destination_;
    std::function<std::string(const std::string&)> refusal_;
};

// Runs the destination dialog; the chosen folder, or empty when cancelled.
// `refusal` (see SaveBrowseDialog::SetRefusal) may refuse folders.
QString RunSaveBrowseDialog(QWidget* owner, std::function<std::string(const std::string&)> refusal = {});

}  // namespace torvane
