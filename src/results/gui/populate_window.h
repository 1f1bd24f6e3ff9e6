// The small "Populating List Items" window shown over a search dialog while
// a folder's list is filled. Its Cancel stops the listing (the rows listed so
// far stay); three dots step along every half second.
#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace torvane {

class BusyIndicator;

class PopulatingWindow : public QDialog {
    Q_OBJECT
public:
    explicit PopulatingWindow(QWidget* parent = nullptr);

    // What Cancel does while a listing runs (stops the listing job).
    void SetCancelAction(std::function<void()> cancel) { cancelAction_ = std::move(cancel); }
    // Whether a listing runs (Cancel acts only then).
    void SetListingRunning(bool running) { listing_ = running; }

    QPushButton* CancelButton() const { return cancel_; }

public slots:
    // The Cancel button: hides the window first, then stops the listing.
    void OnCancel();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}   // Escape never closes it

private:
    void OnTimer();

    QLabel* text_ = nullptr;
    QPushButton* cancel_ = nullptr;
    BusyIndicator* progress_ = nullptr;
    QLabel* dots_[3] = {nullptr, nullptr, nullptr};
    QTimer dotTimer_;
    int dotStep_ = 0;
    bool listing_ = false;
    std::function<void()> cancelAction_;
};

}  // namespace torvane
