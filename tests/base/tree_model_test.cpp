/*
 * Checks TreeModel, an arena of nodes addressed by TreeNodeId, each holding text, a payload, an
 * image, a highlight and a check box. The tests build trees with InsertChild, walk them by parent,
 * row, sibling and pre-order, and verify how ToggleCheck spreads a click down the subtree and up
 * through the ancestors. A journal gathers changes into TreeChanges batches, which a view takes
 * with TakeChanges and acknowledges with PublishChildren, and the listener fires once per batch.
 * Lock lets a worker that inserts run beside a reader that publishes, and a randomized test keeps
 * a plain map of child lists in step with the model.
 */
#include "base/sort_rules.h"
#include "base/tree_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace torvane {
namespace {

using CS = CheckState;

// Builds an insert request with the given text and check state, Unchecked unless stated.
TreeNodeInit Boxed(std::string_view text, CS s = CS::Unchecked) {
    TreeNodeInit init;
    init.text = text;
    init.check = s;
    return init;
}

// Root
//  ├─ A
//  │   ├─ A1
//  │   └─ A2
//  │       └─ A2x
//  └─ B
struct SmallTree {
    TreeModel m;
    // Ids are kept in the order States() reports, so the tables can index nodes 0 to 5.
    TreeNodeId root, a, a1, a2, a2x, b;
    SmallTree() {
        // A parent of kNoTreeNode makes a top-level node.
        root = m.InsertChild(kNoTreeNode, Boxed("Root"));
        a = m.InsertChild(root, Boxed("A"));
        a1 = m.InsertChild(a, Boxed("A1"));
        a2 = m.InsertChild(a, Boxed("A2"));
        a2x = m.InsertChild(a2, Boxed("A2x"));
        b = m.InsertChild(root, Boxed("B"));
    }
    // Check states in the fixed order root, a, a1, a2, a2x, b.
    std::vector<CS> States() const {
        return {m.GetCheck(root), m.GetCheck(a), m.GetCheck(a1), m.GetCheck(a2), m.GetCheck(a2x), m.GetCheck(b)};
    }
};

TEST(TreeModel, StructureAndNavigation) {
    SmallTree t;
    EXPECT_EQ(t.m.NodeCount(), 6u);
    // RootItem is the first top-level node, and its Parent is kNoTreeNode.
    EXPECT_EQ(t.m.RootItem(), t.root);
    EXPECT_EQ(t.m.Parent(t.root), kNoTreeNode);
    EXPECT_EQ(t.m.Parent(t.a2x), t.a2);
    EXPECT_EQ(t.m.Children(t.a), (std::vector<TreeNodeId>{t.a1, t.a2}));
    // Row is the index among siblings, so B, the second child of Root, is at 1.
    EXPECT_EQ(t.m.Row(t.b), 1u);
    EXPECT_EQ(t.m.NextSibling(t.a), t.b);
    EXPECT_EQ(t.m.PrevSibling(t.b), t.a);
    EXPECT_EQ(t.m.PrevSibling(t.a), kNoTreeNode);
    // Depth counts steps down from the top-level node: Root 0, A 1, A2 2, A2x 3.
    EXPECT_EQ(t.m.Depth(t.a2x), 3u);
    EXPECT_EQ(t.m.CountChildItems(t.a1), 0);
    // Only direct children count, so Root has 2 although 5 nodes lie below it.
    EXPECT_EQ(t.m.CountChildItems(t.root), 2);
    EXPECT_EQ(t.m.FindChild(t.a, "A2"), t.a2);
    EXPECT_EQ(t.m.FindChild(t.a, "a2"), kNoTreeNode);  // exact, case-sensitive

    std::vector<std::string> order;
    // Starting from kNoTreeNode walks every top-level tree; each callback here returns true, and
    // all six nodes are visited.
    t.m.ForEachPreOrder(kNoTreeNode, [&](TreeNodeId id) {
        order.push_back(t.m.Text(id));
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"Root", "A", "A1", "A2", "A2x", "B"}));
    // A walk limited to a subtree does not leave it.
    order.clear();
    // With A as the bound, NextPreOrder starts at A's first child and returns kNoTreeNode after
    // A2x instead of moving on to B.
    for (TreeNodeId id = t.m.NextPreOrder(t.a, t.a); id != kNoTreeNode; id = t.m.NextPreOrder(id, t.a))
        order.push_back(t.m.Text(id));
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "A2x"}));
}

