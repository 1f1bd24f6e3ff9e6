// The completion dialog of a save: what became of the files, and
// "Open Containing Folder" (ticked at the start).
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;

namespace torvane {

class OpenExportFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit OpenExportFolderDialog(const QString& text, QWidget* parent = nullptr);
    // 1 when OK was pressed with "Open Containing Folder" ticked.
    int OpenFolderChoice() const { return openFolderChoice_; }
    QCheckBox* OpenFolderBox() const { return openFolder_; }
    QString Text() const;

public slots:
    void OnOK();
    void OnCancel();

protected:
    void reject() override { OnCancel(); }

private:
    QLabel* text_ = nullptr;
    QCheckBox* openFolder_ = nullptr;
    int openFolderChoice_ = 0;
};

}  // namespace torvane
