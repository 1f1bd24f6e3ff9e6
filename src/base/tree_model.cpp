/*
 * Keeps a tree of display items for a view in flat arenas: fixed-size node records indexed by id,
 * with nodes[0] as an invisible root that the code reaches through kNoTreeNode; child lists kept
 * in separate records whose longer id arrays live in power-of-two blocks of one shared table; and
 * all texts in one append-only byte table. Removing a subtree only marks its nodes dead, so ids
 * are not handed out again until Clear, which bumps the generation. Every change is also recorded
 * in a journal (reset, layout, parents with new rows, changed nodes, expand requests), and
 * TakeChanges hands it over and empties it; the listener runs on the first change after each take.
 * Per-parent published counts record how many rows the view has been told of, and they decide
 * whether an insert is a plain append or a layout change. Each public method holds the model's
 * mutex and forwards to Impl.
 */
#include "base/tree_model.h"

#include "base/large_buffers.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
#include <unordered_map>

namespace torvane {

namespace {

// Bits of TreeNode::flags. KillSubtree sets flags to 0, so a slot without kAlive is dead and every
// other bit on it is clear as well.
constexpr std::uint8_t kAlive = 0x01;
constexpr std::uint8_t kHighlight = 0x02;
constexpr std::uint8_t kJournaled = 0x04;   // already in the changed list
constexpr std::uint8_t kExpandAsked = 0x08;
constexpr std::uint8_t kDeleted = 0x10;

// Beyond this many changed nodes in one batch the journal stops listing them
// and tells the view to refresh everything (a check of a large subtree).
constexpr std::size_t kMaxListedChanges = 20000;

// lists[0] is a reserved record, so index 0 in a node's childList means "no children".
constexpr std::uint32_t kNoList = 0;

// Only 'A'..'Z' are folded; every other byte, including UTF-8 bytes of 0x80 and above, compares by
// its raw value.
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

// Examples: "abc" against "ABD" returns -1 at 'c' < 'd'; "ab" against "AB" returns 0; "ab" against
// "abc" returns -1, because a shorter equal prefix sorts first.
int CompareTreeText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// One node of the arena: 32 bytes, text and children kept elsewhere. The
// table is aligned to the node, so a node read at random is one cache line
// (a large block from malloc starts 16 bytes past a line).
struct alignas(32) TreeNode {
    // kNoTreeNode for a top-level item, whose siblings are then held in the root's list.
    TreeNodeId parent = kNoTreeNode;
    std::uint32_t row = 0;         // position among the parent's children
    std::uint32_t textOffset = 0;  // into Impl::text
    std::uint32_t textLength = 0;
    // Not owned: removal only sets it to null, and payloads of removed nodes are not freed here.
    void* payload = nullptr;
    std::uint32_t childList = kNoList;  // index into Impl::lists, kNoList when childless
    std::int16_t image = 0;
    // Always a CheckState value masked to its low two bits.
    std::uint8_t check = 0;
    std::uint8_t flags = 0;
};

// The children of one parent, 32 bytes. Up to kInlineChildren ids are kept
// in the record itself (most parents have no more); a longer list lives in a
// block of Impl::childIds of 2^capLog2 ids, its offset in inlineIds[0]. A
// block a list outgrows is kept for the next list of that size.
constexpr std::uint32_t kInlineChildren = 3;
constexpr std::uint8_t kFirstBlockLog2 = 3;  // the first block: 8 ids

struct alignas(32) ChildList {  // one cache line, as a node
    std::uint32_t size = 0;
    std::uint8_t capLog2 = 0;  // 0: the ids are inline
    bool queued = false;       // in Impl::appended
    TreeNodeId inlineIds[kInlineChildren] = {0, 0, 0};
    // Children unchecked and partial (the counts an ancestor update needs,
    // so that it is O(1)).
    std::uint32_t unchecked = 0;
    std::uint32_t partial = 0;
    std::uint32_t published = 0;  // rows the view has been told of

    // Example: an inline list holds 3 ids; capLog2 3 means a block of 8 ids, and 4 means 16.
    std::uint32_t Capacity() const { return capLog2 == 0 ? kInlineChildren : std::uint32_t{1} << capLog2; }
    // Only Unchecked and Partial are counted. A delta of -1 becomes 0xFFFFFFFF, and unsigned
    // addition wraps, so the count goes down by one.
    void CountCheck(std::uint8_t check, std::int32_t delta)
    {
        if (check == static_cast<std::uint8_t>(CheckState::Unchecked))
            unchecked += static_cast<std::uint32_t>(delta);
        else if (check == static_cast<std::uint8_t>(CheckState::Partial))
            partial += static_cast<std::uint32_t>(delta);
    }
};
static_assert(sizeof(ChildList) == 32);
static_assert(sizeof(TreeNode) == 32 && alignof(TreeNode) == 32);

struct TreeModel::Impl {
    // Mutable so that const readers can also take the lock.
    mutable ViewMutex mutex;
    std::vector<TreeNode> nodes;      // nodes[0] is the invisible root
    std::vector<ChildList> lists;     // lists[0] unused (kNoList)
    // Indices of ChildList records that ReleaseList gave back, handed out again by EnsureList.
    std::vector<std::uint32_t> freeLists;
    // The ids of the lists longer than kInlineChildren, in blocks of 2^k ids;
    // freeBlocks[k]: offsets of the blocks of 2^k ids no list holds.
    std::vector<TreeNodeId> childIds;
    std::vector<std::vector<std::uint32_t>> freeBlocks;
    // Append-only: a new text reuses a node's slot only if it is not longer; otherwise it goes at
    // the end, and the old bytes stay unused until Clear.
    std::vector<char> text;
    // Counts live nodes without the invisible root.
    std::size_t liveCount = 0;
    // Notes shown after a few items' texts (a side table: most items have none).
    std::unordered_map<TreeNodeId, std::string> notes;