TEST(TreeModel, TextPayloadImageHighlight) {
    TreeModel m;
    int record = 42;
    TreeNodeInit init;
    init.text = "DIR_12";
    init.payload = &record;
    init.image = 1;
    const TreeNodeId n = m.InsertChild(kNoTreeNode, init);
    EXPECT_EQ(m.PayloadAs<int>(n), &record);
    // FindByPayload looks a node up by the pointer it was given.
    EXPECT_EQ(m.FindByPayload(&record), n);
    EXPECT_EQ(m.Image(n), 1);
    m.SetText(n, "Photos");  // shorter: in place
    EXPECT_EQ(m.Text(n), "Photos");
    m.SetText(n, "A much longer folder name than before");
    EXPECT_EQ(m.Text(n), "A much longer folder name than before");
    EXPECT_FALSE(m.Highlighted(n));
    m.SetHighlight(n);
    m.SetHighlight(n);  // a second call changes nothing
    EXPECT_TRUE(m.Highlighted(n));
    // ClearHighlights clears every highlight at once.
    m.ClearHighlights();
    EXPECT_FALSE(m.Highlighted(n));
}

// The click on a box, from every starting state, and what it does to the
// subtree and the ancestors.
TEST(TreeModel, CheckPropagationTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, CS>> setup;  // node index (order of States()), state
        int click;
        std::vector<CS> expect;  // root, a, a1, a2, a2x, b
    };
    // N is CheckState::None, a node without a box.
    const CS U = CS::Unchecked, C = CS::Checked, P = CS::Partial, N = CS::None;
    // The rows show the rules: a click checks an unchecked item and its subtree, while a checked,
    // partial or box-less item becomes unchecked along with its subtree. Each ancestor then
    // becomes checked when all its boxed children are checked, unchecked when all are unchecked,
    // and partial otherwise; after an uncheck, a box-less sibling leaves the parent partial.
    const std::vector<Case> cases = {
        {"check a leaf: parent partial, ancestors partial", {}, 2, {P, P, C, U, U, U}},
        {"check an inner item: subtree checked", {}, 3, {P, P, U, C, C, U}},
        {"check the last unchecked child: parent checked",
         {{2, C}, {0, P}, {1, P}}, 3, {P, C, C, C, C, U}},
        {"check the top: everything checked", {}, 0, {C, C, C, C, C, C}},
        {"uncheck in a checked subtree: ancestors partial",
         {{0, C}, {1, C}, {2, C}, {3, C}, {4, C}, {5, C}}, 4, {P, P, C, U, U, C}},
        {"uncheck the last checked item: ancestors unchecked",
         {{0, P}, {1, P}, {2, C}}, 2, {U, U, U, U, U, U}},
        {"a click on a partial item unchecks it and its subtree",
         {{0, P}, {1, P}, {2, C}, {3, U}}, 1, {U, U, U, U, U, U}},
        {"a click on a partial item with checked siblings",
         {{0, P}, {1, P}, {2, C}, {5, C}}, 1, {P, U, U, U, U, C}},
        {"a box-less sibling does not block checked after a check",
         {{5, N}, {2, C}}, 3, {C, C, C, C, C, N}},
        {"a box-less sibling makes the parent partial after an uncheck",
         {{5, N}, {1, C}, {2, C}, {3, C}, {4, C}, {0, C}}, 1, {P, U, U, U, U, N}},
        {"a click on a box-less item unchecks it", {{2, N}}, 2, {U, U, U, U, U, U}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallTree t;
        const TreeNodeId ids[] = {t.root, t.a, t.a1, t.a2, t.a2x, t.b};
        for (auto [i, s] : c.setup) t.m.SetCheck(ids[i], s);
        // ToggleCheck is the click, and the whole tree is compared afterwards.
        t.m.ToggleCheck(ids[c.click]);
        EXPECT_EQ(t.States(), c.expect);
    }
}

TEST(TreeModel, ToggleTwiceRestoresUnchecked) {
    SmallTree t;
    // ToggleCheck returns the clicked node's new state.
    EXPECT_EQ(t.m.ToggleCheck(t.a2), CS::Checked);
    EXPECT_EQ(t.m.ToggleCheck(t.a2), CS::Unchecked);
    // The ancestors that the first click made partial go back to unchecked as well.
    for (CS s : t.States()) EXPECT_EQ(s, CS::Unchecked);
}

