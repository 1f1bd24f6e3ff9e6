// "Destination Path too long": what to do with a folder whose path the
// destination file system refuses for its length.
#pragma once

#include "savekit/save_session.h"

#include <QDialog>
#include <QString>

class QCheckBox;

namespace torvane {

class PathTooLongDialog : public QDialog {
    Q_OBJECT
public:
    explicit PathTooLongDialog(const QString& path, QWidget* parent = nullptr);

    TooLongChoice Choice() const { return choice_; }
    bool ApplyToAll() const;
    QString BrowsedFolder() const { return browsed_; }
    QCheckBox* ApplyToAllBox() const { return applyAll_; }

public slots:
    void OnIgnore();
    void OnMove();
    void OnBrowse();

protected:
    void reject() override { OnIgnore(); }

private:
    QCheckBox* applyAll_ = nullptr;
    TooLongChoice choice_ = TooLongChoice::Ignore;
    QString browsed_;
};

}  // namespace torvane