    // Journal.
    bool pending = false;
    bool reset = false;
    bool layout = false;
    bool allChanged = false;
    // Parents whose list got rows after its published ones, each listed once while its list is
    // queued; entries may go stale when a parent dies, and TakeChanges filters them.
    std::vector<TreeNodeId> appended;
    std::vector<TreeNodeId> changed;
    std::vector<TreeNodeId> expand;
    std::function<void()> listener;
    // Changes only in Clear, so a caller holding ids can tell that all of them were invalidated.
    std::uint64_t generation = 0;

    Impl() { InitEmpty(); }

    // Swapping with an empty vector frees childIds' memory, which clear() would keep. The journal
    // is not touched here; Clear resets it separately.
    void InitEmpty() {
        nodes.assign(1, TreeNode{});
        nodes[0].flags = kAlive;
        lists.assign(1, ChildList{});
        freeLists.clear();
        std::vector<TreeNodeId>().swap(childIds);
        freeBlocks.clear();
        text.clear();
        notes.clear();
        liveCount = 0;
    }

    bool Live(TreeNodeId id) const { return id != kNoTreeNode && id < nodes.size() && (nodes[id].flags & kAlive); }
    // A node that may hold children: a live node or the invisible root.
    bool Holder(TreeNodeId id) const { return id == kNoTreeNode || Live(id); }

    // A long list reuses inlineIds[0] as its block offset; a pointer into childIds is invalidated
    // whenever AppendChildIds reallocates the table.
    TreeNodeId* IdsOf(ChildList& cl) { return cl.capLog2 == 0 ? cl.inlineIds : childIds.data() + cl.inlineIds[0]; }
    const TreeNodeId* IdsOf(const ChildList& cl) const
    {
        return cl.capLog2 == 0 ? cl.inlineIds : childIds.data() + cl.inlineIds[0];
    }
    // The children of a node in order (empty for none or a dead id). Valid
    // until the tree changes.
    std::span<const TreeNodeId> ChildrenOf(TreeNodeId id) const
    {
        if (!Holder(id))
            return {};
        const std::uint32_t l = nodes[id].childList;
        if (l == kNoList)
            return {};
        return {IdsOf(lists[l]), lists[l].size};
    }
    std::size_t CountOf(TreeNodeId id) const { return ChildrenOf(id).size(); }

    // `more` ids at the end of childIds. The table grows by half: it holds
    // the long lists of a whole tree, and doubling would leave as much again
    // unused.
    void AppendChildIds(std::size_t more)
    {
        // Offsets are stored in 32 bits, which limits the table's size. Growth example: with
        // capacity 1000 and 1008 ids needed, the reserve is max(1008, 1500) = 1500.
        const std::size_t size = childIds.size() + more;
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("tree model: too many children");
        if (size > childIds.capacity())
            childIds.reserve(std::max(size, childIds.capacity() + childIds.capacity() / 2));
        childIds.resize(size);
    }

    // Room for one more id in the list: a block twice the size. A block at
    // the end of childIds (the list filled last, as a scan fills a folder's
    // children in a run) grows where it is; otherwise the list moves to a
    // block a list gave back or one new at the end, and its old block is
    // given back.
    void GrowList(ChildList& cl)
    {
        // The first block after the three inline ids holds 8 ids; each later block doubles the
        // previous one, 8 to 16 to 32.
        const std::uint8_t k = cl.capLog2 == 0 ? kFirstBlockLog2 : static_cast<std::uint8_t>(cl.capLog2 + 1);
        const std::size_t blockIds = std::size_t{1} << k;
        if (freeBlocks.size() <= k)
            freeBlocks.resize(k + 1u);
        // In-place case: a block of 8 at offset 100 with childIds.size() 108 is the last block, so
        // 8 ids are appended, the offset stays 100 and the capacity becomes 16.
        if (cl.capLog2 != 0 && cl.inlineIds[0] + (std::size_t{1} << cl.capLog2) == childIds.size()) {
            AppendChildIds(blockIds - (std::size_t{1} << cl.capLog2));
            cl.capLog2 = k;
            return;
        }
        std::uint32_t offset;
        // A free block of exactly 2^k ids is reused before the table grows.
        if (!freeBlocks[k].empty()) {
            offset = freeBlocks[k].back();
            freeBlocks[k].pop_back();
        } else {
            offset = static_cast<std::uint32_t>(childIds.size());
            AppendChildIds(blockIds);
        }
        // The source is taken only after AppendChildIds, which may have moved childIds. For an
        // inline list it points into the record itself, which this call does not move.
        const TreeNodeId* from = IdsOf(cl);
        std::copy(from, from + cl.size, childIds.data() + offset);
        // The old block is given back only after its ids have been copied out.
        if (cl.capLog2 != 0)
            freeBlocks[cl.capLog2].push_back(cl.inlineIds[0]);
        cl.capLog2 = k;
        cl.inlineIds[0] = offset;
    }

