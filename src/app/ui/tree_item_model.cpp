#include "app/ui/tree_item_model.h"

#include "app/ui/colour_label.h"
#include "app/ui/worker_wake.h"
#include "base/deleted_mark.h"

#include <QColor>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace torvane {

namespace {
// Beyond this many changed items one batch repaints the whole view instead
// of announcing each item.
constexpr std::size_t kMaxSingleChanges = 256;
// Items whose look is kept; past this the kept looks are read again.
constexpr std::size_t kMostKeptLooks = 8192;

int ClampRow(std::size_t n) { return n > std::size_t(INT_MAX) ? INT_MAX : int(n); }
}  // namespace

TreeItemModel::TreeItemModel(TreeModel* tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {
    auto lock = tree_->Lock();
    tree_->TakeChanges();
    tree_->PublishAll();
    RebuildMirror();
    // Called under the core's lock, from whatever thread changed the tree:
    // wake the GUI thread and return.
    wake_ = new WorkerWake([this] { publishQueued(); }, this);
    tree_->SetChangeListener([wake = wake_] { wake->Wake(); });
}

TreeItemModel::~TreeItemModel() {
    // Waits for a listener call in progress (it runs under the lock).
    tree_->SetChangeListener({});
}

void TreeItemModel::setImageList(const QList<QIcon>& icons) {
    icons_ = icons;
    const int n = rowCount();
    if (n > 0) emit dataChanged(index(0, 0), index(n - 1, 0), {Qt::DecorationRole});
}

TreeNodeId TreeItemModel::nodeFromIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return kNoTreeNode;
    return static_cast<TreeNodeId>(index.internalId());
}

QModelIndex TreeItemModel::indexFromNode(TreeNodeId node) const {
    if (const auto it = place_.find(node); it != place_.end())
        return createIndex(it->second.row, 0, quintptr(node));
    auto lock = tree_->Lock();
    if (!tree_->IsPublished(node)) return {};
    return createIndex(ClampRow(tree_->Row(node)), 0, quintptr(node));
}

const std::vector<TreeNodeId>* TreeItemModel::KidsOf(TreeNodeId parent) const
{
    if (const auto it = kids_.find(parent); it != kids_.end())
        return &it->second;
    // A parent the view opens for the first time: its rows are read under
    // the lock, waited for if a worker holds it.
    ViewLock lock = tree_->TryLock();
    if (!lock.owns_lock())
        lock = tree_->Lock();
    return MirrorKids(parent);
}

const std::vector<TreeNodeId>* TreeItemModel::MirrorKids(TreeNodeId parent) const
{
    if (parent != kNoTreeNode && !tree_->IsPublished(parent))
        return nullptr;
    std::size_t count = tree_->PublishedChildCount(parent);
    if (parent != kNoTreeNode) {
        // As many rows as the view was told of.
        auto at = place_.find(parent);
        if (at == place_.end())
            at = place_.emplace(parent, Place{tree_->Parent(parent), ClampRow(tree_->Row(parent)), ClampRow(count)})
                     .first;
        count = std::size_t(at->second.count);
    }
    std::vector<TreeNodeId> ids = tree_->Children(parent);
    if (ids.size() > count)
        ids.resize(count);
    for (std::size_t r = 0; r < ids.size(); ++r)
        place_[ids[r]] = Place{parent, ClampRow(r), ClampRow(tree_->PublishedChildCount(ids[r]))};
    return &(kids_[parent] = std::move(ids));
}

void TreeItemModel::RebuildMirror()
{
    place_.clear();
    kids_.try_emplace(kNoTreeNode);
    std::vector<TreeNodeId> parents;
    parents.reserve(kids_.size());
    for (const auto& [p, ids] : kids_)
        parents.push_back(p);
    // Parents before their children (a child's id is greater), so that each
    // is placed before its rows are counted against it.
    std::sort(parents.begin(), parents.end(), [](TreeNodeId a, TreeNodeId b) {
        return a == kNoTreeNode ? b != kNoTreeNode : (b != kNoTreeNode && a < b);
    });
    kids_.clear();
    for (TreeNodeId p : parents)
        MirrorKids(p);
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    const TreeNodeId p = nodeFromIndex(parent);
    if (parent.isValid() && p == kNoTreeNode)
        return {};
    const std::vector<TreeNodeId>* kids = KidsOf(p);
    if (!kids || std::size_t(row) >= kids->size())
        return {};
    return createIndex(row, 0, quintptr((*kids)[std::size_t(row)]));
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const {
    const TreeNodeId id = nodeFromIndex(child);
    if (id == kNoTreeNode) return {};
    if (const auto it = place_.find(id); it != place_.end()) {
        const TreeNodeId p = it->second.parent;
        if (p == kNoTreeNode)
            return {};
        if (const auto at = place_.find(p); at != place_.end())
            return createIndex(at->second.row, 0, quintptr(p));
    }
    auto lock = tree_->Lock();
    const TreeNodeId p = tree_->Parent(id);
    if (p == kNoTreeNode) return {};
    return createIndex(ClampRow(tree_->Row(p)), 0, quintptr(p));
}

int TreeItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const TreeNodeId p = nodeFromIndex(parent);
    if (parent.isValid() && p == kNoTreeNode) return 0;
    if (const auto it = kids_.find(p); it != kids_.end())
        return ClampRow(it->second.size());
    if (const auto it = place_.find(p); it != place_.end())
        return it->second.count;
    const std::vector<TreeNodeId>* kids = KidsOf(p);
    return kids ? ClampRow(kids->size()) : 0;
}