TEST(TreeModel, DeepChainDoesNotOverflowTheStack) {
    TreeModel m;
    // A chain this deep would overflow the stack if ToggleCheck, ForEachPreOrder, Depth or Remove
    // recursed once per level.
    constexpr int kDepth = 200000;
    std::vector<TreeNodeId> chain;
    chain.reserve(kDepth);
    TreeNodeId parent = kNoTreeNode;
    for (int i = 0; i < kDepth; ++i) {
        parent = m.InsertChild(parent, Boxed("d"));
        chain.push_back(parent);
    }
    // Check the deepest item: every ancestor becomes checked (each has one child).
    m.ToggleCheck(chain.back());
    EXPECT_EQ(m.GetCheck(chain.front()), CS::Checked);
    EXPECT_EQ(m.GetCheck(chain[kDepth / 2]), CS::Checked);
    // Uncheck the top: the whole chain follows.
    m.ToggleCheck(chain.front());
    EXPECT_EQ(m.GetCheck(chain.back()), CS::Unchecked);
    // The top of the chain is at depth 0, so the last of 200000 levels is at 199999.
    EXPECT_EQ(m.Depth(chain.back()), static_cast<std::size_t>(kDepth - 1));
    std::size_t visited = 0;
    m.ForEachPreOrder(kNoTreeNode, [&](TreeNodeId) { return ++visited, true; });
    EXPECT_EQ(visited, static_cast<std::size_t>(kDepth));
    // Removing the second node takes the 199999 nodes from there down with it.
    m.Remove(chain[1]);
    EXPECT_EQ(m.NodeCount(), 1u);
}

TEST(TreeModel, WideTreeCheckAndUncheck) {
    TreeModel m;
    const TreeNodeId root = m.InsertChild(kNoTreeNode, Boxed("Root"));
    std::vector<TreeNodeId> kids;
    // 50000 siblings under one parent.
    for (int i = 0; i < 50000; ++i) kids.push_back(m.InsertChild(root, Boxed("f" + std::to_string(i))));
    for (TreeNodeId k : kids) m.ToggleCheck(k);
    EXPECT_EQ(m.GetCheck(root), CS::Checked);
    // One unchecked child among 49999 checked ones makes the parent partial.
    m.ToggleCheck(kids[25000]);
    EXPECT_EQ(m.GetCheck(root), CS::Partial);
}

TEST(TreeModel, RemoveAndClearInvalidateIds) {
    SmallTree t;
    // Remove takes the whole subtree, so A1, A2 and A2x go with A.
    t.m.Remove(t.a);
    EXPECT_FALSE(t.m.IsValid(t.a));
    EXPECT_FALSE(t.m.IsValid(t.a2x));
    // A dead id reads as empty text.
    EXPECT_EQ(t.m.Text(t.a2x), "");
    EXPECT_EQ(t.m.Children(t.root), std::vector<TreeNodeId>{t.b});
    // B moves up to row 0 once A is gone.
    EXPECT_EQ(t.m.Row(t.b), 0u);
    EXPECT_EQ(t.m.NodeCount(), 2u);
    t.m.ToggleCheck(t.a2x);  // dead id: no effect, no crash
    // SetText on a dead id is ignored too.
    t.m.SetText(t.a1, "x");
    // Inserting under a dead parent fails with kNoTreeNode.
    EXPECT_EQ(t.m.InsertChild(t.a, "orphan"), kNoTreeNode);
    // New ids are fresh, never reused before Clear().
    const TreeNodeId c = t.m.InsertChild(t.root, "C");
    EXPECT_GT(c, t.b);
    // Clear empties the model, and earlier ids stop being valid.
    t.m.Clear();
    EXPECT_EQ(t.m.NodeCount(), 0u);
    EXPECT_FALSE(t.m.IsValid(t.root));
    EXPECT_EQ(t.m.RootItem(), kNoTreeNode);
}

// Fetching a node ahead is a hint: any step on any id, live, removed, the
// invisible root or past the arena, changes nothing and reads nothing
// outside the model.
TEST(TreeModel, FetchingAheadChangesNothingWhateverTheId)
{
    SmallTree t;
    for (int i = 0; i < 40; ++i)
        t.m.InsertChild(t.b, "wide " + std::to_string(i));
    const TreeNodeId removed = t.a1;
    t.m.Remove(removed);
    const std::size_t nodes = t.m.NodeCount();
    t.m.TakeChanges();  // the journal of the building, handed over
    // The ids cover no node, a live top node, an inner node, a leaf, a removed node and one far
    // past any slot.
    for (TreeNodeId id : {kNoTreeNode, t.root, t.a, t.b, t.a2x, removed, TreeNodeId{100000}}) {
        t.m.Prefetch(id);
        for (TreeModel::Fetch step : {TreeModel::Fetch::Links, TreeModel::Fetch::ChildIds, TreeModel::Fetch::ChildNodes,
                                      TreeModel::Fetch::ChildLinks})
            t.m.Prefetch(id, step);
    }
    // Node count, journal and child count are unchanged, so Prefetch only reads.
    EXPECT_EQ(t.m.NodeCount(), nodes);
    EXPECT_TRUE(t.m.TakeChanges().empty());
    EXPECT_EQ(t.m.ChildCount(t.b), 40u);
}

