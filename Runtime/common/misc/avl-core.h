// The AVL algorithms shared by the tree variants. A variant supplies its node type, which has
// two child links and uchHeight, avlKey(node), the node's key as an unsigned integer, in the
// node type's namespace (the algorithms find it by argument-dependent lookup), and a link
// policy saying how a link is stored:
//   PointerLinks  a link is the child's address, null for none;
//   OffsetLinks   a link is a signed 32-bit distance from the link field itself to the child,
//                 0 for none, so a tree keeps working when the block holding its root and
//                 nodes is copied or mapped elsewhere.
// The tree is addressed by its root link, which is stored the same way.
//
// Search and insertion record the links they pass on a fixed path stack, and rebalancing
// walks that path back up. The stacks hold 64 entries: an AVL tree 64 levels deep would need
// more nodes than the address space can hold, so a tree built by these functions never
// reaches the limit; a path that would pass it (a tree damaged from outside) makes the
// operation fail instead of writing past the stack.
#pragma once

#include <rt/assert.h>
#include <rt/err.h>

#include <cstdint>

namespace rt::avl {

inline constexpr unsigned kMaxDepth = 64;

/** Links stored as child addresses in the members pLeft and pRight. */
template <typename NodeT>
struct PointerLinks
{
    using Node = NodeT;
    using Link = Node *;

    static Node *get(const Link *pLink) noexcept { return *pLink; }
    static void set(Link *pLink, Node *pNode) noexcept { *pLink = pNode; }
    static Link *left(Node *pNode) noexcept { return &pNode->pLeft; }
    static Link *right(Node *pNode) noexcept { return &pNode->pRight; }
    static bool canLink(const Link *, const Node *) noexcept { return true; }
};

/**
 * Links stored as self-relative 32-bit offsets in the members offLeft and offRight. Every
 * node of a tree lies within kReach bytes of the root link, so the distance between any two
 * link fields and nodes of the tree fits in a link, whichever way rebalancing connects them.
 */
template <typename NodeT>
struct OffsetLinks
{
    using Node = NodeT;
    using Link = int32_t;
    static_assert(sizeof(Node) <= 256);
    static constexpr intptr_t kReach = (intptr_t(1) << 30) - 256;

    static Node *get(const Link *pLink) noexcept
    {
        Link const off = *pLink;
        return off ? reinterpret_cast<Node *>(reinterpret_cast<uintptr_t>(pLink) + uintptr_t(intptr_t(off))) : nullptr;
    }
    static void set(Link *pLink, Node *pNode) noexcept
    {
        *pLink = pNode ? Link(intptr_t(reinterpret_cast<uintptr_t>(pNode) - reinterpret_cast<uintptr_t>(pLink))) : 0;
    }
    static Link *left(Node *pNode) noexcept { return &pNode->offLeft; }
    static Link *right(Node *pNode) noexcept { return &pNode->offRight; }

    /** Whether pNode may join the tree rooted at pRoot; reports the refusal when it may not. */
    static bool canLink(const Link *pRoot, const Node *pNode) noexcept
    {
        intptr_t const off = intptr_t(reinterpret_cast<uintptr_t>(pNode) - reinterpret_cast<uintptr_t>(pRoot));
        if (off >= -kReach && off <= kReach)
            return true;
        RTAssertMsg1Weak("offset link out of reach", __LINE__, __FILE__, "rt::avl::OffsetLinks::canLink");
        RTAssertMsg2Weak("node %p lies %lld bytes from the tree root %p; the limit is %lld\n", pNode, (long long)off, pRoot,
                         (long long)kReach);
        return false;
    }
};

template <typename Node>
unsigned heightOf(const Node *pNode) noexcept
{
    return pNode ? pNode->uchHeight : 0;
}

template <typename L>
struct Path
{
    typename L::Link *apLinks[kMaxDepth];
    unsigned cEntries = 0;

