/*
 * Rules over the drive tree: the icon for each item from its text, checks for an empty tree and
 * for which item to reselect, removal of the "Logical Drives" branch, the kind of a node by its
 * position under the inventory's group items, and the response to device events. Each function
 * that reads or changes the tree takes the tree's lock for its whole run. Classification relies on
 * the group fields kept in DriveInventory, which RemoveLogicalDrivesBranch clears when the branch
 * goes.
 */
#include "disk/drive_tree_rules.h"

#include <vector>

namespace torvane {

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Checks run in order: "Recognised" and "Media (" are tested before "Partition", so "Recognised
// Partition" and "Media (Partition 1)" get their earlier image. An item matching none of them
// keeps its current image.
int DriveTreeImageFor(const std::string& text, const std::string& parentText, int current) {
    if (text == "My Computer") return kImageComputer;
    if (text == "Logical Drives") return kImageDriveGroup;
    if (text == "Physical Drives") return kImageDisk;
    if (Contains(text, "Recognised")) return kImagePartition;
    if (Contains(text, "Media (")) return kImageDisk;
    if (Contains(text, "Partition")) return kImagePartition;
    if (parentText == "Logical Drives") return kImageVolume;
    return current;
}

void SetDriveTreeIcons(TreeModel& tree) {
    // Collect first: the walk runs under the tree's lock and must stay short.
    struct Item {
        TreeNodeId id;
        int image;
    };
    std::vector<Item> items;
    {
        auto lock = tree.Lock();
        tree.ForEachPreOrder(kNoTreeNode, [&](TreeNodeId id) {
            const TreeNodeId parent = tree.Parent(id);
            // Top-level items get an empty parent text, so they can never take the volume image.
            const std::string parentText = parent == kNoTreeNode ? std::string() : tree.Text(parent);
            const int current = tree.Image(id);
            const int image = DriveTreeImageFor(tree.Text(id), parentText, current);
            if (image != current) items.push_back({id, image});
            return true;
        });
        // Images are changed only after the walk has finished, so the walk never sees a tree
        // altered under it.
        for (const Item& item : items) tree.SetImage(item.id, item.image);
    }
}

bool IsFixedDriveNodeText(const std::string& text)
{
    return text == "Logical Drives" || text == "Physical Drives" || text == "My Computer";
}

// The tree counts as empty only when both groups are missing, invalid or childless.
bool DriveTreeIsEmpty(const DriveInventory& inv) {
    const TreeModel& tree = inv.Tree;
    auto lock = tree.Lock();
    const bool noDisks = inv.PhysicalDrivesItem == kNoTreeNode || !tree.IsValid(inv.PhysicalDrivesItem) ||
                         tree.ChildCount(inv.PhysicalDrivesItem) == 0;
    const bool noDrives = inv.LogicalDrivesItem == kNoTreeNode || !tree.IsValid(inv.LogicalDrivesItem) ||
                          tree.ChildCount(inv.LogicalDrivesItem) == 0;
    return noDisks && noDrives;
}

TreeNodeId ChooseReselectItem(const DriveInventory& inv) {
    const TreeModel& tree = inv.Tree;
    auto lock = tree.Lock();
    // The first disk's first partition is preferred, then that disk, then "My Computer", then the
    // root.
    if (inv.PhysicalDrivesItem != kNoTreeNode && tree.IsValid(inv.PhysicalDrivesItem)) {
        const TreeNodeId disk = tree.FirstChild(inv.PhysicalDrivesItem);
        if (disk != kNoTreeNode) {
            const TreeNodeId partition = tree.FirstChild(disk);
            return partition != kNoTreeNode ? partition : disk;
        }
    }
    if (inv.MyComputerItem != kNoTreeNode && tree.IsValid(inv.MyComputerItem)) return inv.MyComputerItem;
    return tree.RootItem();
}

bool RemoveLogicalDrivesBranch(DriveInventory& inv) {
    TreeModel& tree = inv.Tree;
    auto lock = tree.Lock();
    const TreeNodeId branch = inv.LogicalDrivesItem;
    // The group fields are cleared before the validity check, so the inventory stops referring to
    // the branch even when it is already gone.
    inv.LogicalDrivesItem = kNoTreeNode;
    inv.LogicalDrivesListed = false;
    if (branch == kNoTreeNode || !tree.IsValid(branch)) return false;
    bool selectedInside = false;
    // Walking up the parents from the selection finds whether the selected item lies inside the
    // branch; if it does, the selection moves to "My Computer" and true is returned.
    for (TreeNodeId at = inv.SelectedItem.load(); at != kNoTreeNode; at = tree.Parent(at)) {
        if (at == branch) {
            selectedInside = true;
            break;
        }
    }
    tree.Remove(branch);
    if (selectedInside) inv.SelectedItem = inv.MyComputerItem;
    return selectedInside;
}

DriveNodeKind ClassifyDriveNode(const DriveInventory& inv, TreeNodeId node) {
    const TreeModel& tree = inv.Tree;
    auto lock = tree.Lock();
    if (node == kNoTreeNode || !tree.IsValid(node)) return DriveNodeKind::None;
    if (node == inv.MyComputerItem) return DriveNodeKind::Computer;
    if (node == inv.PhysicalDrivesItem) return DriveNodeKind::PhysicalDrives;
    if (node == inv.LogicalDrivesItem) return DriveNodeKind::LogicalDrives;
    const TreeNodeId parent = tree.Parent(node);
    // Returning early on a root-level node keeps a cleared group field (kNoTreeNode) from matching
    // its missing parent below.
    if (parent == kNoTreeNode) return DriveNodeKind::None;
    if (parent == inv.PhysicalDrivesItem) return DriveNodeKind::Disk;
    if (parent == inv.LogicalDrivesItem) return DriveNodeKind::Volume;
    const TreeNodeId grandParent = tree.Parent(parent);
    // The grandParent check stops a missing group from matching the kNoTreeNode parent of a root
    // item. Under "Logical Drives" only a "Recognised" grandchild has a kind; under "Physical
    // Drives" every other grandchild is a partition.
    if (grandParent == inv.LogicalDrivesItem && grandParent != kNoTreeNode) {
        return tree.Text(node).find("Recognised") != std::string::npos ? DriveNodeKind::Recognised
                                                                       : DriveNodeKind::None;
    }
    if (grandParent == inv.PhysicalDrivesItem && grandParent != kNoTreeNode) {
        return tree.Text(node).find("Recognised") != std::string::npos ? DriveNodeKind::Recognised
                                                                       : DriveNodeKind::Partition;
    }
    return DriveNodeKind::None;
}

std::string SelectedNodeKindText(DriveNodeKind kind) {
    switch (kind) {
    case DriveNodeKind::Computer: return "My Computer";
    case DriveNodeKind::PhysicalDrives: return "Physical Drives";
    case DriveNodeKind::LogicalDrives: return "Logical Drives";
    case DriveNodeKind::Disk: return "Hard Disk";
    case DriveNodeKind::Volume: return "Logical";
    case DriveNodeKind::Partition: return "part";
    case DriveNodeKind::Recognised: return "Recognised";
    case DriveNodeKind::None: break;
    }
    return std::string();
}

DeviceEventAction DecideDeviceEvent(DeviceEventKind kind, const DeviceEventContext& c) {
    // While the no-device box shows, only an arrival with no retry running and an idle drive list
    // starts a retry. Otherwise a refresh needs device following on, an idle dialog and a drive
    // list that is not busy.
    if (c.NoDeviceBoxShown) {
        if (kind == DeviceEventKind::Arrival && !c.RetryRunning && !c.DriveListBusy) return DeviceEventAction::Retry;
        return DeviceEventAction::Ignore;
    }
    if (!c.FollowDevices || !c.DialogIdle || c.DriveListBusy) return DeviceEventAction::Ignore;
    return DeviceEventAction::RefreshTree;
}

}  // namespace torvane
