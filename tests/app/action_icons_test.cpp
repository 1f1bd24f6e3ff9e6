// One icon per action: every window of the program is built and every push
// button in it (shown or not) read; a caption never shows two different
// icons, and every caption of the action table shows that action's icon.
#include "app/main_window.h"
#include "app/ui/action_icons.h"
#include "app/ui/busy_indicator.h"
#include "app/ui/info_dialogs.h"
#include "app/ui/message_dialog.h"
#include "base/program_state.h"
#include "carving/gui/media_removed_dialog.h"
#include "carving/gui/raw_search_dialog.h"
#include "carving/gui/sig_duplicate_dialog.h"
#include "disk/gui/logical_prompt_dialog.h"
#include "disk/gui/no_device_window.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "partsearch/gui/search_depth_dialog.h"
#include "results/gui/counting_dialog.h"
#include "results/gui/open_export_folder_dialog.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/path_too_long_dialog.h"
#include "results/gui/populate_window.h"
#include "results/gui/replace_dialog.h"
#include "results/gui/save_browse_dialog.h"
#include "results/gui/saving_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace torvane;

namespace {

// What a button shows as its icon, drawn at one size (null: no icon).
QImage Drawn(const QIcon& icon)
{
    return icon.isNull() ? QImage() : icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
}

struct Seen {
    QString window;
    QImage image;
};

}  // namespace

class ActionIconsTest : public QObject {
    Q_OBJECT

private:
    // Every window, built as the program builds it.
    std::vector<std::unique_ptr<QWidget>> Windows()
    {
        std::vector<std::unique_ptr<QWidget>> w;
        w.push_back(std::make_unique<MainWindow>());
        w.push_back(std::make_unique<BasicSearchDialog>());
        w.push_back(std::make_unique<DeepSearchDialog>());
        w.push_back(std::make_unique<PhotoSearchDialog>());
        w.push_back(std::make_unique<SignatureSearchDialog>());
        w.push_back(std::make_unique<SearchDepthDialog>());
        w.push_back(std::make_unique<SavingDialog>(SaveRequest{}));
        counters_ = std::make_unique<SaveCounters>();
        w.push_back(std::make_unique<CountingDialog>(SaveRequest{}, *counters_));
        w.push_back(std::make_unique<SaveBrowseDialog>());
        w.push_back(std::make_unique<OpenSingleFileDialog>());
        w.push_back(std::make_unique<PopulatingWindow>());
        w.push_back(std::make_unique<ReplaceDialog>(QStringLiteral("a.txt"), QStringLiteral("a_1.txt")));
        w.push_back(std::make_unique<PathTooLongDialog>(QStringLiteral("/very/long")));
        w.push_back(std::make_unique<OpenExportFolderDialog>(QStringLiteral("Saved.")));
        w.push_back(std::make_unique<AboutDialog>());
        w.push_back(std::make_unique<SupportDialog>());
        w.push_back(std::make_unique<ReviewDialog>());
        w.push_back(std::make_unique<EndOfSearchDialog>());
        w.push_back(std::make_unique<ExitConfirmationDialog>());
        w.push_back(std::make_unique<NoDeviceWindow>());
        w.push_back(std::make_unique<LogicalScanDialog>(QStringLiteral("/dev/sdz1")));
        w.push_back(std::make_unique<LogicalDrivesNoteDialog>());
        w.push_back(std::make_unique<MediaRemovedDialog>());
        return w;
    }
    std::unique_ptr<SaveCounters> counters_;

private slots:
    // Each caption of the table names its action, and every action has an icon.
    void theTableNamesEveryActionOnce()
    {
        const struct {
            const char* caption;
            UiAction action;
        } cases[] = {{"Back", UiAction::Back},           {"Stop", UiAction::Stop},
                     {"Stop Search", UiAction::Stop},    {"Stop Searching Partitions", UiAction::Stop},
                     {"About us", UiAction::AboutUs},    {"Help Manual", UiAction::HelpManual},
                     {"Launch Software Help Manual", UiAction::HelpManual},
                     {"&OK", UiAction::Ok},              {"Send Mail", UiAction::SendEmail},
                     {"Review", UiAction::Review}};
        for (const auto& c : cases) {
            const std::optional<UiAction> a = ActionOfCaption(QString::fromLatin1(c.caption));
            QVERIFY2(a && *a == c.action, c.caption);
            QVERIFY2(!ActionIcon(c.action).isNull(), c.caption);
        }
        QVERIFY(!ActionOfCaption(QStringLiteral("Perform Logical Scan")));
        // Different actions look different.
        QVERIFY(Drawn(ActionIcon(UiAction::AboutUs)) != Drawn(ActionIcon(UiAction::Review)));
        QVERIFY(Drawn(ActionIcon(UiAction::Back)) != Drawn(ActionIcon(UiAction::Next)));
    }

    // Every push button of every window: one caption, one icon.
    void oneCaptionOneIconInEveryWindow()
    {
        const std::vector<std::unique_ptr<QWidget>> windows = Windows();
        QMap<QString, std::vector<Seen>> byCaption;
        QStringList problems;
        int buttons = 0;
        for (const auto& window : windows) {
            const QString name = QString::fromLatin1(window->metaObject()->className());
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
                if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QToolButton*>(b))
                    continue;
                QString caption = b->text();
                caption.remove(QLatin1Char('&'));
                if (caption.trimmed().isEmpty())
                    continue;
                ++buttons;
                byCaption[caption].push_back(Seen{name, Drawn(b->icon())});
                // A caption of the table shows the table's icon.
                if (const std::optional<UiAction> action = ActionOfCaption(caption);
                    action && Drawn(b->icon()) != Drawn(ActionIcon(*action)))
                    problems << QStringLiteral("\"%1\" in %2 is not the table's").arg(caption, name);
            }
        }
        QVERIFY(buttons > 40);
        for (auto it = byCaption.cbegin(); it != byCaption.cend(); ++it) {
            const std::vector<Seen>& seen = it.value();
            for (const Seen& s : seen)
                if (s.image != seen.front().image)
                    problems << QStringLiteral("\"%1\": one icon in %2, another in %3")
                                    .arg(it.key(), seen.front().window, s.window);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        // The captions the four search dialogs share are there in all of them.
        for (const char* shared : {"Back", "About us", "Help Manual", "Support"})
            QVERIFY2(byCaption.value(QString::fromLatin1(shared)).size() >= 4, shared);
    }

    // A wait of unknown length shows our busy bar: Qt's style fills the
    // stripes of a progress bar with the range 0..0 through a thread pool,
    // and the GUI thread waits for that pool at every frame while the
    // workers keep the processors busy.
    void busyBarsAreOurs()
    {
        const std::vector<std::unique_ptr<QWidget>> windows = Windows();
        QStringList problems;
        int busy = 0;
        for (const auto& window : windows) {
            const QString name = QString::fromLatin1(window->metaObject()->className());
            for (const QProgressBar* bar : window->findChildren<QProgressBar*>())
                if (bar->minimum() == bar->maximum())
                    problems << QStringLiteral("%1 has a progress bar of range %2..%2").arg(name).arg(bar->minimum());
            busy += int(window->findChildren<BusyIndicator*>().size());
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        for (const auto& window : windows)
            if (qobject_cast<CountingDialog*>(window.get()) || qobject_cast<PopulatingWindow*>(window.get()))
                QVERIFY2(window->findChild<BusyIndicator*>(), window->metaObject()->className());
        QVERIFY(busy >= 2);
    }
};

QTEST_MAIN(ActionIconsTest)
#include "action_icons_test.moc"