    // The reference l points into nodes, which is not resized here; lists.emplace_back can move
    // every ChildList, so callers must take the reference this method returns and must not keep an
    // older one.
    ChildList& EnsureList(TreeNodeId id) {
        std::uint32_t& l = nodes[id].childList;
        if (l == kNoList) {
            if (!freeLists.empty()) {
                l = freeLists.back();
                freeLists.pop_back();
            } else {
                if (lists.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("tree model: too many parents");
                lists.emplace_back();
                l = static_cast<std::uint32_t>(lists.size() - 1);
            }
        }
        return lists[l];
    }

    // The block goes onto its size's free list and the record onto freeLists. Resetting the record
    // also clears queued, published and the check counts.
    void ReleaseList(TreeNodeId id) {
        std::uint32_t& l = nodes[id].childList;
        if (l == kNoList) return;
        ChildList& cl = lists[l];
        if (cl.capLog2 != 0)
            freeBlocks[cl.capLog2].push_back(cl.inlineIds[0]);
        // A queued list stays in `appended` by parent id; TakeChanges drops dead parents.
        cl = ChildList{};
        freeLists.push_back(l);
        l = kNoList;
    }

    // A zero-length text returns an empty view without touching the arena; any view returned is
    // invalidated when the arena grows.
    std::string_view TextOf(TreeNodeId id) const {
        const TreeNode& n = nodes[id];
        if (n.textLength == 0) return {};
        return std::string_view(text.data() + n.textOffset, n.textLength);
    }

    void StoreText(TreeNode& n, std::string_view s) {
        // Example: "abcdef" replaced by "xyz" overwrites the first three bytes, and three arena
        // bytes go unused. A node with an empty text always takes the append path, which for empty
        // input adds no bytes.
        if (s.size() <= n.textLength && n.textLength != 0) {
            std::copy(s.begin(), s.end(), text.begin() + n.textOffset);
            n.textLength = static_cast<std::uint32_t>(s.size());
            return;
        }
        if (s.size() > std::numeric_limits<std::uint32_t>::max() ||
            text.size() + s.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("tree model: text arena full");
        n.textOffset = static_cast<std::uint32_t>(text.size());
        n.textLength = static_cast<std::uint32_t>(s.size());
        text.insert(text.end(), s.begin(), s.end());
    }

    // ---- journal ----
    void Touch() {
        // A pending batch does not call the listener again; TakeChanges clears pending.
        if (!pending) {
            pending = true;
            if (listener) listener();
        }
    }
    // The root is never journaled. kJournaled stops duplicates within one batch; at 20000 listed
    // ids the list is dropped for allChanged, and the flags are cleared so that later batches
    // start clean.
    void JournalChanged(TreeNodeId id) {
        if (id == kNoTreeNode) return;
        if (!allChanged && !(nodes[id].flags & kJournaled)) {
            if (changed.size() >= kMaxListedChanges) {
                allChanged = true;
                for (TreeNodeId c : changed)
                    if (c < nodes.size()) nodes[c].flags &= static_cast<std::uint8_t>(~kJournaled);
                changed.clear();
            } else {
                nodes[id].flags |= kJournaled;
                changed.push_back(id);
            }
        }
        Touch();
    }
    // The queued flag on the list stops a parent from being listed twice; the parent must already
    // have a list.
    void JournalAppend(TreeNodeId parent) {
        ChildList& cl = lists[nodes[parent].childList];
        if (!cl.queued) {
            cl.queued = true;
            appended.push_back(parent);
        }
        Touch();
    }
    void JournalLayout() {
        layout = true;
        Touch();
    }

    // ---- structure ----
    TreeNodeId Insert(TreeNodeId parent, const TreeNodeInit& init, TreeInsert where) {
        // A dead or out-of-range parent returns kNoTreeNode without changing anything.
        if (!Holder(parent)) return kNoTreeNode;
        if (nodes.size() >= std::numeric_limits<TreeNodeId>::max()) throw std::length_error("tree model: too many nodes");
        const TreeNodeId id = static_cast<TreeNodeId>(nodes.size());
        ReserveOneMore(nodes);   // a large tree grows through pages mapped at once, not one fault each
        nodes.emplace_back();
        {
            TreeNode& n = nodes.back();
            n.parent = parent;
            n.payload = init.payload;
            n.image = static_cast<std::int16_t>(std::clamp(init.image, -32768, 32767));
            n.check = static_cast<std::uint8_t>(init.check) & 3u;
            n.flags = static_cast<std::uint8_t>(kAlive | (init.highlight ? kHighlight : 0) |
                                                (init.deleted ? kDeleted : 0));
            // StoreText can throw; popping the node keeps the arena free of half-made nodes, and
            // neither liveCount nor any list has been touched yet.
            try {
                StoreText(n, init.text);
            } catch (...) {
                nodes.pop_back();
                throw;
            }
        }
        ++liveCount;
        // EnsureList can move lists, and GrowList can move childIds, so cl is taken after the
        // first and ids after the second.
        ChildList& cl = EnsureList(parent);
        if (cl.size == cl.Capacity())
            GrowList(cl);
        TreeNodeId* const ids = IdsOf(cl);
        std::size_t pos = cl.size;
        if (where == TreeInsert::First) {
            pos = 0;
        } else if (where == TreeInsert::Sorted) {
            const std::string_view t = init.text;
            const TreeNodeId* it =
                std::upper_bound(ids, ids + cl.size, t, [this](std::string_view key, TreeNodeId other) {
                    return CompareTreeText(key, TextOf(other)) < 0;
                });
            pos = static_cast<std::size_t>(it - ids);
        }
        // There is room for the shift because full lists grew above.
        std::copy_backward(ids + pos, ids + cl.size, ids + cl.size + 1);
        ids[pos] = id;
        ++cl.size;
        cl.CountCheck(nodes[id].check, +1);
        // Renumbers every row from pos on, so inserting at the front costs time proportional to
        // the number of siblings.
        for (std::size_t r = pos; r < cl.size; ++r)
            nodes[ids[r]].row = static_cast<std::uint32_t>(r);
        // Example: with 5 published rows, an insert at row 2 pushes shown rows 2..4 down, so
        // published becomes 6 and the view relays out. An insert at or past row 5 is an append,
        // and TakeChanges reports the parent because size then exceeds published.
        if (pos < cl.published) {
            // Rows the view shows moved down: it must re-read the layout.
            ++cl.published;  // keep the shown rows' count; the new row is among them now
            JournalLayout();
        } else {
            JournalAppend(parent);
        }
        return id;
    }

    // Removes `node`'s subtree from the arena (not from its parent's list).
    void KillSubtree(TreeNodeId top) {
        std::vector<TreeNodeId> stack{top};
        while (!stack.empty()) {
            const TreeNodeId id = stack.back();
            stack.pop_back();
            TreeNode& n = nodes[id];
            if (n.childList != kNoList) {
                const std::span<const TreeNodeId> ids = ChildrenOf(id);
                stack.insert(stack.end(), ids.begin(), ids.end());
                ReleaseList(id);
            }
            n.flags = 0;  // dead (journal flag dropped too; TakeChanges skips dead ids)
            n.payload = nullptr;
            n.textLength = 0;
            --liveCount;
        }
    }

    // Parent, row and check are read before KillSubtree; the parent's record comes from lists
    // afterwards, which is still valid because ReleaseList never resizes lists.
    void Remove(TreeNodeId node) {
        if (!Live(node)) return;
        const TreeNodeId parent = nodes[node].parent;
        const std::uint32_t row = nodes[node].row;
        const std::uint8_t check = nodes[node].check;
        KillSubtree(node);
        ChildList& cl = lists[nodes[parent].childList];
        cl.CountCheck(check, -1);
        TreeNodeId* const ids = IdsOf(cl);
        // Closes the gap; the ids after it move up one row and are renumbered below.
        std::copy(ids + row + 1, ids + cl.size, ids + row);
        --cl.size;
        for (std::size_t r = row; r < cl.size; ++r)
            nodes[ids[r]].row = static_cast<std::uint32_t>(r);
        // A shown row disappearing shifts the rows the view holds, so it needs a layout pass. An
        // unpublished row was never shown, so only the batch is marked pending.
        if (row < cl.published) {
            --cl.published;
            JournalLayout();
        } else {
            Touch();
        }
        // The root keeps its list record even when empty. A real parent loses its list, so
        // ChildCount becomes 0.
        if (cl.size == 0 && parent != kNoTreeNode) {
            ReleaseList(parent);
            JournalChanged(parent);  // its expand button goes
        }
    }

    void RemoveChildren(TreeNodeId parent) {
        if (!Holder(parent) || nodes[parent].childList == kNoList) return;
        const std::span<const TreeNodeId> shownIds = ChildrenOf(parent);
        const std::vector<TreeNodeId> ids(shownIds.begin(), shownIds.end());
        // Must be read before ReleaseList resets published to 0.
        const bool shown = lists[nodes[parent].childList].published > 0;
        for (TreeNodeId c : ids) KillSubtree(c);
        ReleaseList(parent);
        if (shown) JournalLayout(); else Touch();
        // JournalChanged ignores the root, so clearing top-level items records only the layout or
        // the pending batch.
        JournalChanged(parent);
    }

    // Every id becomes invalid. reset tells the view to start over, so the journal's lists for the
    // old tree are discarded. If a batch is already pending, the listener is not called again.
    void Clear() {
        InitEmpty();
        ++generation;
        reset = true;
        layout = false;
        allChanged = false;
        appended.clear();
        changed.clear();
        expand.clear();
        Touch();
    }

    // A stable sort keeps the order of equal texts. published keeps its count, because the same
    // number of rows are shown, only in another order.
    void SortChildren(TreeNodeId parent, TreeModel::TextOrder order)
    {
        if (!Holder(parent) || nodes[parent].childList == kNoList) return;
        ChildList& cl = lists[nodes[parent].childList];
        TreeNodeId* const ids = IdsOf(cl);
        std::stable_sort(ids, ids + cl.size,
                         [this, order](TreeNodeId a, TreeNodeId b) { return order(TextOf(a), TextOf(b)) < 0; });
        bool moved = false;
        for (std::size_t r = 0; r < cl.size; ++r) {
            TreeNode& n = nodes[ids[r]];
            if (n.row != r) moved = true;
            n.row = static_cast<std::uint32_t>(r);
        }
        if (!moved) return;
        if (cl.published > 0) JournalLayout(); else Touch();
    }

    TreeNodeId ChildAt(TreeNodeId parent, std::size_t row) const {
        const std::span<const TreeNodeId> c = ChildrenOf(parent);
        return row < c.size() ? c[row] : kNoTreeNode;
    }

    // Depth-first order, climbing only up to top, so a walk stays inside top's subtree. Example
    // with A(B(C), D): from C the next is D; with top = B, the walk from C climbs to B and stops,
    // returning kNoTreeNode.
    TreeNodeId NextPreOrder(TreeNodeId node, TreeNodeId top) const {
        if (!Holder(node)) return kNoTreeNode;
        if (CountOf(node) > 0) return ChildAt(node, 0);
        while (node != top && node != kNoTreeNode) {
            const TreeNode& n = nodes[node];
            const TreeNodeId sib = ChildAt(n.parent, std::size_t(n.row) + 1);
            if (sib != kNoTreeNode) return sib;
            node = n.parent;
        }
        return kNoTreeNode;
    }

    // The node must be live. Its parent's list exists because the node is in it, and that list's
    // counts move with the state so ancestor updates stay O(1). An unchanged state records
    // nothing.
    void SetCheck(TreeNodeId id, CheckState s) {
        TreeNode& n = nodes[id];
        const auto v = static_cast<std::uint8_t>(static_cast<std::uint8_t>(s) & 3u);
        if (n.check == v) return;
        ChildList& siblings = lists[nodes[n.parent].childList];
        siblings.CountCheck(n.check, -1);
        siblings.CountCheck(v, +1);
        n.check = v;
        JournalChanged(id);
    }

    // Sets top first, then every descendant in pre-order; ancestors are not touched.
    void SetSubtreeCheck(TreeNodeId top, CheckState s) {
        if (!Live(top)) return;
        SetCheck(top, s);
        for (TreeNodeId id = NextPreOrder(top, top); id != kNoTreeNode; id = NextPreOrder(id, top)) SetCheck(id, s);
    }

    // The walk is bottom-up, so when a parent is recomputed, SetCheck on its child below has
    // already updated that parent's counts. Example: after an uncheck, a parent of 3 children with
    // unchecked == 3 becomes Unchecked, and with 2 it becomes Partial; children in state None or
    // Checked count toward neither number.
    void UpdateParents(TreeNodeId node, bool afterCheck) {
        if (!Live(node)) return;
        // Each ancestor is recomputed from its direct children, read now:
        //  after a check:   partial when any child is unchecked or partial, else checked;
        //  after an uncheck: unchecked when every child is unchecked, else partial.
        // The per-state child counts give the same answer as scanning the children.
        for (TreeNodeId p = nodes[node].parent; p != kNoTreeNode; p = nodes[p].parent) {
            const ChildList& cl = lists[nodes[p].childList];  // p has at least one child: `node`'s line
            CheckState result;
            if (afterCheck) {
                result = (cl.unchecked + cl.partial > 0) ? CheckState::Partial : CheckState::Checked;
            } else {
                result = (cl.unchecked == cl.size) ? CheckState::Unchecked : CheckState::Partial;
            }
            SetCheck(p, result);
        }
    }

    // Every link up to the root must fall within its parent's published rows. Example: a node at
    // row 3 under a parent with 3 published rows is not published, whatever its ancestors are.
    bool IsPublished(TreeNodeId node) const {
        if (!Live(node)) return false;
        while (node != kNoTreeNode) {
            const TreeNode& n = nodes[node];
            const std::uint32_t l = nodes[n.parent].childList;
            if (l == kNoList || n.row >= lists[l].published) return false;
            node = n.parent;
        }
        return true;
    }
};

// The destructor is defaulted here, where Impl is complete, as unique_ptr's deleter requires.
TreeModel::TreeModel() : impl_(std::make_unique<Impl>()) {}
TreeModel::~TreeModel() = default;

ViewLock TreeModel::Lock() const { return ViewLock(impl_->mutex); }
ViewLock TreeModel::TryLock() const { return ViewLock(impl_->mutex, std::try_to_lock); }

// Every public method below holds this mutex for its whole body.
#define TREE_LOCK std::lock_guard<ViewMutex> guard_(impl_->mutex)

// The other fields keep TreeNodeInit's defaults.
TreeNodeId TreeModel::InsertChild(TreeNodeId parent, std::string_view text, TreeInsert where) {
    TreeNodeInit init;
    init.text = text;
    return InsertChild(parent, init, where);
}

TreeNodeId TreeModel::InsertChild(TreeNodeId parent, const TreeNodeInit& init, TreeInsert where) {
    TREE_LOCK;
    return impl_->Insert(parent, init, where);
}

void TreeModel::Remove(TreeNodeId node) {
    TREE_LOCK;
    impl_->Remove(node);
}

void TreeModel::RemoveChildren(TreeNodeId parent) {
    TREE_LOCK;
    impl_->RemoveChildren(parent);
}

void TreeModel::Clear() {
    TREE_LOCK;
    impl_->Clear();
}

// Uses the same case-folded order as sorted insertion.
void TreeModel::SortChildren(TreeNodeId parent) { SortChildren(parent, &CompareTreeText); }

void TreeModel::SortChildren(TreeNodeId parent, TextOrder order)
{
    TREE_LOCK;
    impl_->SortChildren(parent, order);
}

bool TreeModel::IsValid(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node);
}

// A top-level node and a dead one both return kNoTreeNode.
TreeNodeId TreeModel::Parent(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) ? impl_->nodes[node].parent : kNoTreeNode;
}

std::size_t TreeModel::ChildCount(TreeNodeId parent) const {
    TREE_LOCK;
    return impl_->CountOf(parent);
}

TreeNodeId TreeModel::Child(TreeNodeId parent, std::size_t row) const {
    TREE_LOCK;
    return impl_->ChildAt(parent, row);
}

// Copied, because the span is valid only while the lock is held.
std::vector<TreeNodeId> TreeModel::Children(TreeNodeId parent) const {
    TREE_LOCK;
    const std::span<const TreeNodeId> c = impl_->ChildrenOf(parent);
    return std::vector<TreeNodeId>(c.begin(), c.end());
}

// A dead node also gives 0, the same as a first row.
std::size_t TreeModel::Row(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) ? impl_->nodes[node].row : 0;
}

TreeNodeId TreeModel::FirstChild(TreeNodeId parent) const {
    TREE_LOCK;
    return impl_->ChildAt(parent, 0);
}

TreeNodeId TreeModel::NextSibling(TreeNodeId node) const {
    TREE_LOCK;
    if (!impl_->Live(node)) return kNoTreeNode;
    const TreeNode& n = impl_->nodes[node];
    return impl_->ChildAt(n.parent, std::size_t(n.row) + 1);
}

TreeNodeId TreeModel::PrevSibling(TreeNodeId node) const {
    TREE_LOCK;
    if (!impl_->Live(node)) return kNoTreeNode;
    const TreeNode& n = impl_->nodes[node];
    return n.row == 0 ? kNoTreeNode : impl_->ChildAt(n.parent, n.row - 1u);
}

// The first top-level item, or kNoTreeNode for an empty tree.
TreeNodeId TreeModel::RootItem() const {
    TREE_LOCK;
    return impl_->ChildAt(kNoTreeNode, 0);
}

// A top-level node has depth 0.
std::size_t TreeModel::Depth(TreeNodeId node) const {
    TREE_LOCK;
    if (!impl_->Live(node)) return 0;
    std::size_t d = 0;
    for (TreeNodeId p = impl_->nodes[node].parent; p != kNoTreeNode; p = impl_->nodes[p].parent) ++d;
    return d;
}

TreeNodeId TreeModel::NextPreOrder(TreeNodeId node, TreeNodeId top) const {
    TREE_LOCK;
    return impl_->NextPreOrder(node, top);
}

// top itself is visited unless it is the root; visit returning false ends the walk. visit runs
// while the lock is held.
void TreeModel::ForEachPreOrder(TreeNodeId top, const std::function<bool(TreeNodeId)>& visit) const {
    TREE_LOCK;
    if (!impl_->Holder(top)) return;
    if (top != kNoTreeNode && !visit(top)) return;
    for (TreeNodeId id = impl_->NextPreOrder(top, top); id != kNoTreeNode; id = impl_->NextPreOrder(id, top))
        if (!visit(id)) return;
}

// Exact byte comparison, so unlike sorted insertion it is case-sensitive; the first match in row
// order wins.
TreeNodeId TreeModel::FindChild(TreeNodeId parent, std::string_view text) const {
    TREE_LOCK;
    for (TreeNodeId id : impl_->ChildrenOf(parent)) {
        const TreeNode& n = impl_->nodes[id];
        if (n.textLength == text.size() && impl_->TextOf(id) == text) return id;
    }
    return kNoTreeNode;
}

TreeNodeId TreeModel::FindChildIf(TreeNodeId parent, const std::function<bool(TreeNodeId)>& pred) const {
    TREE_LOCK;
    // Copy: the predicate may call back into the model.
    const std::span<const TreeNodeId> c = impl_->ChildrenOf(parent);
    const std::vector<TreeNodeId> ids(c.begin(), c.end());
    for (TreeNodeId id : ids)
        if (pred(id)) return id;
    return kNoTreeNode;
}

// A linear scan of every slot; dead slots are skipped by their flag, and a null payload never
// matches.
TreeNodeId TreeModel::FindByPayload(const void* payload) const {
    TREE_LOCK;
    if (!payload) return kNoTreeNode;
    for (std::size_t i = 1; i < impl_->nodes.size(); ++i) {
        const TreeNode& n = impl_->nodes[i];
        if ((n.flags & kAlive) && n.payload == payload) return static_cast<TreeNodeId>(i);
    }
    return kNoTreeNode;
}

std::size_t TreeModel::NodeCount() const {
    TREE_LOCK;
    return impl_->liveCount;
}

std::string TreeModel::Text(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) ? std::string(impl_->TextOf(node)) : std::string();
}

