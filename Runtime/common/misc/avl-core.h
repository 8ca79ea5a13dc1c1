// The AVL algorithms shared by the tree variants. A variant supplies its node type, which has
// pLeft, pRight and uchHeight, and avlKey(node), the node's key as an unsigned integer, in the
// node type's namespace (the algorithms find it by argument-dependent lookup).
//
// Search and insertion record the links they pass on a fixed path stack, and rebalancing
// walks that path back up. The stacks hold 64 entries: an AVL tree 64 levels deep would need
// more nodes than the address space can hold, so a tree built by these functions never
// reaches the limit; a path that would pass it (a tree damaged from outside) makes the
// operation fail instead of writing past the stack.
#pragma once

#include <rt/err.h>

#include <cstdint>

namespace rt::avl {

inline constexpr unsigned kMaxDepth = 64;

template <typename Node>
unsigned heightOf(const Node *pNode) noexcept
{
    return pNode ? pNode->uchHeight : 0;
}

template <typename Node>
struct Path
{
    Node **apLinks[kMaxDepth];
    unsigned cEntries = 0;

    bool push(Node **ppLink) noexcept
    {
        if (cEntries >= kMaxDepth)
            return false;
        apLinks[cEntries++] = ppLink;
        return true;
    }
};

/** Restores the balance along the recorded path, deepest entry first. */
template <typename Node>
void rebalance(Path<Node> &path) noexcept
{
    while (path.cEntries > 0)
    {
        Node **ppNode = path.apLinks[--path.cEntries];
        Node *pNode = *ppNode;
        Node *pLeft = pNode->pLeft;
        Node *pRight = pNode->pRight;
        unsigned const hl = heightOf(pLeft);
        unsigned const hr = heightOf(pRight);

        if (hr > hl + 1)
        {
            Node *pRightLeft = pRight->pLeft;
            unsigned const c = heightOf(pRightLeft);
            if (heightOf(pRight->pRight) < c)
            {
                pNode->pRight = pRightLeft->pLeft;
                pRight->pLeft = pRightLeft->pRight;
                pRightLeft->pLeft = pNode;
                pRightLeft->pRight = pRight;
                pNode->uchHeight = uint8_t(c);
                pRight->uchHeight = uint8_t(c);
                pRightLeft->uchHeight = uint8_t(hr);
                *ppNode = pRightLeft;
            }
            else
            {
                pNode->pRight = pRightLeft;
                pRight->pLeft = pNode;
                pNode->uchHeight = uint8_t(c + 1);
                pRight->uchHeight = uint8_t(c + 2);
                *ppNode = pRight;
            }
        }
        else if (hl > hr + 1)
        {
            Node *pLeftRight = pLeft->pRight;
            unsigned const c = heightOf(pLeftRight);
            if (heightOf(pLeft->pLeft) < c)
            {
                pNode->pLeft = pLeftRight->pRight;
                pLeft->pRight = pLeftRight->pLeft;
                pLeftRight->pRight = pNode;
                pLeftRight->pLeft = pLeft;
                pNode->uchHeight = uint8_t(c);
                pLeft->uchHeight = uint8_t(c);
                pLeftRight->uchHeight = uint8_t(hl);
                *ppNode = pLeftRight;
            }
            else
            {
                pNode->pLeft = pLeftRight;
                pLeft->pRight = pNode;
                pNode->uchHeight = uint8_t(c + 1);
                pLeft->uchHeight = uint8_t(c + 2);
                *ppNode = pLeft;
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

template <typename Node, typename Key>
Node *get(Node *pNode, Key key) noexcept
{
    while (pNode)
    {
        Key const nodeKey = avlKey(pNode);
        if (key == nodeKey)
            return pNode;
        pNode = key < nodeKey ? pNode->pLeft : pNode->pRight;
    }
    return nullptr;
}

template <typename Node, typename Key>
Node *getBestFit(Node *pNode, Key key, bool fAbove) noexcept
{
    Node *pBest = nullptr;
    while (pNode)
    {
        Key const nodeKey = avlKey(pNode);
        if (key == nodeKey)
            return pNode;
        if (key < nodeKey)
        {
            if (fAbove)
                pBest = pNode;
            pNode = pNode->pLeft;
        }
        else
        {
            if (!fAbove)
                pBest = pNode;
            pNode = pNode->pRight;
        }
    }
    return pBest;
}

/**
 * Inserts pNode as a leaf. Returns null when inserted, the node already holding the key when
 * there is one (the tree is unchanged), or pNode itself when the path was too deep.
 */
template <typename Node>
Node *insert(Node **ppTree, Node *pNode) noexcept
{
    auto const key = avlKey(pNode);
    Path<Node> path;
    Node **ppLink = ppTree;
    while (Node *pCur = *ppLink)
    {
        if (!path.push(ppLink))
            return pNode;
        auto const curKey = avlKey(pCur);
        if (key == curKey)
            return pCur;
        ppLink = key < curKey ? &pCur->pLeft : &pCur->pRight;
    }
    pNode->pLeft = nullptr;
    pNode->pRight = nullptr;
    pNode->uchHeight = 1;
    *ppLink = pNode;
    rebalance(path);
    return nullptr;
}

template <typename Node, typename Key>
Node *remove(Node **ppTree, Key key) noexcept
{
    Path<Node> path;
    Node **ppLink = ppTree;
    Node *pDelete;
    for (;;)
    {
        pDelete = *ppLink;
        if (!pDelete || !path.push(ppLink))
            return nullptr;
        Key const nodeKey = avlKey(pDelete);
        if (key == nodeKey)
            break;
        ppLink = key < nodeKey ? &pDelete->pLeft : &pDelete->pRight;
    }

    if (pDelete->pLeft)
    {
        // The rightmost node of the left subtree takes the removed node's place.
        unsigned const iEntry = path.cEntries;
        Node **ppBiggest = &pDelete->pLeft;
        Node *pBiggest = *ppBiggest;
        while (pBiggest->pRight)
        {
            if (!path.push(ppBiggest))
                return nullptr;
            ppBiggest = &pBiggest->pRight;
            pBiggest = *ppBiggest;
        }
        *ppBiggest = pBiggest->pLeft;
        pBiggest->pLeft = pDelete->pLeft;
        pBiggest->pRight = pDelete->pRight;
        pBiggest->uchHeight = pDelete->uchHeight;
        *ppLink = pBiggest;
        if (iEntry < path.cEntries)
            path.apLinks[iEntry] = &pBiggest->pLeft;
    }
    else
    {
        *ppLink = pDelete->pRight;
        path.cEntries--;
    }
    rebalance(path);
    return pDelete;
}

/**
 * In-order walk with an explicit stack; visit(node) returns non-zero to stop. A node is
 * visited after its first-side subtree and before its second-side subtree.
 */
template <typename Node, typename Visit>
int doWithAll(Node *pRoot, bool fFromLeft, Visit &&visit) noexcept
{
    Node *apNodes[kMaxDepth];
    bool afFirstDone[kMaxDepth];
    unsigned cEntries = 0;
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
            if (Node *pFirst = fFromLeft ? pNode->pLeft : pNode->pRight)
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
        if (Node *pSecond = fFromLeft ? pNode->pRight : pNode->pLeft)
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
template <typename Node, typename HandOver>
int destroy(Node **ppTree, HandOver &&handOver) noexcept
{
    Node **apLinks[kMaxDepth];
    unsigned cEntries = 0;
    if (!*ppTree)
        return 0;
    apLinks[cEntries++] = ppTree;
    while (cEntries > 0)
    {
        Node **ppLink = apLinks[cEntries - 1];
        Node *pNode = *ppLink;
        Node **ppChild = pNode->pLeft ? &pNode->pLeft : pNode->pRight ? &pNode->pRight : nullptr;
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
