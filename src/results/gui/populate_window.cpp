/*
 * The "Populating List Items" window shows a centred text, three dots that step one at a time
 * while it is visible, a busy bar and a Cancel button. Cancel acts only while the owner has marked
 * a listing as running. Escape never closes the window, and Enter acts only on Cancel.
 */
#include "results/gui/populate_window.h"
#include "app/ui/action_icons.h"

#include "app/ui/busy_indicator.h"
#include "app/ui/ui_fonts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvane {

// CustomizeWindowHint with only WindowTitleHint gives a title bar without the close button.
PopulatingWindow::PopulatingWindow(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("CPopulate"));
    setWindowTitle(QStringLiteral("Populating List Items, Please wait...."));
    setModal(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(242, 242, 242));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(QStringLiteral("Populating List Items\n\nIt may take a while, Please wait..."), this);
    text_->setObjectName(QStringLiteral("PopulateText"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(12);
    text_->setFont(arial);
    text_->setAlignment(Qt::AlignCenter);
    layout->addWidget(text_);

    auto* dots = new QHBoxLayout;
    dots->addStretch();
    const QColor colours[3] = {QColor(50, 50, 50), QColor(100, 100, 100), QColor(150, 150, 150)};
    QFont consolas(QStringLiteral("Consolas"));
    consolas.setPointSize(18);
    consolas.setBold(true);
    // Each dot has a fixed width and its own grey, darkest first, so the row does not shift when
    // dots are hidden.
    for (int i = 0; i < 3; ++i) {
        dots_[i] = new QLabel(QStringLiteral("."), this);
        dots_[i]->setFont(consolas);
        dots_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(colours[i].name()));
        dots_[i]->setFixedWidth(18);
        dots->addWidget(dots_[i]);
    }
    dots->addStretch();
    layout->addLayout(dots);

    progress_ = new BusyIndicator(this);
    progress_->setObjectName(QStringLiteral("PopulateProgress"));
    progress_->setFixedHeight(14);
    layout->addWidget(progress_);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("PopulateCancel"));
    ApplyActionIcon(cancel_);
    cancel_->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel_);
    row->addStretch();
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &PopulatingWindow::OnCancel);

    dotTimer_.setInterval(500);
    connect(&dotTimer_, &QTimer::timeout, this, &PopulatingWindow::OnTimer);
    setFixedSize(300, 190);
}

void PopulatingWindow::OnCancel()
{
    // A click while no listing is running does nothing and leaves the window as it is.
    if (!listing_)
        return;
    // Hide first: hiding resets the window's own state; the stop comes after.
    hide();
    if (cancelAction_)
        cancelAction_();
}

void PopulatingWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Every show starts the cycle again, with all three dots visible until the first tick.
    for (QLabel* d : dots_)
        d->setVisible(true);
    dotStep_ = 0;
    dotTimer_.start();
}

void PopulatingWindow::hideEvent(QHideEvent* event)
{
    // Stops the stepping while the window is hidden; showEvent starts it again.
    dotTimer_.stop();
    QDialog::hideEvent(event);
}

void PopulatingWindow::OnTimer()
{
    ++dotStep_;
    // dotStep_ counts 1..6 at 500 ms ticks. At 1, 3 and 5 it shows only dot 0, 1 or 2, found as
    // (step-1)/2; at 2, 4 and 6 it leaves the dots as they are. Each dot therefore stays one
    // second, and a full cycle lasts three seconds.
    if (dotStep_ == 1 || dotStep_ == 3 || dotStep_ == 5) {
        const int shown = (dotStep_ - 1) / 2;
        for (int i = 0; i < 3; ++i)
            dots_[i]->setVisible(i == shown);
    }
    if (dotStep_ >= 6)
        dotStep_ = 0;
}

void PopulatingWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Cancel) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (focusWidget() == cancel_)
            OnCancel();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace torvane