// An equal text records nothing. A changed text does not move the node among sorted siblings.
void TreeModel::SetText(TreeNodeId node, std::string_view text) {
    TREE_LOCK;
    if (!impl_->Live(node)) return;
    if (impl_->TextOf(node) == text) return;
    impl_->StoreText(impl_->nodes[node], text);
    impl_->JournalChanged(node);
}

std::string TreeModel::Note(TreeNodeId node) const {
    TREE_LOCK;
    if (!impl_->Live(node)) return {};
    auto it = impl_->notes.find(node);
    return it == impl_->notes.end() ? std::string() : it->second;
}

// An empty note removes the entry; only a real change is journaled.
void TreeModel::SetNote(TreeNodeId node, std::string_view note) {
    TREE_LOCK;
    if (!impl_->Live(node)) return;
    auto it = impl_->notes.find(node);
    if (note.empty()) {
        if (it == impl_->notes.end()) return;
        impl_->notes.erase(it);
    } else if (it != impl_->notes.end()) {
        if (it->second == note) return;
        it->second = std::string(note);
    } else {
        impl_->notes.emplace(node, std::string(note));
    }
    impl_->JournalChanged(node);
}

// The note follows the text after two spaces.
std::string TreeModel::DisplayText(TreeNodeId node) const {
    TREE_LOCK;
    if (!impl_->Live(node)) return {};
    std::string shown(impl_->TextOf(node));
    auto it = impl_->notes.find(node);
    if (it != impl_->notes.end()) shown += "  " + it->second;
    return shown;
}

