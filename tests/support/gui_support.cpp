/*
 * Qt widget-test helpers. BoxAnswerer polls the active modal widget on a timer and answers it,
 * while the drive helpers build a panel whose drive list comes from the program's DeviceRegistry
 * alone. OpenBasicSearchDialog chains them: PrepareDrivePanel, then show, then RefreshDrives
 * waiting for refreshFinished. SelectDiskPartition then walks the listed tree. The other helpers
 * count threads, check whether a window takes input, and save screenshots.
 */
#include "support/gui_support.h"

#include "app/ui/input_hold.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "disk/device_events.h"
#include "disk/drive_inventory.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "platform/device_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>

#include <cstdlib>
#include <dirent.h>

namespace torvane::test {

BoxAnswerer::BoxAnswerer(int intervalMs)
{
    timer_.setInterval(intervalMs);
    // Each tick looks at the top modal widget only; nothing happens while none is shown.
    connect(&timer_, &QTimer::timeout, this, [this] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        // A box the handler claims is neither counted in `answered` nor recorded.
        if (handler && handler(w))
            return;
        ++answered;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            texts << box->text();
            QAbstractButton* no = box->button(QMessageBox::No);
            // No is clicked only when `sayNo` is set and the box has a No button. Otherwise Yes is
            // clicked, and a box with neither (an OK message) is accepted.
            if (sayNo && no)
                no->click();
            else if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        } else if (auto* dialog = qobject_cast<QDialog*>(w)) {
            dialogs << QString::fromLatin1(dialog->metaObject()->className());
            dialog->accept();
        }
    });
    timer_.start();
}

std::shared_ptr<DriveInventory> RegistryInventory(RecoveryMode mode, bool withLogical)
{
    auto inv = std::make_shared<DriveInventory>();
    inv->RecoveryMode = mode;
    DriveRefreshOptions options;
    // Registry refresh is off, and mount info is read from a path that does not exist, so no
    // mounted file system of the host enters the list.
    options.WithLogicalDrives = withLogical;
    options.RefreshRegistry = false;
    options.Logical.MountInfoPath = "/nonexistent/mountinfo";
    BuildDriveInventory(*inv, DeviceRegistry::Instance(), options);
    return inv;
}

void PrepareDrivePanel(DriveTreeView* panel)
{
    panel->SetDeviceEventSource(std::make_unique<ManualDeviceEventSource>());
    panel->SetShowLogicalNote(false);
    panel->SetInventoryBuilder(RegistryInventory);
}

bool RefreshDrives(DriveTreeView* panel, int timeoutMs)
{
    QSignalSpy done(panel, &DriveTreeView::refreshFinished);
    panel->RefreshDriveTree();
    // Returns whether refreshFinished arrived within `timeoutMs`.
    return done.wait(timeoutMs);
}

bool TakesInput(const QWidget* window) { return window != nullptr && window->isEnabled() && !InputHeld(window); }

int ProcessThreadCount()
{
    int n = 0;
    // On Linux each entry of /proc/self/task is one thread; "." and ".." are skipped. The result
    // is 0 where the folder cannot be opened.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++n;
        ::closedir(dir);
    }
    return n;
}

void SaveScreenGrab(QWidget& w, const char* name)
{
    if (const char* dir = std::getenv("TORVANE_SCREENSHOT_DIR")) {
        // Lets pending paints finish before the picture is taken.
        QCoreApplication::processEvents();
        const QString file = QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name);
        QScreen* screen = QGuiApplication::primaryScreen();
        // The offscreen platform has no real screen to grab, so the widget renders itself instead.
        if (QGuiApplication::platformName() != QStringLiteral("offscreen") && screen)
            screen->grabWindow(0).save(file);
        else
            w.grab().save(file);
    }
}

bool SelectDiskPartition(DriveTreeView* panel, int disk, const std::string& fs)
{
    DriveInventory& inv = *panel->Inventory();
    const TreeNodeId diskItem = FindDiskTreeItem(inv, disk, inv.PhysicalDrivesItem);
    if (diskItem == kNoTreeNode)
        return false;
    // Publishes pending tree changes to the view's model before its items are selected.
    panel->Tree()->itemModel()->publishChanges();
    // Visits the disk's subtree in pre-order, bounded by `diskItem`, selecting each node in turn.
    // Events are processed after each selection so LastSelection reflects it. The walk stops at
    // the first partition node whose file system matches, or at any partition when `fs` is empty.
    for (TreeNodeId n = inv.Tree.NextPreOrder(diskItem, diskItem); n != kNoTreeNode;
         n = inv.Tree.NextPreOrder(n, diskItem)) {
        panel->Tree()->SelectItem(n);
        QCoreApplication::processEvents();
        if (panel->LastSelection().NodeKindText == "part" &&
            (fs.empty() || panel->LastSelection().Source.Partition.FsName == fs))
            return true;
    }
    return false;
}

std::unique_ptr<BasicSearchDialog> OpenBasicSearchDialog()
{
    auto dialog = std::make_unique<BasicSearchDialog>();
    DriveTreeView* panel = dialog->DrivePanel();
    // The panel must be prepared before the first refresh, so the list comes from the registry and
    // not from the host.
    PrepareDrivePanel(panel);
    dialog->SearchView()->SetInterimInterval(std::chrono::milliseconds(200));
    dialog->resize(1100, 720);
    dialog->show();
    // On timeout the dialog is destroyed with the unique_ptr and null is returned.
    if (!RefreshDrives(panel))
        return nullptr;
    return dialog;
}

}  // namespace torvane::test