TEST(TreeModel, SortedInsertAndSortChildren) {
    TreeModel m;
    const TreeNodeId top = m.InsertChild(kNoTreeNode, "Physical Drives");
    for (const char* s : {"Removable Media", "Fixed hard disk media", "External hard disk media", "fixed 2"})
        m.InsertChild(top, s, TreeInsert::Sorted);
    std::vector<std::string> texts;
    for (TreeNodeId c : m.Children(top)) texts.push_back(m.Text(c));
    EXPECT_EQ(texts, (std::vector<std::string>{"External hard disk media", "fixed 2", "Fixed hard disk media",
                                               "Removable Media"}));
    TreeModel n;
    for (const char* s : {"b", "A", "D", "a"}) n.InsertChild(kNoTreeNode, s);
    // kNoTreeNode as the parent sorts the top-level list.
    n.SortChildren(kNoTreeNode);
    texts.clear();
    for (TreeNodeId c : n.Children(kNoTreeNode)) texts.push_back(n.Text(c));
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "a", "b", "D"}));  // stable for equal keys
    // Sorting renumbers rows to match the new positions.
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(n.Row(n.Child(kNoTreeNode, r)), r);
}

// SortChildren with another order of texts (the drive tree's disks, numbers by value).
TEST(TreeModel, SortChildrenByAnotherOrder)
{
    TreeModel m;
    const TreeNodeId top = m.InsertChild(kNoTreeNode, "Physical Drives");
    for (const char* s : {"Removable Media (Disk10 - 1.00 GB)", "Removable Media (Disk2 - 1.00 GB)",
                          "Removable Media (Disk1 - 1.00 GB)", "Removable Media (Disk0 - 1.00 GB)"})
        m.InsertChild(top, s);
    // CompareNaturalText compares digit runs by value, so Disk2 comes before Disk10.
    m.SortChildren(top, &CompareNaturalText);
    std::vector<std::string> texts;
    for (TreeNodeId c : m.Children(top))
        texts.push_back(m.Text(c));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Removable Media (Disk0 - 1.00 GB)", "Removable Media (Disk1 - 1.00 GB)",
                                        "Removable Media (Disk2 - 1.00 GB)", "Removable Media (Disk10 - 1.00 GB)"}));
    for (std::size_t r = 0; r < 4; ++r)
        EXPECT_EQ(m.Row(m.Child(top, r)), r);
    // The tree's own order puts Disk10 between Disk1 and Disk2.
    m.SortChildren(top);
    EXPECT_EQ(m.Text(m.Child(top, 2)), "Removable Media (Disk10 - 1.00 GB)");
}