int TreeModel::Image(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) ? impl_->nodes[node].image : 0;
}

void TreeModel::SetImage(TreeNodeId node, int image) {
    TREE_LOCK;
    if (!impl_->Live(node)) return;
    const auto v = static_cast<std::int16_t>(std::clamp(image, -32768, 32767));
    if (impl_->nodes[node].image == v) return;
    impl_->nodes[node].image = v;
    impl_->JournalChanged(node);
}

void* TreeModel::Payload(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) ? impl_->nodes[node].payload : nullptr;
}

// No journal entry: a payload change is not shown to the view.
void TreeModel::SetPayload(TreeNodeId node, void* payload) {
    TREE_LOCK;
    if (impl_->Live(node)) impl_->nodes[node].payload = payload;
}

bool TreeModel::Highlighted(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) && (impl_->nodes[node].flags & kHighlight);
}

void TreeModel::SetHighlight(TreeNodeId node, bool on) {
    TREE_LOCK;
    if (!impl_->Live(node)) return;
    std::uint8_t& f = impl_->nodes[node].flags;
    if (bool(f & kHighlight) == on) return;
    f = on ? static_cast<std::uint8_t>(f | kHighlight) : static_cast<std::uint8_t>(f & ~kHighlight);
    impl_->JournalChanged(node);
}

