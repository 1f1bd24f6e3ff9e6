/*
 * Creates the Basic Search dialog in Basic mode and attaches a BasicSearchView built over the
 * dialog's drive panel, tree area and placeholder.
 */
#include "fsrecovery/gui/basic_search_dialog.h"

#include "base/program_state.h"
#include "fsrecovery/gui/basic_search_view.h"

namespace torvane {

BasicSearchDialog::BasicSearchDialog(QWidget* parent) : FileSystemSearchDialog(torvane::RecoveryMode::Basic, parent)
{
    setObjectName(QStringLiteral("CBasicSearch"));
    AttachSearchView(new BasicSearchView(this, drivePanel_, DriveTreeArea(), PlaceholderPanel(), this));
}

}  // namespace torvane
