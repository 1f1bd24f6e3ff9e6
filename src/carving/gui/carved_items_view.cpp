#include "carving/gui/carved_items_view.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/ui_fonts.h"
#include "app/ui/ui_palette.h"
#include "carving/thumbnail_layout.h"
#include "results/gui/open_single_file_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace torvane {

// ---- the model -----------------------------------------------------------------------

CarvedItemModel::CarvedItemModel(QObject* parent) : QAbstractListModel(parent) {}

int CarvedItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant CarvedItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const CarvedItem& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return item.name;
    case Qt::DecorationRole:
        return item.icon;
    case Qt::ToolTipRole:
    case PathRole:
        return item.path;
    default:
        return {};
    }
}

void CarvedItemModel::Append(const CarvedItem& item)
{
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    items_.push_back(item);
    endInsertRows();
}

void CarvedItemModel::Clear()
{
    beginResetModel();
    items_.clear();
    items_.shrink_to_fit();
    endResetModel();
}

// ---- the list ------------------------------------------------------------------------------

namespace {

// Every item takes its whole cell. The view gives all items the size of its
// first one (uniform sizes): the cell, which the widest name sets, has to be
// that size, or a longer name is cut to the first item's width.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index).expandedTo(view_->gridSize());
    }

    // The room the item's picture and name need.
    QSize NaturalSize(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        return QStyledItemDelegate::sizeHint(option, index);
    }

private:
    QListView* view_;
};

}  // namespace

CarvedItemList::CarvedItemList(QSize iconSize, int scrollEvery, QWidget* parent)
    : QListView(parent), scrollEvery_(std::max(1, scrollEvery))
{
    model_ = new CarvedItemModel(this);
    setModel(model_);
    setViewMode(QListView::IconMode);
    setIconSize(iconSize);
    // One cell per item, wide enough for a name under the picture.
    baseGrid_ = QSize(std::max(iconSize.width() + 24, 96), iconSize.height() + 30);
    setGridSize(baseGrid_);
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    // Laid out in one pass, so the view can follow the newest item; with
    // items of one size and at most 2,000 of them that stays cheap.
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new CellDelegate(this));
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        const QString path = index.data(CarvedItemModel::PathRole).toString();
        if (!path.isEmpty())
            emit itemOpened(path);
    });
}

int CarvedItemList::AddItem(const CarvedItem& item)
{
    const int row = model_->rowCount();
    model_->Append(item);
    // A cell as wide as the widest name it shows: a name cut in its middle
    // gave the files of a type one same label ("MP30....MP3" twice).
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = model_->index(row, 0);
    const int width = static_cast<CellDelegate*>(itemDelegate())->NaturalSize(option, index).width();
    if (width > gridSize().width())
        setGridSize(QSize(width, gridSize().height()));
    // Follow the newest item now and then, not on every one.
    if (scrollCounter_ == 0)
        scrollTo(model_->index(row, 0), QAbstractItemView::EnsureVisible);
    scrollCounter_ = (scrollCounter_ + 1) % scrollEvery_;
    return row;
}

void CarvedItemList::ClearItems()
{
    model_->Clear();
    scrollCounter_ = 0;
    setGridSize(baseGrid_);
}

// ---- the clearing popup ----------------------------------------------------------------------

ClearingPopup::ClearingPopup(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("CRawDlg"));
    setWindowIcon(ProgramIcon());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DialogBackgroundColor());
    setPalette(pal);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* title1 = new ColourLabel(title, this);
    title1->SetColors(QColor(20, 60, 120), DialogBackgroundColor(), ColourLabel::Transparent);
    title1->setFont(GetSharedFonts().ArialBold12Font);
    title_ = title1;
    auto* text1 = new ColourLabel(text, this);
    text1->SetColors(QColor(40, 40, 40), DialogBackgroundColor(), ColourLabel::Transparent);
    text1->setWordWrap(true);
    text_ = text1;
    layout->addWidget(title_);
    layout->addWidget(text_);
    setFixedWidth(440);
}