// Scans all slots; dead slots have flags 0, so only live highlighted nodes are journaled.
void TreeModel::ClearHighlights() {
    TREE_LOCK;
    for (std::size_t i = 1; i < impl_->nodes.size(); ++i) {
        if (impl_->nodes[i].flags & kHighlight) {
            impl_->nodes[i].flags &= static_cast<std::uint8_t>(~kHighlight);
            impl_->JournalChanged(static_cast<TreeNodeId>(i));
        }
    }
}

bool TreeModel::DeletedMark(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) && (impl_->nodes[node].flags & kDeleted);
}

void TreeModel::SetDeletedMark(TreeNodeId node, bool on) {
    TREE_LOCK;
    if (!impl_->Live(node)) return;
    std::uint8_t& f = impl_->nodes[node].flags;
    if (bool(f & kDeleted) == on) return;
    f = on ? static_cast<std::uint8_t>(f | kDeleted) : static_cast<std::uint8_t>(f & ~kDeleted);
    impl_->JournalChanged(node);
}

// kExpandAsked keeps a node from being listed twice until TakeChanges clears it.
void TreeModel::RequestExpand(TreeNodeId node) {
    TREE_LOCK;
    if (!impl_->Live(node)) return;
    std::uint8_t& f = impl_->nodes[node].flags;
    if (f & kExpandAsked) return;
    f |= kExpandAsked;
    impl_->expand.push_back(node);
    impl_->Touch();
}

