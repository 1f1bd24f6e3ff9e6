// The question of a name conflict: "Rename, Replace or Skip File
// Confirmation". It shows the existing target and a proposed new name (which
// the user may edit) and answers Rename, Overwrite, Skip or Cancel, each for
// this file or, with "Apply the answer to all the files", for all.
#pragma once

#include "savekit/save_session.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;

namespace torvane {

class ReplaceDialog : public QDialog {
    Q_OBJECT
public:
    ReplaceDialog(const QString& existing, const QString& proposed, QWidget* parent = nullptr);

    ReplaceAnswer Answer() const { return answer_; }
    // The path of a Rename (as edited).
    QString NewPath() const;
    QCheckBox* ApplyToAll() const { return applyAll_; }
    QLineEdit* NewPathEdit() const { return newPath_; }

public slots:
    void OnOverwrite();
    void OnRename();
    void OnSkip();
    void OnCancel();

protected:
    void reject() override { OnSkip(); }

private:
    QCheckBox* applyAll_ = nullptr;
    QLineEdit* existing_ = nullptr;
    QLineEdit* newPath_ = nullptr;
    ReplaceAnswer answer_ = ReplaceAnswer::Skip;
};

}  // namespace torvane
