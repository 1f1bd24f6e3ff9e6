// The Basic Search's scan and results views: the views every file-system
// search shares, over a Basic search session. Scan Now reads the selected
// volume as its own structures describe it; a listed folder shows its own
// file count beside the description.
#pragma once

#include "fsrecovery/gui/fs_search_view.h"

namespace torvane {

class BasicSearchView final : public FileSystemSearchView {
    Q_OBJECT
public:
    // `host` is the dialog (message boxes, Back to the main window);
    // `driveArea` and `placeholder` are the frame's drive-view widgets, which
    // this view hides while it shows a scan or its results.
    BasicSearchView(SearchDialogBase* host, DriveTreeView* drives, QWidget* driveArea, QWidget* placeholder,
                    QWidget* parent = nullptr);

private:
    BasicScanStart ResolveScanStart(const DriveInventory& inv, const BasicScanStartInput& in) override;
    void OnScanStarted() override {}
    void ShowOwnDriveControls(bool /*show*/) override {}
    QString CurrentSectorText(std::uint64_t sector) override;
    void ShowFoundFileSystems() override {}
};

}  // namespace torvane
