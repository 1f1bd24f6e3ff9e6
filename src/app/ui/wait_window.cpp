/*
 * Builds the frameless loading dialog: one line of bold text over a progress bar with its text
 * hidden and a range of 0 to 100, both on the same light grey. The window keeps one fixed size.
 */
#include "app/ui/wait_window.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/plain_progress_bar.h"
#include "app/ui/ui_fonts.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace torvane {

WaitWindow::WaitWindow(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("WaitWindow"));
    setWindowIcon(ProgramIcon());
    setWindowTitle(QStringLiteral("Torvane"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(242, 242, 242));
    setPalette(pal);
    setAutoFillBackground(true);
    // A frameless window draws no frame of its own; this style sheet, keyed to the class name,
    // draws the thin grey border.
    setStyleSheet(QStringLiteral("WaitWindow { border: 1px solid #7a7a7a; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    static_ = new ColourLabel(QStringLiteral("Loading required information. Please wait..."), this);
    static_->setObjectName(QStringLiteral("LoadingText"));
    static_->SetColors(Qt::black, QColor(242, 242, 242));
    static_->setFont(GetSharedFonts().ArialBold12Font);
    layout->addWidget(static_);
    progress_ = new PlainProgressBar(this);
    progress_->setObjectName(QStringLiteral("LoadingProgress"));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    layout->addWidget(progress_);
    // The fixed size is at least 420 by 100; for example, a size hint of 300 by 80 becomes 420 by
    // 100, and a wider hint is kept as it is.
    setFixedSize(sizeHint().expandedTo(QSize(420, 100)));
}

QString WaitWindow::Text() const
{
    return static_->text();
}

}  // namespace torvane