// Lists of children that grow, shrink and vanish side by side, in runs on
// one parent and interleaved, inserted at either end or in text order,
// removed one by one or all at once, sorted, and checked: after every step
// each parent's children, their rows and the parent's check box are what a
// plain list of ids per parent gives.
TEST(TreeModel, ChildListsOfAnySizeKeepTheirOrderAndCounts)
{
    TreeModel m;
    std::map<TreeNodeId, std::vector<TreeNodeId>> kids;  // the plain model, by parent
    std::vector<TreeNodeId> parents;
    for (int i = 0; i < 8; ++i) {
        const TreeNodeId p = m.InsertChild(kNoTreeNode, Boxed("top" + std::to_string(i)));
        kids[kNoTreeNode].push_back(p);
        // An empty entry for each new node lets expectSame and erase treat every node as a
        // possible parent.
        kids[p];
        parents.push_back(p);
    }
    // A fixed seed makes a failing step repeat on every run.
    std::mt19937 rng(7);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Compares one parent's children, count, rows, Child lookups and parents with the reference
    // list, as well as the empty slot one past the end.
    auto expectSame = [&](TreeNodeId p) {
        ASSERT_EQ(m.Children(p), kids[p]) << "parent " << p;
        ASSERT_EQ(m.ChildCount(p), kids[p].size());
        for (std::size_t r = 0; r < kids[p].size(); ++r) {
            ASSERT_EQ(m.Row(kids[p][r]), r);
            ASSERT_EQ(m.Child(p, r), kids[p][r]);
            ASSERT_EQ(m.Parent(kids[p][r]), p);
        }
        ASSERT_EQ(m.Child(p, kids[p].size()), kNoTreeNode);
    };
    std::size_t largest = 0;
    // New children go only under the eight top nodes, so every removed child is a leaf, and
    // erasing its own entry keeps the reference complete.
    TreeNodeId p = parents[0];
    for (int step = 0; step < 4000; ++step) {
        // Mostly runs of steps on one parent, as a scan fills a folder.
        if (pick(10) == 0)
            p = parents[pick(parents.size())];
        std::vector<TreeNodeId>& list = kids[p];
        // Values 0-54 insert, 55-79 remove one child, 80-82 remove all, 83-87 sort and 88-99 click
        // a box; an empty list always inserts.
        const std::size_t what = pick(100);
        if (what < 55 || list.empty()) {
            const std::string text = std::string(1, static_cast<char>("aBcD"[pick(4)])) + std::to_string(pick(50));
            // The cast takes TreeInsert values 0 to 2; for any value other than First and Sorted,
            // the reference appends at the end.
            const auto where = static_cast<TreeInsert>(pick(3));
            const TreeNodeId id = m.InsertChild(p, Boxed(text, pick(2) ? CS::Checked : CS::Unchecked), where);
            std::size_t pos = list.size();
            if (where == TreeInsert::First) {
                pos = 0;
            } else if (where == TreeInsert::Sorted) {
                // Binary search as the tree does (the list need not be in order).
                const auto at =
                    std::upper_bound(list.begin(), list.end(), text, [&](const std::string& t, TreeNodeId o) {
                        return CompareTreeText(t, m.Text(o)) < 0;
                    });
                // upper_bound places the new text after any equal texts, matching the tree's
                // binary search even on an unsorted list.
                pos = static_cast<std::size_t>(at - list.begin());
            }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), id);
            kids[id];
        } else if (what < 80) {
            const std::size_t row = pick(list.size());
            m.Remove(list[row]);
            // Only the removed child's own entry is erased, since it never has children.
            kids.erase(list[row]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(row));
        } else if (what < 83) {
            m.RemoveChildren(p);
            for (TreeNodeId c : list)
                kids.erase(c);
            list.clear();
        } else if (what < 88) {
            // Both sides use a stable sort by CompareTreeText, so equal texts keep their order.
            m.SortChildren(p);
            std::stable_sort(list.begin(), list.end(),
                             [&](TreeNodeId a, TreeNodeId b) { return CompareTreeText(m.Text(a), m.Text(b)) < 0; });
        } else {
            // A click on a child's box: the parent then follows its children.
            const TreeNodeId c = list[pick(list.size())];
            // The parent's expected state is derived from its children after the click.
            const CS after = m.ToggleCheck(c);
            bool anyOpen = false, allUnchecked = true;
            for (TreeNodeId k : list) {
                anyOpen = anyOpen || m.GetCheck(k) == CS::Unchecked || m.GetCheck(k) == CS::Partial;
                allUnchecked = allUnchecked && m.GetCheck(k) == CS::Unchecked;
            }
            if (after == CS::Checked)
                EXPECT_EQ(m.GetCheck(p), anyOpen ? CS::Partial : CS::Checked) << "step " << step;
            else
                EXPECT_EQ(m.GetCheck(p), allUnchecked ? CS::Unchecked : CS::Partial) << "step " << step;
        }
        largest = std::max(largest, list.size());
        expectSame(p);
        // An ASSERT inside the lambda leaves only the lambda, so the loop stops here after a fatal
        // failure.
        if (HasFatalFailure())
            return;
    }
    for (TreeNodeId p : parents)
        expectSame(p);
    // The top-level list holds the eight parents throughout.
    expectSame(kNoTreeNode);
    EXPECT_GT(largest, 40u);  // lists far past a few children were made and given back
    std::size_t nodes = 0;
    for (const auto& [parent, list] : kids)
        nodes += list.size();
    // Together the reference lists name every node once, the eight tops included, so their total
    // is the node count.
    EXPECT_EQ(m.NodeCount(), nodes);
}