    bool push(typename L::Link *ppLink) noexcept
    {
        if (cEntries >= kMaxDepth)
            return false;
        apLinks[cEntries++] = ppLink;
        return true;
    }
};

/** Restores the balance along the recorded path, deepest entry first. */
template <typename L>
void rebalance(Path<L> &path) noexcept
{
    using Node = typename L::Node;
    while (path.cEntries > 0)
    {
        typename L::Link *ppNode = path.apLinks[--path.cEntries];
        Node *pNode = L::get(ppNode);
        Node *pLeft = L::get(L::left(pNode));
        Node *pRight = L::get(L::right(pNode));
        unsigned const hl = heightOf(pLeft);
        unsigned const hr = heightOf(pRight);

        if (hr > hl + 1)
        {
            Node *pRightLeft = L::get(L::left(pRight));
            unsigned const c = heightOf(pRightLeft);
            if (heightOf(L::get(L::right(pRight))) < c)
            {
                L::set(L::right(pNode), L::get(L::left(pRightLeft)));
                L::set(L::left(pRight), L::get(L::right(pRightLeft)));
                L::set(L::left(pRightLeft), pNode);
                L::set(L::right(pRightLeft), pRight);
                pNode->uchHeight = uint8_t(c);
                pRight->uchHeight = uint8_t(c);
                pRightLeft->uchHeight = uint8_t(hr);
                L::set(ppNode, pRightLeft);
            }
            else
            {
                L::set(L::right(pNode), pRightLeft);
                L::set(L::left(pRight), pNode);
                pNode->uchHeight = uint8_t(c + 1);
                pRight->uchHeight = uint8_t(c + 2);
                L::set(ppNode, pRight);
            }
        }
        else if (hl > hr + 1)
        {
            Node *pLeftRight = L::get(L::right(pLeft));
            unsigned const c = heightOf(pLeftRight);
            if (heightOf(L::get(L::left(pLeft))) < c)
            {
                L::set(L::left(pNode), L::get(L::right(pLeftRight)));
                L::set(L::right(pLeft), L::get(L::left(pLeftRight)));
                L::set(L::right(pLeftRight), pNode);
                L::set(L::left(pLeftRight), pLeft);
                pNode->uchHeight = uint8_t(c);
                pLeft->uchHeight = uint8_t(c);
                pLeftRight->uchHeight = uint8_t(hl);
                L::set(ppNode, pLeftRight);
            }
            else
            {
                L::set(L::left(pNode), pLeftRight);
                L::set(L::right(pLeft), pNode);
                pNode->uchHeight = uint8_t(c + 1);
                pLeft->uchHeight = uint8_t(c + 2);
                L::set(ppNode, pLeft);
            }
        }
        else
        {
            unsigned const h = (hl > hr ? hl : hr) + 1;
            if (h == pNode->uchHeight)
                break;
            pNode->uchHeight = uint8_t(h);
        }
    }
}

/**
 * The node for which probe(node) is 0, where a negative result means "further left" and a
 * positive one "further right"; null when there is none.
 */
template <typename L, typename Probe>
typename L::Node *find(const typename L::Link *ppTree, Probe &&probe) noexcept
{
    typename L::Node *pNode = L::get(ppTree);
    while (pNode)
    {
        int const iDir = probe(pNode);
        if (iDir == 0)
            return pNode;
        pNode = L::get(iDir < 0 ? L::left(pNode) : L::right(pNode));
    }
    return nullptr;
}

template <typename L, typename Key>
typename L::Node *get(const typename L::Link *ppTree, Key key) noexcept
{
    return find<L>(ppTree, [key](const typename L::Node *pNode) {
        Key const nodeKey = avlKey(pNode);
        return key == nodeKey ? 0 : key < nodeKey ? -1 : 1;
    });
}

template <typename L, typename Key>
typename L::Node *getBestFit(const typename L::Link *ppTree, Key key, bool fAbove) noexcept
{
    using Node = typename L::Node;
    Node *pBest = nullptr;
    Node *pNode = L::get(ppTree);
    while (pNode)
    {
        Key const nodeKey = avlKey(pNode);
        if (key == nodeKey)
            return pNode;
        if (key < nodeKey)
        {
            if (fAbove)
                pBest = pNode;
            pNode = L::get(L::left(pNode));
        }
        else
        {
            if (!fAbove)
                pBest = pNode;
            pNode = L::get(L::right(pNode));
        }
    }
    return pBest;
}

/** The insertion order of plain keys: a node with the same key collides. */
struct KeyOrder
{
    template <typename Node>
    int operator()(const Node *pNew, const Node *pCur) const noexcept
    {
        auto const key = avlKey(pNew);
        auto const curKey = avlKey(pCur);
        return key == curKey ? 0 : key < curKey ? -1 : 1;
    }
};

/**
 * Inserts pNode as a leaf, going left where order(pNode, node) is negative and right where it
 * is positive. Returns null when inserted, the node it collides with (order 0; the tree is
 * unchanged), or pNode itself when the path was too deep or the tree cannot link it.
 */
template <typename L, typename Order = KeyOrder>
typename L::Node *insert(typename L::Link *ppTree, typename L::Node *pNode, Order order = {}) noexcept
{
    using Node = typename L::Node;
    Path<L> path;
    typename L::Link *ppLink = ppTree;
    while (Node *pCur = L::get(ppLink))
    {
        if (!path.push(ppLink))
            return pNode;
        int const iDir = order(pNode, pCur);
        if (iDir == 0)
            return pCur;
        ppLink = iDir < 0 ? L::left(pCur) : L::right(pCur);
    }
    if (!L::canLink(ppTree, pNode))
        return pNode;
    L::set(L::left(pNode), nullptr);
    L::set(L::right(pNode), nullptr);
    pNode->uchHeight = 1;
    L::set(ppLink, pNode);
    rebalance(path);
    return nullptr;
}

template <typename L, typename Key>
typename L::Node *remove(typename L::Link *ppTree, Key key) noexcept
{
    using Node = typename L::Node;
    Path<L> path;
    typename L::Link *ppLink = ppTree;
    Node *pDelete;
    for (;;)
    {
        pDelete = L::get(ppLink);
        if (!pDelete || !path.push(ppLink))
            return nullptr;
        Key const nodeKey = avlKey(pDelete);
        if (key == nodeKey)
            break;
        ppLink = key < nodeKey ? L::left(pDelete) : L::right(pDelete);
    }

    if (Node *pDeleteLeft = L::get(L::left(pDelete)))
    {
        // The rightmost node of the left subtree takes the removed node's place.
        unsigned const iEntry = path.cEntries;
        typename L::Link *ppBiggest = L::left(pDelete);
        Node *pBiggest = pDeleteLeft;
        while (Node *pBiggestRight = L::get(L::right(pBiggest)))
        {
            if (!path.push(ppBiggest))
                return nullptr;
            ppBiggest = L::right(pBiggest);
            pBiggest = pBiggestRight;
        }
        L::set(ppBiggest, L::get(L::left(pBiggest)));
        L::set(L::left(pBiggest), L::get(L::left(pDelete)));
        L::set(L::right(pBiggest), L::get(L::right(pDelete)));
        pBiggest->uchHeight = pDelete->uchHeight;
        L::set(ppLink, pBiggest);
        if (iEntry < path.cEntries)
            path.apLinks[iEntry] = L::left(pBiggest);
    }
    else
    {
        L::set(ppLink, L::get(L::right(pDelete)));
        path.cEntries--;
    }
    rebalance(path);
    return pDelete;
}

/**
 * In-order walk with an explicit stack; visit(node) returns non-zero to stop. A node is
 * visited after its first-side subtree and before its second-side subtree.
 */
template <typename L, typename Visit>
int doWithAll(const typename L::Link *ppTree, bool fFromLeft, Visit &&visit) noexcept
{
    using Node = typename L::Node;
    Node *apNodes[kMaxDepth];
    bool afFirstDone[kMaxDepth];
    unsigned cEntries = 0;
    Node *pRoot = L::get(ppTree);
    if (!pRoot)
        return 0;
    apNodes[cEntries] = pRoot;
    afFirstDone[cEntries++] = false;
    while (cEntries > 0)
    {
        Node *pNode = apNodes[cEntries - 1];
        if (!afFirstDone[cEntries - 1])
        {
            afFirstDone[cEntries - 1] = true;
            if (Node *pFirst = L::get(fFromLeft ? L::left(pNode) : L::right(pNode)))
            {
                if (cEntries >= kMaxDepth)
                    return VERR_INTERNAL_ERROR;
                apNodes[cEntries] = pFirst;
                afFirstDone[cEntries++] = false;
                continue;
            }
        }
        cEntries--;
        if (int const rc = visit(pNode))
            return rc;
        if (Node *pSecond = L::get(fFromLeft ? L::right(pNode) : L::left(pNode)))
        {
            apNodes[cEntries] = pSecond;
            afFirstDone[cEntries++] = false;
        }
    }
    return 0;
}

/**
 * Takes the tree apart in post-order: each node is unlinked (a leaf by then) and handed to
 * handOver(link, node), which unlinks it and returns non-zero to stop.
 */
template <typename L, typename HandOver>
int destroy(typename L::Link *ppTree, HandOver &&handOver) noexcept
{
    using Node = typename L::Node;
    typename L::Link *apLinks[kMaxDepth];
    unsigned cEntries = 0;
    if (!L::get(ppTree))
        return 0;
    apLinks[cEntries++] = ppTree;
    while (cEntries > 0)
    {
        typename L::Link *ppLink = apLinks[cEntries - 1];
        Node *pNode = L::get(ppLink);
        typename L::Link *ppChild = L::get(L::left(pNode))    ? L::left(pNode)
                                    : L::get(L::right(pNode)) ? L::right(pNode)
                                                              : nullptr;
        if (ppChild)
        {
            if (cEntries >= kMaxDepth)
                return VERR_INTERNAL_ERROR;
            apLinks[cEntries++] = ppChild;
            continue;
        }
        cEntries--;
        if (int const rc = handOver(ppLink, pNode))
            return rc;
    }
    return 0;
}

} // namespace rt::avl
