// Every window of the program on a small screen: run once on a 1280x800
// screen at twice the scale (640x400 logical pixels) and once on a 1024x600
// screen (TORVANE_EXPECT_SCREEN names the logical size the run must see).
// The main window, each search window, the partition search depth question, the saving
// dialog and the about and support boxes, opened at the size they take by
// themselves, show every one of their buttons wholly in sight without
// scrolling. Each search window, its drives listed, gives its drive tree room
// for four rows and cuts no label's text. With TORVANE_SCREENSHOT_DIR set the
// windows are saved there.
#include "app/main_window.h"
#include "app/ui/info_dialogs.h"
#include "app/ui/scroll_helper.h"
#include "app/ui/search_dialog.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "carving/gui/raw_search_dialog.h"
#include "carving/gui/sig_duplicate_dialog.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "partsearch/gui/search_depth_dialog.h"
#include "platform/device_registry.h"
#include "results/gui/saving_dialog.h"
#include "support/fixtures.h"
#include "support/gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace torvane;

namespace {

// `w` is seen whole inside `window` without scrolling: inside the window
// and inside every widget between them (a scroll area's viewport too).
bool WhollyInSight(QWidget* w, QWidget* window)
{
    const QRect in(w->mapTo(window, QPoint(0, 0)), w->size());
    if (!window->rect().contains(in))
        return false;
    for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
        const QRect shown(p->mapTo(window, QPoint(0, 0)), p->size());
        if (!shown.contains(in))
            return false;
    }
    return true;
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    void theScreenIsTheSmallOne()
    {
        const char* expected = std::getenv("TORVANE_EXPECT_SCREEN");
        if (expected == nullptr)
            QSKIP("run by ctest with a screen of a known size");
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen->geometry().size();
        QCOMPARE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QString::fromLatin1(expected));
    }

    void everyButtonInSight_data()
    {
        QTest::addColumn<int>("window");
        const char* names[] = {"Basic Search", "Deep Search", "Photo Search", "Signature Search",
                               "partition search depth", "saving", "About us", "Support", "main window"};
        for (int i = 0; i < 9; ++i)
            QTest::newRow(names[i]) << i;
    }

    void everyButtonInSight()
    {
        QFETCH(int, window);
        const std::function<QWidget*()> makers[] = {
            [] { return new BasicSearchDialog; },
            [] { return new DeepSearchDialog; },
            [] { return new PhotoSearchDialog; },
            [] { return new SignatureSearchDialog; },
            [] { return new SearchDepthDialog; },
            [] { return new SavingDialog(SaveRequest{}); },
            [] { return new AboutDialog; },
            [] { return new SupportDialog; },
            [] {
                // Laid out as at start-up: the edition's tiles, fitted to the screen.
                auto* main = new MainWindow;
                main->OnInitDialog();
                return main;
            },
        };
        std::unique_ptr<QWidget> w(makers[window]());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (const char* dir = std::getenv("TORVANE_SCREENSHOT_DIR"))
            w->grab().save(QStringLiteral("%1/views-%2-%3x%4.png")
                               .arg(QString::fromLocal8Bit(dir), QString::fromLatin1(QTest::currentDataTag()))
                               .arg(screen.width())
                               .arg(screen.height())
                               .replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY2(w->width() <= screen.width() && w->height() <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(w->width()).arg(w->height())));
        QStringList hidden;
        int buttons = 0;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisible())
                continue;
            ++buttons;
            if (!WhollyInSight(b, w.get()))
                hidden << (b->text().isEmpty() ? b->objectName() : b->text());
        }
        QVERIFY(buttons > 0);
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral(", "))));
    }

    // Each search window with its drives listed and a partition chosen, at
    // the size it takes by itself: the drive tree has room for four rows at
    // least, and no text on a label is cut (a line wider than its label,
    // wrapped lines taller than it, a label partly out of sight).
    void searchWindowsShowTheDriveTreeAndEveryTextWhole_data()
    {
        QTest::addColumn<int>("window");
        // Whether the window shows all of its drive view without scrolling on
        // a screen of 640x400: the Basic Search does; the others carry the
        // sector range too, and there scroll to it.
        QTest::addColumn<bool>("fitsTheShortScreen");
        const char* names[] = {"Basic Search", "Deep Search", "Photo Search", "Signature Search"};
        for (int i = 0; i < 4; ++i)
            QTest::newRow(names[i]) << i << (i == 0);
    }

    void searchWindowsShowTheDriveTreeAndEveryTextWhole()
    {
        QFETCH(int, window);
        QFETCH(bool, fitsTheShortScreen);
        const bool mustFit = fitsTheShortScreen || !IsShortScreen();
        static bool registered = false;
        if (!registered) {
            registered = true;
            DeviceRegistry::Instance().SetSysfsRoot("");
            QVERIFY(DeviceRegistry::Instance().AddImage(test::FixtureImage("mbr.img").string(), false) >= 0);
            QVERIFY(DeviceRegistry::Instance().AddImage(test::FixtureImage("gpt.img").string(), true) >= 0);
        }
        const RecoveryMode modes[] = {RecoveryMode::Basic, RecoveryMode::Deep, RecoveryMode::Photo,
                                      RecoveryMode::Signature};
        ProgramState::Instance().RecoveryMode = modes[window];
        const std::function<SearchDialogBase*()> makers[] = {
            [] { return new BasicSearchDialog; },
            [] { return new DeepSearchDialog; },
            [] { return new PhotoSearchDialog; },
            [] { return new SignatureSearchDialog; },
        };
        std::unique_ptr<SearchDialogBase> w(makers[window]());
        DriveTreeView* panel = w->DriveTreePanel();
        QVERIFY(panel);
        test::PrepareDrivePanel(panel);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(test::RefreshDrives(panel));
        DriveInventory& inv = *panel->Inventory();
        const TreeNodeId disk = inv.Tree.FirstChild(inv.PhysicalDrivesItem);
        QVERIFY(disk != kNoTreeNode);
        panel->Tree()->SelectItem(inv.Tree.FirstChild(disk));
        QCoreApplication::processEvents();
        QTest::qWait(50);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (const char* dir = std::getenv("TORVANE_SCREENSHOT_DIR"))
            w->grab().save(QStringLiteral("%1/drives-%2-%3x%4.png")
                               .arg(QString::fromLocal8Bit(dir), QString::fromLatin1(QTest::currentDataTag()))
                               .arg(screen.width())
                               .arg(screen.height())
                               .replace(QLatin1Char(' '), QLatin1Char('-')));

        TriStateTree* tree = panel->Tree();
        const int row = tree->visualRect(tree->indexFromNode(disk)).height();
        QVERIFY(row > 0);
        QVERIFY2(tree->viewport()->height() >= 4 * row,
                 qPrintable(QStringLiteral("tree %1 px high, a row %2 px").arg(tree->viewport()->height()).arg(row)));

        QStringList cut;
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().trimmed().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            const QRect room = label->contentsRect();
            const QFontMetrics fm(label->font());
            bool whole = true;
            if (label->wordWrap()) {
                whole = label->heightForWidth(label->width()) <= label->height();
            } else {
                for (const QString& line : label->text().split(QLatin1Char('\n')))
                    whole = whole && fm.horizontalAdvance(line) <= room.width();
                whole = whole && fm.height() * static_cast<int>(label->text().count(QLatin1Char('\n')) + 1) <=
                                     room.height() + fm.leading() + 1;
            }
            // ... and in sight, not under the edge of a scrolling area.
            whole = whole && (!mustFit || WhollyInSight(label, w.get()));
            if (!whole)
                cut << QStringLiteral("%1 \"%2\" (%3x%4)")
                           .arg(label->objectName(), label->text().left(40))
                           .arg(room.width())
                           .arg(room.height());
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