TEST(TreeModel, JournalBatchesChangesForTheView) {
    TreeModel m;
    int notices = 0;
    m.SetChangeListener([&] { ++notices; });
    const TreeNodeId root = m.InsertChild(kNoTreeNode, Boxed("Root"));
    const TreeNodeId a = m.InsertChild(root, Boxed("A"));
    m.InsertChild(a, Boxed("A1"));
    // Three inserts before any TakeChanges produce a single notice.
    EXPECT_EQ(notices, 1);  // one notice per batch
    TreeChanges ch = m.TakeChanges();
    // Lists each parent that gained children, ancestors before descendants, with kNoTreeNode
    // standing for the top level.
    EXPECT_EQ(ch.appendedParents, (std::vector<TreeNodeId>{kNoTreeNode, root, a}));  // ancestors first
    EXPECT_FALSE(ch.reset);
    EXPECT_FALSE(ch.layout);
    // A node counts as published only once its parent's children are published up to it.
    EXPECT_FALSE(m.IsPublished(a));
    // Publishing the full child count acknowledges everything appended so far.
    for (TreeNodeId p : ch.appendedParents) m.PublishChildren(p, m.ChildCount(p));
    EXPECT_TRUE(m.IsPublished(a));

    m.ToggleCheck(a);
    EXPECT_EQ(notices, 2);
    ch = m.TakeChanges();
    EXPECT_TRUE(ch.appendedParents.empty());
    // Checking A marks A, its child A1 and the ancestor Root as changed.
    EXPECT_EQ(ch.changed.size(), 3u);  // A1, A and Root

    m.SortChildren(kNoTreeNode);  // one child: nothing moves
    EXPECT_TRUE(m.TakeChanges().empty());
    // A sorted insert that lands before an already published row needs a layout change, not an
    // append.
    m.InsertChild(kNoTreeNode, "0 first", TreeInsert::Sorted);  // before a shown row
    ch = m.TakeChanges();
    EXPECT_TRUE(ch.layout);
    m.Clear();
    ch = m.TakeChanges();
    // Clear is reported as a reset.
    EXPECT_TRUE(ch.reset);
}

TEST(TreeModel, WorkerFillsWhileReaderWalks) {
    TreeModel m;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The worker builds one root, then over 20000 iterations adds a folder every 100th step
        // and a file on every step.
        const TreeNodeId root = m.InsertChild(kNoTreeNode, Boxed("Root"));
        TreeNodeId folder = root;
        for (int i = 0; i < 20000; ++i) {
            // The lock is taken per iteration so the reader can get in between, and it covers
            // FindChild and InsertChild as one step.
            auto lock = m.Lock();  // find-then-insert as one step
            if (i % 100 == 0) folder = m.InsertChild(root, Boxed("dir" + std::to_string(i)));
            // No child is ever named x, so every iteration inserts a file.
            if (m.FindChild(folder, "x") == kNoTreeNode) m.InsertChild(folder, Boxed("f"));
        }
        done = true;
    });
    // The reader publishes as a view adapter would and checks that what it
    // published stays consistent while the worker goes on.
    while (!done) {
        // Taking changes and publishing happen under the same lock as the worker's inserts.
        auto lock = m.Lock();
        TreeChanges ch = m.TakeChanges();
        for (TreeNodeId p : ch.appendedParents) {
            // Parents arrive ancestors first, so each one below the top level was published in an
            // earlier batch or earlier in this one.
            ASSERT_TRUE(p == kNoTreeNode || m.IsPublished(p));
            m.PublishChildren(p, m.ChildCount(p));
        }
        const std::size_t top = m.PublishedChildCount(kNoTreeNode);
        if (top > 0) {
            const TreeNodeId root = m.Child(kNoTreeNode, 0);
            // Every child the view was told about must itself be published.
            const std::size_t dirs = m.PublishedChildCount(root);
            for (std::size_t r = 0; r < dirs; ++r) ASSERT_TRUE(m.IsPublished(m.Child(root, r)));
        }
        // Unlocking and yielding let the worker go on.
        lock.unlock();
        std::this_thread::yield();
    }
    worker.join();
    // 1 root, 20000 / 100 = 200 folders and 20000 files.
    EXPECT_EQ(m.NodeCount(), 1u + 200u + 20000u);
    std::size_t seen = 0;
    m.ForEachPreOrder(kNoTreeNode, [&](TreeNodeId) { return ++seen, true; });
    // The pre-order walk reaches every node.
    EXPECT_EQ(seen, m.NodeCount());
}

}  // namespace
}  // namespace torvane