int TreeItemModel::columnCount(const QModelIndex&) const { return 1; }

bool TreeItemModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

const TreeItemModel::Look* TreeItemModel::LookOf(TreeNodeId id) const
{
    if (const auto it = looks_.find(id); it != looks_.end())
        return &it->second;
    const ViewLock lock = tree_->TryLock();
    if (!lock.owns_lock()) {
        missed_.push_back(id);
        if (!redrawQueued_) {
            redrawQueued_ = true;
            QTimer::singleShot(1, this, &TreeItemModel::RedrawMissed);
        }
        return nullptr;
    }
    if (!tree_->IsValid(id))
        return nullptr;
    if (looks_.size() >= kMostKeptLooks)
        looks_.clear();
    Look look;
    look.text = QString::fromStdString(tree_->DisplayText(id));
    look.check = tree_->GetCheck(id);
    look.highlighted = tree_->Highlighted(id);
    look.deleted = tree_->DeletedMark(id);
    look.image = tree_->Image(id);
    return &(looks_[id] = std::move(look));
}

void TreeItemModel::RedrawMissed()
{
    redrawQueued_ = false;
    std::vector<TreeNodeId> ids;
    ids.swap(missed_);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (TreeNodeId id : ids) {
        const auto it = place_.find(id);
        if (it == place_.end())
            continue;
        const QModelIndex i = createIndex(it->second.row, 0, quintptr(id));
        emit dataChanged(i, i);
    }
}

QVariant TreeItemModel::data(const QModelIndex& index, int role) const {
    const TreeNodeId id = nodeFromIndex(index);
    if (id == kNoTreeNode)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::CheckStateRole:
    case Qt::ForegroundRole:
    case Qt::BackgroundRole:
    case Qt::DecorationRole: break;
    default: return {};
    }
    const Look* look = LookOf(id);
    if (!look)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return look->text;
    case Qt::CheckStateRole:
        switch (look->check) {
        case CheckState::None: return {};
        case CheckState::Unchecked: return QVariant::fromValue(int(Qt::Unchecked));
        case CheckState::Checked: return QVariant::fromValue(int(Qt::Checked));
        case CheckState::Partial: return QVariant::fromValue(int(Qt::PartiallyChecked));
        }
        return {};
    case Qt::ForegroundRole:
        if (look->highlighted)
            return QColor(0, 128, 0);  // dark green: found by the partition search
        return {};
    case Qt::BackgroundRole:
        // A deleted folder: the background of the file list's deleted rows.
        if (look->deleted)
            return FromColorRef(kDeletedMarkColor);
        return {};
    case Qt::DecorationRole:
        if (look->image >= 0 && look->image < icons_.size())
            return icons_.at(look->image);
        return {};
    default:
        return {};
    }
}