// A dead node reads as None.
CheckState TreeModel::GetCheck(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->Live(node) ? static_cast<CheckState>(impl_->nodes[node].check) : CheckState::None;
}

// Only this node and its parent's counts change; subtree and ancestors are left as they are.
void TreeModel::SetCheck(TreeNodeId node, CheckState state) {
    TREE_LOCK;
    if (impl_->Live(node)) impl_->SetCheck(node, state);
}

// Only Unchecked switches to checking the subtree; Checked, Partial and None all uncheck it. The
// ancestors are recomputed afterwards, and the node's new state is returned.
CheckState TreeModel::ToggleCheck(TreeNodeId node) {
    TREE_LOCK;
    if (!impl_->Live(node)) return CheckState::None;
    if (static_cast<CheckState>(impl_->nodes[node].check) == CheckState::Unchecked) {
        impl_->SetSubtreeCheck(node, CheckState::Checked);
        impl_->UpdateParents(node, true);
    } else {
        impl_->SetSubtreeCheck(node, CheckState::Unchecked);
        impl_->UpdateParents(node, false);
    }
    return static_cast<CheckState>(impl_->nodes[node].check);
}

void TreeModel::SetSubtreeCheck(TreeNodeId node, CheckState state) {
    TREE_LOCK;
    impl_->SetSubtreeCheck(node, state);
}

// Applies the after-check rule only.
void TreeModel::UpdateParentsAfterCheck(TreeNodeId node) {
    TREE_LOCK;
    impl_->UpdateParents(node, true);
}

// Clamped to INT_MAX for callers that take int.
int TreeModel::CountChildItems(TreeNodeId node) const {
    TREE_LOCK;
    const std::size_t n = impl_->CountOf(node);
    return n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(n);
}

// The listener is called with the model's lock held, on whichever thread makes the first change of
// a batch.
void TreeModel::SetChangeListener(std::function<void()> listener) {
    TREE_LOCK;
    impl_->listener = std::move(listener);
}

// Hands over and empties the journal. Published counts are not changed here; PublishChildren or
// PublishAll move them once the view has shown the rows. Clearing pending makes the next change
// call the listener again.
TreeChanges TreeModel::TakeChanges() {
    TREE_LOCK;
    Impl& m = *impl_;
    TreeChanges out;
    out.reset = m.reset;
    out.layout = m.layout;
    out.allChanged = m.allChanged;
    out.appendedParents.reserve(m.appended.size());
    for (TreeNodeId p : m.appended) {
        // Skips dead parents and parents whose list has been released.
        if (!m.Holder(p) || m.nodes[p].childList == kNoList) continue;
        ChildList& cl = m.lists[m.nodes[p].childList];
        // A parent can appear twice if its list was released and requeued; the first entry clears
        // queued, so the second is skipped.
        if (!cl.queued) continue;
        cl.queued = false;
        // Reported only if rows remain beyond the published ones after later removals.
        if (cl.size > cl.published)
            out.appendedParents.push_back(p);
    }
    // The parents are returned in ascending id order.
    std::sort(out.appendedParents.begin(), out.appendedParents.end());
    out.changed.reserve(m.changed.size());
    for (TreeNodeId id : m.changed) {
        if (!m.Live(id)) continue;
        m.nodes[id].flags &= static_cast<std::uint8_t>(~kJournaled);
        out.changed.push_back(id);
    }
    for (TreeNodeId id : m.expand) {
        if (!m.Live(id)) continue;
        m.nodes[id].flags &= static_cast<std::uint8_t>(~kExpandAsked);
        out.expand.push_back(id);
    }
    m.appended.clear();
    m.changed.clear();
    m.expand.clear();
    m.reset = m.layout = m.allChanged = false;
    m.pending = false;
    return out;
}