QString ClearingPopup::Title() const
{
    return title_->text();
}

QString ClearingPopup::Text() const
{
    return text_->text();
}

bool ClearingPopup::event(QEvent* e)
{
    // The popup only informs: keys and clicks go nowhere.
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Close:
        e->ignore();
        return true;
    default:
        return QDialog::event(e);
    }
}

// ---- the feeder --------------------------------------------------------------------------------

CarvedViewFeeder::CarvedViewFeeder(CarvedItemList* list, QWidget* dialog, QWidget* note, QString popupTitle,
                                   QString popupText, QObject* parent)
    : QObject(parent),
      list_(list),
      dialog_(dialog),
      note_(note),
      popupTitle_(std::move(popupTitle)),
      popupText_(std::move(popupText)),
      clearingMs_(kClearingPopupMs)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CarvedViewFeeder::EndClearing);
}

CarvedViewFeeder::~CarvedViewFeeder()
{
    timer_.stop();
    if (popup_)
        delete popup_.data();
}

void CarvedViewFeeder::Add(CarvedItem item)
{
    if (clearing_) {
        waiting_.push_back(std::move(item));
        return;
    }
    Place(std::move(item));
}

void CarvedViewFeeder::Place(CarvedItem item)
{
    if (!list_) {
        Done(item);
        return;
    }
    if (static_cast<std::size_t>(list_->Count()) >= kCarvedViewCap) {
        waiting_.push_front(std::move(item));
        BeginClearing();
        return;
    }
    const int row = list_->AddItem(item);
    Done(item);
    emit itemPlaced(row);
}

void CarvedViewFeeder::BeginClearing()
{
    clearing_ = true;
    if (note_)
        note_->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!popup_)
        popup_ = new ClearingPopup(popupTitle_, popupText_, dialog_);
    if (dialog_) {
        popup_->adjustSize();
        const QRect frame = dialog_->frameGeometry();
        popup_->move(frame.center() - QPoint(popup_->width() / 2, popup_->height() / 2));
        dialog_->setEnabled(false);
    }
    popup_->show();
    popup_->raise();
    emit clearingStarted();
    timer_.start(clearingMs_);
}

void CarvedViewFeeder::EndClearing()
{
    if (!clearing_)
        return;
    clearing_ = false;
    if (list_)
        list_->ClearItems();
    QApplication::restoreOverrideCursor();
    if (popup_) {
        popup_->hide();
        popup_->deleteLater();
        popup_ = nullptr;
    }
    if (dialog_) {
        dialog_->setEnabled(true);
        dialog_->raise();
        dialog_->activateWindow();
    }
    emit clearingEnded();
    // What waited goes in now, in order (a further clearing may start).
    while (!waiting_.empty() && !clearing_) {
        CarvedItem next = std::move(waiting_.front());
        waiting_.pop_front();
        Place(std::move(next));
    }
}

void CarvedViewFeeder::Reset()
{
    if (clearing_) {
        timer_.stop();
        clearing_ = false;
        QApplication::restoreOverrideCursor();
        if (popup_) {
            popup_->hide();
            popup_->deleteLater();
            popup_ = nullptr;
        }
        if (dialog_)
            dialog_->setEnabled(true);
    }
    std::deque<CarvedItem> dropped;
    dropped.swap(waiting_);
    for (const CarvedItem& item : dropped)
        Done(item);
}

void CarvedViewFeeder::Done(const CarvedItem& item)
{
    if (done_)
        done_(item);
}

void OpenCarvedFile(QWidget* owner, const QString& path)
{
    if (!QFileInfo::exists(path)) {
        ShowMessage(owner, QString::fromLatin1(kOpenFileMissingText));
        return;
    }
    // No application for its type: said as the file lists say it.
    // (the opener may also start and then find none).
    auto noProgram = [owner = QPointer<QWidget>(owner), path] {
        ShowMessage(owner.data(), QString::fromLatin1(kCarvedFileNoApplicationText).arg(path));
    };
    if (!ShellOpenFile(path, noProgram))
        noProgram();
}

}  // namespace torvane