bool TreeItemModel::setData(const QModelIndex& index, const QVariant&, int role) {
    const TreeNodeId id = nodeFromIndex(index);
    if (id == kNoTreeNode || role != Qt::CheckStateRole) return false;
    {
        auto lock = tree_->Lock();
        if (!tree_->IsValid(id)) return false;
        tree_->ToggleCheck(id);
    }
    // Show the result at once rather than at the queued publication.
    publishChanges();
    return true;
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const {
    const TreeNodeId id = nodeFromIndex(index);
    if (id == kNoTreeNode) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Not Qt::ItemIsAutoTristate: the box click has its own rules (a partial
    // item is unchecked by a click), run by the core.
    const Look* look = LookOf(id);
    if (look && look->check != CheckState::None)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void TreeItemModel::layoutRefresh() {
    emit layoutAboutToBeChanged();
    tree_->PublishAll();
    RebuildMirror();
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from) {
        const auto id = static_cast<TreeNodeId>(old.internalId());
        if (const auto it = place_.find(id); it != place_.end())
            to.append(createIndex(it->second.row, old.column(), quintptr(id)));
        else if (tree_->IsPublished(id))
            to.append(createIndex(ClampRow(tree_->Row(id)), old.column(), quintptr(id)));
        else
            to.append(QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

void TreeItemModel::publishChanges() {
    if (publishing_) return;  // a slot of our own signals called back: the batch is in progress
    publish(tree_->Lock());
}

void TreeItemModel::publishQueued()
{
    if (publishing_)
        return;
    // A worker holding the tree is changing it: publish right after it
    // instead of waiting for it here. A worker runs at a lower priority, and
    // a busy machine may keep it from a processor while it holds the tree
    // (the window waited 50 ms so on a loaded machine).
    ViewLock lock = tree_->TryLock();
    if (!lock.owns_lock()) {
        if (!publishRetrying_) {
            publishRetrying_ = true;
            QTimer::singleShot(1, this, [this] {
                publishRetrying_ = false;
                publishQueued();
            });
        }
        return;
    }
    publish(std::move(lock));
}

void TreeItemModel::publish(ViewLock lock)
{
    const TreeChanges ch = tree_->TakeChanges();
    if (ch.empty() && pendingExpand_.empty()) return;
    publishing_ = true;

    if (ch.reset) {
        beginResetModel();
        tree_->PublishAll();
        pendingExpand_.clear();
        kids_.clear();
        looks_.clear();
        missed_.clear();
        RebuildMirror();
        endResetModel();
    } else if (ch.layout) {
        layoutRefresh();
    } else {
        bool needLayout = false;
        for (TreeNodeId p : ch.appendedParents) {
            if (p != kNoTreeNode && !tree_->IsPublished(p)) {
                needLayout = true;  // should not happen: ancestors come first
                continue;
            }
            const std::size_t shown = tree_->PublishedChildCount(p);
            const std::size_t now = tree_->ChildCount(p);
            if (now <= shown) continue;
            const QModelIndex parentIndex =
                p == kNoTreeNode ? QModelIndex() : createIndex(ClampRow(tree_->Row(p)), 0, quintptr(p));
            beginInsertRows(parentIndex, ClampRow(shown), ClampRow(now - 1));
            tree_->PublishChildren(p, now);
            if (p != kNoTreeNode)
                if (const auto it = place_.find(p); it != place_.end())
                    it->second.count = ClampRow(now);
            if (const auto it = kids_.find(p); it != kids_.end()) {
                for (std::size_t r = it->second.size(); r < now; ++r) {
                    const TreeNodeId c = tree_->Child(p, r);
                    it->second.push_back(c);
                    place_[c] = Place{p, ClampRow(r), ClampRow(tree_->PublishedChildCount(c))};
                }
            }
            endInsertRows();
        }
        if (needLayout) layoutRefresh();
    }

    // Item changes are announced after the lock is let go, so that slots of
    // dataChanged may take other locks (the results lock comes before the
    // tree's lock everywhere).
    std::vector<std::pair<QModelIndex, QModelIndex>> changedRanges;
    if (ch.allChanged)
        looks_.clear();
    else
        for (TreeNodeId id : ch.changed)
            looks_.erase(id);
    if (!ch.reset) {
        if (ch.allChanged || ch.changed.size() > kMaxSingleChanges) {
            // One range over the top level repaints the whole view.
            const int n = ClampRow(tree_->PublishedChildCount(kNoTreeNode));
            if (n > 0) {
                const TreeNodeId first = tree_->Child(kNoTreeNode, 0);
                const TreeNodeId last = tree_->Child(kNoTreeNode, std::size_t(n - 1));
                changedRanges.emplace_back(createIndex(0, 0, quintptr(first)), createIndex(n - 1, 0, quintptr(last)));
            }
        } else {
            for (TreeNodeId id : ch.changed) {
                if (!tree_->IsPublished(id)) continue;
                const QModelIndex i = createIndex(ClampRow(tree_->Row(id)), 0, quintptr(id));
                changedRanges.emplace_back(i, i);
            }
        }
    }

    pendingExpand_.insert(pendingExpand_.end(), ch.expand.begin(), ch.expand.end());
    std::vector<TreeNodeId> waiting;
    std::vector<QModelIndex> toExpand;
    for (TreeNodeId id : pendingExpand_) {
        if (!tree_->IsValid(id)) continue;
        if (tree_->IsPublished(id))
            toExpand.push_back(createIndex(ClampRow(tree_->Row(id)), 0, quintptr(id)));
        else
            waiting.push_back(id);
    }
    pendingExpand_.swap(waiting);
    publishing_ = false;
    lock.unlock();
    for (const auto& [from, to] : changedRanges) emit dataChanged(from, to);
    for (const QModelIndex& i : toExpand) emit expandRequested(i);
    emit published();
}

}  // namespace torvane
