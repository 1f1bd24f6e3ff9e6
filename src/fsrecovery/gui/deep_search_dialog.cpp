#include "fsrecovery/gui/deep_search_dialog.h"

#include "app/ui/scroll_helper.h"
#include "base/program_state.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "fsrecovery/gui/deep_search_view.h"
#include "partsearch/gui/partition_search_view.h"

#include <QVBoxLayout>

namespace torvane {

DeepSearchDialog::DeepSearchDialog(QWidget* parent) : FileSystemSearchDialog(torvane::RecoveryMode::Deep, parent)
{
    setObjectName(QStringLiteral("CDeepSearch"));
    deepView_ = new DeepSearchView(this, drivePanel_, DriveTreeArea(), PlaceholderPanel(), this);
    // The range group and the file-system choice sit under the drive row; on
    // a short screen there is no height for them there, and they head the
    // column beside the drive tree, above the placeholder and the drive's
    // property list (which then share what is left of the column).
    QWidget* placeholder = PlaceholderPanel();
    auto* split = IsShortScreen() ? BoxHolding(BodyLayout(), placeholder) : nullptr;
    if (split != nullptr) {
        const int at = split->indexOf(placeholder);
        const int stretch = split->stretch(at);
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        column->addWidget(deepView_->RangePanel(), 0);
        // The property list the drive panel put after the placeholder.
        QLayoutItem* next = at + 1 < split->count() ? split->itemAt(at + 1) : nullptr;
        QWidget* properties = next != nullptr ? next->widget() : nullptr;
        if (properties != nullptr && properties != drivePanel_->PropertyList())
            properties = nullptr;
        split->removeWidget(placeholder);
        if (properties != nullptr)
            split->removeWidget(properties);
        column->addWidget(placeholder, 1);
        if (properties != nullptr)
            column->addWidget(properties, 1);
        split->insertLayout(at, column, stretch);
    } else {
        BodyLayout()->addWidget(deepView_->RangePanel(), 0);
    }
    AttachSearchView(deepView_);
    // The file systems Search More Partitions finds inside a logical drive.
    if (PartitionSearchView* search = PartitionSearch())
        connect(search, &PartitionSearchView::recognisedAdded, deepView_, &DeepSearchView::OnRecognisedAdded);
}

void DeepSearchDialog::ReselectDriveTreeItem(int /*flag*/)
{
    drivePanel_->ReselectDriveItem();
}

void DeepSearchDialog::ShowSectorRangeControls(bool show)
{
    deepView_->ShowSectorRangeControls(show);
}

void DeepSearchDialog::InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                                          std::uint64_t maximum)
{
    deepView_->InitSectorRangeControls(start, end, minimum, maximum);
}

void DeepSearchDialog::SelectFileSystemInCombo(int index)
{
    deepView_->SelectFileSystemInCombo(index);
}

}  // namespace torvane
