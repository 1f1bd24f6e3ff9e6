// The Qt item model over a core TreeModel.
//
// The core tree is filled by scan workers while the GUI shows it. Qt wants
// every structural change announced on the GUI thread, in step with the data.
// So this adapter shows only what it has "published": when the core tells it
// that something changed (from any thread), it posts itself one queued call,
// and there, under the core's lock, it takes the journal and announces the
// whole batch: appended rows with beginInsertRows/endInsertRows per parent,
// reordered or removed rows as one layout change (ids are stable, so
// expansion and selection survive), a Clear() as a reset.
//
// The view's questions are answered without the core's lock where it can
// be: a worker holds it over runs of changes, and on a busy machine a worker
// of low priority may keep it a long time. The adapter keeps the shape it
// announced (the rows of each parent the view asked about, and where each of
// those rows sits), brought up to date at each publication, and what it
// showed of each item, read once while no worker holds the tree and kept
// until the item changes. An item not read yet while a worker holds the
// tree is drawn empty, then again a moment later.
#pragma once

#include "base/tree_model.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>

#include <unordered_map>
#include <vector>

namespace torvane {

class WorkerWake;

class TreeItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The model must outlive this adapter. One adapter per core model.
    explicit TreeItemModel(TreeModel* tree, QObject* parent = nullptr);
    ~TreeItemModel() override;

    TreeModel* tree() const { return tree_; }

    // Icons by image index (the image list of the tree).
    void setImageList(const QList<QIcon>& icons);

    TreeNodeId nodeFromIndex(const QModelIndex& index) const;
    // An invalid index when the node is not shown (yet).
    QModelIndex indexFromNode(TreeNodeId node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Qt::CheckStateRole runs the box click (TreeModel::ToggleCheck), whatever
    // the value: the item view asks for it on Space and on clicks.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    // Announces everything the core journalled since the last call. Runs by
    // itself (queued) after a change; tests and owners may call it directly.
    void publishChanges();

public:
    // True while a batch is being announced under the core's lock: slots that
    // run then must not take other locks or wait (post a queued call instead).
    bool isPublishing() const { return publishing_; }

signals:
    // The core asked for this item to be expanded (RequestExpand).
    void expandRequested(const QModelIndex& index);
    // Emitted after each published batch.
    void published();

private:
    // Where a shown item sits, as last announced.
    struct Place {
        TreeNodeId parent = kNoTreeNode;
        int row = 0;
        int count = 0;  // its children the view knows of
    };
    // What the view was given of an item.
    struct Look {
        QString text;
        CheckState check = CheckState::None;
        bool highlighted = false;
        bool deleted = false;
        int image = -1;
    };

    // The announced rows of `parent` (kNoTreeNode: the top level), read
    // from the core the first time the view asks (under its lock, waited
    // for). Null for an item not shown.
    const std::vector<TreeNodeId>* KidsOf(TreeNodeId parent) const;
    // Reads the rows of `parent` into the mirror; the lock is held.
    const std::vector<TreeNodeId>* MirrorKids(TreeNodeId parent) const;
    // After a reset or a layout change: every mirrored parent read again;
    // the lock is held and everything published.
    void RebuildMirror();
    // The item's look: kept, or read when no worker holds the tree. Null
    // when the tree is held: the item is drawn again shortly.
    const Look* LookOf(TreeNodeId id) const;
    void RedrawMissed();

    void layoutRefresh();
    // What a change of the tree brings, when the tree is free (else a moment later).
    void publishQueued();
    // Announces the journalled changes; `lock` holds the tree.
    void publish(ViewLock lock);

    TreeModel* tree_;
    QList<QIcon> icons_;
    std::vector<TreeNodeId> pendingExpand_;
    bool publishing_ = false;
    bool publishRetrying_ = false;  // a publication put off while a worker held the tree
    WorkerWake* wake_ = nullptr;    // a worker's change reaches the GUI thread through it

    mutable std::unordered_map<TreeNodeId, std::vector<TreeNodeId>> kids_;
    mutable std::unordered_map<TreeNodeId, Place> place_;
    mutable std::unordered_map<TreeNodeId, Look> looks_;
    mutable std::vector<TreeNodeId> missed_;  // items drawn empty, to draw again
    mutable bool redrawQueued_ = false;
};

}  // namespace torvane
