/*
 * Adapts the shared file-system search view to the Basic Search. A constant kind record selects
 * Basic mode, the Stop label and per-folder file counts. The overrides hand the scan start to
 * ResolveBasicScanStart and show the current sector as a plain decimal, so sector 2048 reads
 * "2048".
 */
#include "fsrecovery/gui/basic_search_view.h"

#include "fsrecovery/basic_scan_start.h"

namespace torvane {

namespace {

constexpr FileSystemSearchKind kBasicSearchKind{
    .mode = RecoveryMode::Basic,
    .stopButtonText = "Stop",
    .showsFolderFileCount = true,
};

}  // namespace

BasicSearchView::BasicSearchView(SearchDialogBase* host, DriveTreeView* drives, QWidget* driveArea,
                                 QWidget* placeholder, QWidget* parent)
    : FileSystemSearchView(kBasicSearchKind, host, drives, driveArea, placeholder, parent)
{
    setObjectName(QStringLiteral("BasicSearchView"));
}

BasicScanStart BasicSearchView::ResolveScanStart(const DriveInventory& inv, const BasicScanStartInput& in)
{
    return ResolveBasicScanStart(inv, in);
}

QString BasicSearchView::CurrentSectorText(std::uint64_t sector) { return QString::number(sector); }

}  // namespace torvane
