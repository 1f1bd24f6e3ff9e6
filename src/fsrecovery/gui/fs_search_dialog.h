// The frame the Basic and the Deep Search dialogs share: the drive-tree panel
// (the drive view) and a search view for the scan and its results, and what
// the dialog does with them: fill the drive tree (and load a scan log the
// dialog was opened for), Scan Now, Stop, Back, closing, and keeping the
// results tree disabled while a list or a log job runs.
//
// BasicSearchDialog and DeepSearchDialog build it with their own search view.
#pragma once

#include "app/ui/search_dialog.h"

namespace torvane {

class DriveTreeView;
class FileSystemSearchView;

class FileSystemSearchDialog : public SearchDialogBase {
    Q_OBJECT
public:
    DriveTreeView* DrivePanel() const { return drivePanel_; }
    FileSystemSearchView* SearchView() const { return searchView_; }

    void FillDriveTree(const std::shared_ptr<DriveListSnapshot>& drives) override;
    void OnBack() override;
    void OnClose() override;
    void StopRunningWork() override;
    bool StopRunningWorkThen(std::function<void()> then) override;
    void RestoreBusyState() override;
    void SetFoundCountStatus(const QString& text) override;
    QString SelectedResultsItemText() const override;
    bool HasSelectedResultsItem() const override;

public slots:
    void OnScanNow();
    void OnStop();

protected:
    // Places the drive-tree panel in the frame's drive area.
    FileSystemSearchDialog(torvane::RecoveryMode recoveryMode, QWidget* parent);
    // Adds the search view under the drive row; the dialog owns it.
    void AttachSearchView(FileSystemSearchView* view);

    DriveTreeView* drivePanel_ = nullptr;
    FileSystemSearchView* searchView_ = nullptr;

private:
    void LoadPendingLogWhenQuiet();
};

}  // namespace torvane
