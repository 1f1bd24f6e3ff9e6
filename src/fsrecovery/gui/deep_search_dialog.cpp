#include "fsrecovery/gui/deep_search_dialog.h"

#include "app/ui/scroll_helper.h"
#include "base/program_state.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "fsrecovery/gui/deep_search_view.h"
#include "partsearch/gui/partition_search_view.h"

#include <QVBoxLayout>

namespace torvane {

CDeepSearch::CDeepSearch(QWidget* parent) : CFileSystemSearch(kModeDeep, parent)
{
    setObjectName(QStringLiteral("CDeepSearch"));
    m_pDeepView = new CDeepSearchView(this, m_pDrivePanel, DriveTreeArea(), PlaceholderPanel(), this);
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
        column->addWidget(m_pDeepView->RangePanel(), 0);
        // The property list the drive panel put after the placeholder.
        QLayoutItem* next = at + 1 < split->count() ? split->itemAt(at + 1) : nullptr;
        QWidget* properties = next != nullptr ? next->widget() : nullptr;
        if (properties != nullptr && properties != m_pDrivePanel->PropertyList())
            properties = nullptr;
        split->removeWidget(placeholder);
        if (properties != nullptr)
            split->removeWidget(properties);
        column->addWidget(placeholder, 1);
        if (properties != nullptr)
            column->addWidget(properties, 1);
        split->insertLayout(at, column, stretch);
    } else {
        BodyLayout()->addWidget(m_pDeepView->RangePanel(), 0);
    }
    AttachSearchView(m_pDeepView);
    // The file systems Search More Partitions finds inside a logical drive.
    if (CPartitionSearchView* search = PartitionSearch())
        connect(search, &CPartitionSearchView::recognisedAdded, m_pDeepView, &CDeepSearchView::OnRecognisedAdded);
}

void CDeepSearch::ReselectDriveTreeItem(int /*flag*/)
{
    m_pDrivePanel->ReselectDriveItem();
}

void CDeepSearch::ShowSectorRangeControls(bool show)
{
    m_pDeepView->ShowSectorRangeControls(show);
}

void CDeepSearch::InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                                          std::uint64_t maximum)
{
    m_pDeepView->InitSectorRangeControls(start, end, minimum, maximum);
}

void CDeepSearch::SelectFileSystemInCombo(int index)
{
    m_pDeepView->SelectFileSystemInCombo(index);
}

}  // namespace torvane