std::size_t TreeModel::PublishedChildCount(TreeNodeId parent) const {
    TREE_LOCK;
    if (!impl_->Holder(parent)) return 0;
    const std::uint32_t l = impl_->nodes[parent].childList;
    if (l == kNoList) return 0;
    const ChildList& cl = impl_->lists[l];
    // Bounded by size in case rows were removed after publishing.
    return std::min<std::size_t>(cl.published, cl.size);
}

void TreeModel::PublishChildren(TreeNodeId parent, std::size_t count) {
    TREE_LOCK;
    if (!impl_->Holder(parent)) return;
    const std::uint32_t l = impl_->nodes[parent].childList;
    if (l == kNoList) return;
    ChildList& cl = impl_->lists[l];
    // Clamped to the current size, which also keeps it within 32 bits.
    cl.published = static_cast<std::uint32_t>(std::min<std::size_t>(count, cl.size));
}

void TreeModel::PublishAll() {
    TREE_LOCK;
    for (std::size_t i = 1; i < impl_->lists.size(); ++i) {
        ChildList& cl = impl_->lists[i];
        cl.published = cl.size;
    }
}

bool TreeModel::IsPublished(TreeNodeId node) const {
    TREE_LOCK;
    return impl_->IsPublished(node);
}

std::uint64_t TreeModel::Generation() const {
    TREE_LOCK;
    return impl_->generation;
}

void TreeModel::Reserve(std::size_t nodes, std::size_t textBytes) {
    TREE_LOCK;
    Impl& m = *impl_;
    ReserveLarge(m.nodes, m.nodes.size() + nodes, /*populate=*/true);
    // Each node owns at most one list, so the node count bounds the number of list records.
    ReserveLarge(m.lists, m.lists.size() + nodes);
    ReserveLarge(m.text, m.text.size() + textBytes, /*populate=*/true);
}

namespace {

// A node's record: one cache line (the nodes are aligned to their size).
void PrefetchNode(const TreeNode& n)
{
    // A prefetch is only a hint to the processor and never changes a result.
    __builtin_prefetch(&n);
}

}  // namespace

void TreeModel::Prefetch(TreeNodeId node) const {
    TREE_LOCK;
    // Checked only against the table's bounds, not for liveness; prefetching a dead slot has no
    // effect.
    if (node < impl_->nodes.size())
        PrefetchNode(impl_->nodes[node]);
}

namespace {

// Touches the node's text, its list record and the first two 64-byte lines of its payload.
void PrefetchLinksOf(const TreeModel::Impl& m, TreeNodeId id)
{
    const TreeNode& n = m.nodes[id];
    if (n.textLength != 0 && n.textOffset < m.text.size())
        __builtin_prefetch(m.text.data() + n.textOffset);
    if (n.childList != kNoList && n.childList < m.lists.size())
        __builtin_prefetch(&m.lists[n.childList]);
    if (n.payload) {
        __builtin_prefetch(n.payload);
        __builtin_prefetch(static_cast<const char*>(n.payload) + 64);
    }
}

}  // namespace

// Prefetches one stage per call: the node's links, its child ids, the child records, or the
// children's links, limited to the first kPrefetchChildren children. Returns the payload of a live
// node and null for a dead one.
void* TreeModel::Prefetch(TreeNodeId node, Fetch step) const
{
    TREE_LOCK;
    const Impl& m = *impl_;
    if (!m.Live(node))
        return nullptr;
    const std::span<const TreeNodeId> children =
        step == Fetch::Links ? std::span<const TreeNodeId>{} : m.ChildrenOf(node);
    const std::size_t few = std::min(children.size(), kPrefetchChildren);
    switch (step) {
    case Fetch::Links: PrefetchLinksOf(m, node); break;
    case Fetch::ChildIds:
        if (few != 0)
            __builtin_prefetch(children.data());
        break;
    case Fetch::ChildNodes:
        for (std::size_t i = 0; i < few; ++i)
            if (children[i] < m.nodes.size())
                PrefetchNode(m.nodes[children[i]]);
        break;
    case Fetch::ChildLinks:
        for (std::size_t i = 0; i < few; ++i)
            if (m.Live(children[i]))
                PrefetchLinksOf(m, children[i]);
        break;
    }
    return m.nodes[node].payload;
}

std::size_t TreeModel::MemoryBytes() const {
    TREE_LOCK;
    const Impl& m = *impl_;
    // Adds capacities, not sizes, so reserved but unused room is included.
    std::size_t bytes = sizeof(Impl) + m.nodes.capacity() * sizeof(TreeNode) + m.lists.capacity() * sizeof(ChildList) +
                        m.text.capacity() + m.freeLists.capacity() * sizeof(std::uint32_t) +
                        m.childIds.capacity() * sizeof(TreeNodeId) +
                        (m.appended.capacity() + m.changed.capacity() + m.expand.capacity()) * sizeof(TreeNodeId);
    for (const std::vector<std::uint32_t>& blocks : m.freeBlocks)
        bytes += blocks.capacity() * sizeof(std::uint32_t);
    return bytes;
}

#undef TREE_LOCK

}  // namespace torvane
