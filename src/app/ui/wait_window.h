// The loading window shown while a search dialog gets its drive list.
#pragma once

#include <QDialog>

class QProgressBar;

namespace torvane {

class ColourLabel;

// A small frameless window: "Loading required information. Please wait..."
// with a moving bar below it. It takes no keys (Escape never closes it).
class WaitWindow : public QDialog {
    Q_OBJECT
public:
    explicit WaitWindow(QWidget* owner = nullptr);

    QProgressBar* ProgressBar() const { return progress_; }
    QString Text() const;
    void reject() override {}

private:
    ColourLabel* static_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace torvane
