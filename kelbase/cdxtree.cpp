/*
 * Keeps a tag's B-tree ordered through single-key inserts and removals, working on page copies
 * held in memory until Flush writes them. CdxPageSet caches each page by offset and records which
 * ones changed. It hands out pages from the free list or the end of the file and queues new tag
 * roots. CdxTree descends from the tag root to a leaf, keeping the interior nodes it passed as a
 * path, and edits the leaf. Settle then walks that path upward, splitting, unlinking, merging and
 * correcting parent keys. Flush must follow the tree calls, or none of their changes reach the
 * file.
 */
#include "kelbase/cdxtree.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelbase/errors.h"

namespace {

// Bound on tree height in Descend; a longer path is reported as a loop instead of being followed.
constexpr int kMaxDepth = 32;

// Loops until every byte is written, retrying on EINTR and continuing after short writes. A write
// that returns 0 sets no errno, so it is reported as ENOSPC.
void WriteBytes(const CdxFile& file, const unsigned char* data, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(file.Descriptor(), data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TableError(file.Name() + " cannot be written: " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
}

// Little-endian store, the byte order the constructor and Allocate use to read the free-list
// words; 0x00000200 becomes the bytes 00 02 00 00.
void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Index of the first entry not less than `entry` under CompareEntries; `entries` must already be
// sorted that way. Returns entries.size() when every entry is smaller.
std::size_t LowerBound(const std::vector<CdxEntry>& entries, const CdxEntry& entry)
{
    return static_cast<std::size_t>(
        std::lower_bound(entries.begin(), entries.end(), entry,
                         [](const CdxEntry& a, const CdxEntry& b) { return CompareEntries(a, b) < 0; }) -
        entries.begin());
}

}  // namespace

// ---------------------------------------------------------------- pages

CdxPageSet::CdxPageSet(const CdxFile& file) : file_(file)
{
    unsigned char head[8];
    // Bytes 4-7 of the first header hold the free-list head, little-endian, the same word Flush
    // writes back at offset 4.
    file_.ReadPage(0, head, sizeof head);
    freeHead_ = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<std::uint32_t>(head[7]) << 24);
    // end_ is the file size rounded up to a whole page, so pages added at the end stay page
    // aligned; a file of 2.5 pages gives an end_ of 3 pages.
    end_ = (file_.Size() + kCdxPageSize - 1) / kCdxPageSize * kCdxPageSize;
}

std::vector<unsigned char>& CdxPageSet::Page(std::uint32_t offset)
{
    // Each page is read from the file once per CdxPageSet; later reads return the cached copy, so
    // they see what Store and Release changed. The returned reference stays valid as pages_ grows,
    // because std::map never moves its elements.
    auto it = pages_.find(offset);
    if (it != pages_.end()) return it->second;
    std::vector<unsigned char> page(kCdxPageSize);
    file_.ReadPage(offset, page.data());
    return pages_.emplace(offset, std::move(page)).first->second;
}

CdxNode CdxPageSet::Read(std::uint32_t offset, int keyLength, unsigned char pad)
{
    // An offset inside the header or off a page boundary cannot hold a node. Checking here keeps a
    // damaged child pointer from decoding header bytes as a node.
    if (offset < kCdxHeaderSize || offset % kCdxPageSize != 0) file_.Fault("a node offset points into a header");
    return DecodeNode(Page(offset).data(), offset, keyLength, pad, file_.Name());
}

bool CdxPageSet::Store(const CdxNode& node, int keyLength, unsigned char pad)
{
    unsigned char page[kCdxPageSize];
    // EncodeNode fails when the keys do not fit one page. The cached page is then left as it was,
    // and Settle relies on that to decide on a split or to drop a merge.
    if (!EncodeNode(node, keyLength, pad, page)) return false;
    std::vector<unsigned char>& stored = Page(node.offset);
    std::memcpy(stored.data(), page, kCdxPageSize);
    dirty_.insert(node.offset);
    return true;
}

void CdxPageSet::CheckFreeOffset(std::uint32_t offset) const
{
    // A free-list offset must be page aligned, past the header and below end_; end_ includes pages
    // Allocate appended during this update.
    if (offset < kCdxHeaderSize || offset % kCdxPageSize != 0 || offset >= end_) {
        file_.Fault("its free list points outside the file");
    }
}

std::uint32_t CdxPageSet::Allocate()
{
    std::uint32_t offset;
    // Both 0 and kCdxNone end the free list.
    if (freeHead_ != 0 && freeHead_ != kCdxNone) {
        offset = freeHead_;
        CheckFreeOffset(offset);
        // A page this update already took is not free: the list loops.
        if (allocated_.count(offset) != 0) file_.Fault("its free list loops");
        const std::vector<unsigned char>& page = Page(offset);
        // A free page keeps the next free offset in its first four bytes, as Release writes it.
        const std::uint32_t next = page[0] | (page[1] << 8) | (page[2] << 16) | (static_cast<std::uint32_t>(page[3]) << 24);
        if (next != 0 && next != kCdxNone) CheckFreeOffset(next);
        // Catches a page that names itself as next; longer loops reach the allocated_ check on a
        // later call.
        if (next == offset) file_.Fault("its free list loops");
        freeHead_ = next;
        freeChanged_ = true;
    } else {
        // Offsets are 32-bit and kCdxNone means no page, so the file may not grow to reach it.
        if (end_ + kCdxPageSize > kCdxNone) file_.Fault("the index would grow beyond 4 GiB");
        offset = static_cast<std::uint32_t>(end_);
        end_ += kCdxPageSize;
        // A new page exists only zeroed in the cache; dirty_ makes Flush write it.
        pages_[offset].assign(kCdxPageSize, 0);
    }
    dirty_.insert(offset);
    allocated_.insert(offset);
    return offset;
}

void CdxPageSet::Release(std::uint32_t offset)
{
    // Leaving allocated_ lets a later Allocate in the same update take this page again without
    // reporting a loop.
    allocated_.erase(offset);
    std::vector<unsigned char>& page = Page(offset);
    std::fill(page.begin(), page.end(), 0);
    // The page becomes the new head and links to the old one. A head of kCdxNone is written as 0,
    // so after a release the list always ends in 0.
    Put32(page.data(), freeHead_ == kCdxNone ? 0 : freeHead_);
    freeHead_ = offset;
    freeChanged_ = true;
    dirty_.insert(offset);
}

// Only queued: Flush writes the root word at the tag header offset. A second call for the same
// header replaces the first.
void CdxPageSet::SetRoot(std::uint32_t headerOffset, std::uint32_t root) { roots_[headerOffset] = root; }

void CdxPageSet::Flush()
{
    if (!Changed()) return;
    // Node pages are written first, then the root words and free-list head that point into them.
    for (std::uint32_t offset : dirty_) WriteBytes(file_, pages_[offset].data(), kCdxPageSize, offset);
    unsigned char value[4];
    for (const auto& [header, root] : roots_) {
        Put32(value, root);
        WriteBytes(file_, value, sizeof value, header);
    }
    if (freeChanged_) {
        Put32(value, freeHead_);
        WriteBytes(file_, value, sizeof value, 4);
    }
    // The bag header's bytes 8-11 count changes, big-endian.
    unsigned char counter[4];
    // The counter is only bumped when all four bytes can be read; an unsigned counter at
    // 0xFFFFFFFF wraps to 0.
    if (::pread(file_.Descriptor(), counter, 4, 8) == 4) {
        std::uint32_t n = (static_cast<std::uint32_t>(counter[0]) << 24) | (counter[1] << 16) | (counter[2] << 8) | counter[3];
        ++n;
        for (int i = 0; i < 4; ++i) counter[i] = static_cast<unsigned char>(n >> (24 - 8 * i));
        WriteBytes(file_, counter, sizeof counter, 8);
    }
    // Clearing the bookkeeping lets the same page set serve another update; the cached pages stay.
    dirty_.clear();
    allocated_.clear();
    roots_.clear();
    freeChanged_ = false;
}

// ---------------------------------------------------------------- tree

CdxTree::CdxTree(CdxPageSet& pages, const CdxTagHeader& tag, unsigned char pad) : pages_(pages), tag_(tag), pad_(pad) {}

std::vector<CdxTree::Step> CdxTree::Descend(const CdxEntry& entry, CdxNode& leaf)
{
    std::vector<Step> path;
    // `seen` catches a child pointer back to a node already on the path, which kMaxDepth alone
    // would only catch after 33 reads.
    std::set<std::uint32_t> seen;
    std::uint32_t offset = tag_.root;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth || !seen.insert(offset).second) {
            pages_.File().Fault("tag " + tag_.name + " has a loop in its tree");
        }
        CdxNode node = pages_.Read(offset, tag_.keyLength, pad_);
        if (node.IsLeaf()) {
            leaf = std::move(node);
            return path;
        }
        if (node.children.empty()) pages_.File().Fault("tag " + tag_.name + " has an interior node without keys");
        // Takes the first child whose key, the child's last key, is not less than `entry`. A key
        // beyond all of them goes to the last child, so a new largest key lands in the rightmost
        // leaf.
        std::size_t i = LowerBound(node.entries, entry);
        if (i == node.entries.size()) --i;
        offset = node.children[i];
        // Each step keeps the decoded interior node and the child index taken; Settle rewrites
        // that node's key and children from it.
        path.push_back({std::move(node), i});
    }
}

void CdxTree::Insert(const CdxEntry& entry)
{
    CdxNode leaf;
    std::vector<Step> path = Descend(entry, leaf);
    const std::size_t at = LowerBound(leaf.entries, entry);
    // A duplicate returns before any page changes, so it leaves nothing dirty.
    if (at < leaf.entries.size() && CompareEntries(leaf.entries[at], entry) == 0) return;
    leaf.entries.insert(leaf.entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
    Settle(path, std::move(leaf), false);
}

void CdxTree::Remove(const CdxEntry& entry)
{
    CdxNode leaf;
    std::vector<Step> path = Descend(entry, leaf);
    const std::size_t at = LowerBound(leaf.entries, entry);
    // Both the end of the leaf and a different key at the position mean the key is absent.
    if (at == leaf.entries.size() || CompareEntries(leaf.entries[at], entry) != 0) {
        throw TableError(pages_.File().Name() + ": tag " + tag_.name + " has no key for record " +
                         std::to_string(entry.record) + ", so the index does not describe the table; " +
                         "check it with corvane-cdxcheck.");
    }
    leaf.entries.erase(leaf.entries.begin() + static_cast<std::ptrdiff_t>(at));
    Settle(path, std::move(leaf), true);
}

void CdxTree::Link(std::uint32_t offset, bool leftSide, std::uint32_t to)
{
    // Rewrites one sibling pointer of the node at `offset`: its left pointer when `leftSide` is
    // true, else its right.
    CdxNode node = pages_.Read(offset, tag_.keyLength, pad_);
    (leftSide ? node.left : node.right) = to;
    pages_.Store(node, tag_.keyLength, pad_);
}

void CdxTree::Settle(std::vector<Step>& path, CdxNode node, bool removing)
{
    const int length = tag_.keyLength;
    // Removes key i and, in an interior node, child i with it, keeping keys and children paired by
    // index.
    auto erase = [](CdxNode& n, std::size_t i) {
        n.entries.erase(n.entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (!n.children.empty()) n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        // An empty node other than the root is freed; the empty root stays as the tree's only
        // page.
        if (node.entries.empty()) {
            if (path.empty()) {
                // The tree is empty: its root becomes an empty leaf.
                node.attributes = 3;
                node.children.clear();
                node.left = node.right = kCdxNone;
                pages_.Store(node, length, pad_);
                return;
            }
            // Unlinks the node from its sibling chain: the left neighbour's right pointer and the
            // right neighbour's left pointer skip over it.
            if (node.left != kCdxNone) Link(node.left, false, node.right);
            if (node.right != kCdxNone) Link(node.right, true, node.left);
            pages_.Release(node.offset);
            Step parent = std::move(path.back());
            path.pop_back();
            // The parent loses the key and child that led here; the loop then handles the parent,
            // which may be empty too.
            erase(parent.node, parent.index);
            node = std::move(parent.node);
            continue;
        }

        if (!pages_.Store(node, length, pad_)) {
            // Too full: the upper part moves to a new right neighbour.
            const std::size_t n = node.entries.size();
            // Interior nodes split in half by count. Leaf keys may encode to different sizes, so a
            // leaf split is searched for below.
            std::size_t k = n / 2;
            if (node.IsLeaf()) {
                unsigned char scratch[kCdxPageSize];
                auto fits = [&](std::size_t split) {
                    CdxNode a = node, b = node;
                    a.entries.assign(node.entries.begin(), node.entries.begin() + static_cast<std::ptrdiff_t>(split));
                    b.entries.assign(node.entries.begin() + static_cast<std::ptrdiff_t>(split), node.entries.end());
                    return EncodeNode(a, length, pad_, scratch) && EncodeNode(b, length, pad_, scratch);
                };
                std::size_t best = 0;
                // Tries split points outward from the middle, the lower one first, until both
                // halves encode. With n = 5 and k = 2 the order is 2, 1, 3, 4; 0 and n are never
                // tried, so neither half is empty.
                for (std::size_t d = 0; d < n && best == 0; ++d) {
                    if (k >= d && k - d >= 1 && fits(k - d)) best = k - d;
                    else if (k + d < n && k + d >= 1 && fits(k + d)) best = k + d;
                }
                if (best == 0) throw TableError(pages_.File().Name() + ": a key does not fit an index node.");
                k = best;
            }
            CdxNode right;
            right.offset = pages_.Allocate();
            // The new node keeps only bit 2 of the attributes. Bit 1 is the one the new root
            // (attributes 1) and a promoted child receive.
            right.attributes = node.attributes & 2u;
            right.entries.assign(node.entries.begin() + static_cast<std::ptrdiff_t>(k), node.entries.end());
            node.entries.resize(k);
            if (!node.IsLeaf()) {
                right.children.assign(node.children.begin() + static_cast<std::ptrdiff_t>(k), node.children.end());
                node.children.resize(k);
            }
            // The new node goes between `node` and its old right neighbour, in both directions of
            // the sibling chain.
            right.left = node.offset;
            right.right = node.right;
            if (node.right != kCdxNone) Link(node.right, true, right.offset);
            node.right = right.offset;
            const bool wasRoot = path.empty();
            // A split node is no longer the root, whether or not it was.
            node.attributes &= 2u;
            pages_.Store(node, length, pad_);
            pages_.Store(right, length, pad_);
            if (wasRoot) {
                CdxNode root;
                root.offset = pages_.Allocate();
                root.attributes = 1;
                // Each key of the new root is its child's last key, the rule every parent keeps.
                root.entries = {node.entries.back(), right.entries.back()};
                root.children = {node.offset, right.offset};
                pages_.Store(root, length, pad_);
                pages_.SetRoot(tag_.offset, root.offset);
                tag_.root = root.offset;
                return;
            }
            Step parent = std::move(path.back());
            path.pop_back();
            // The parent's key for `node` becomes its new last key, and the right node's last key
            // and offset go in just after it. The parent may now be too full, which the next pass
            // handles.
            parent.node.entries[parent.index] = node.entries.back();
            parent.node.entries.insert(parent.node.entries.begin() + static_cast<std::ptrdiff_t>(parent.index + 1),
                                       right.entries.back());
            parent.node.children.insert(parent.node.children.begin() + static_cast<std::ptrdiff_t>(parent.index + 1),
                                        right.offset);
            node = std::move(parent.node);
            continue;
        }

        if (removing && !path.empty()) {
            // A node that now fits together with its right neighbour (under
            // the same parent) takes its keys, and the neighbour is freed.
            Step& parent = path.back();
            // A merge is tried only with a right neighbour under the same parent. A last child is
            // left as it is.
            if (parent.index + 1 < parent.node.children.size()) {
                const CdxNode next = pages_.Read(parent.node.children[parent.index + 1], length, pad_);
                CdxNode merged = node;
                merged.entries.insert(merged.entries.end(), next.entries.begin(), next.entries.end());
                merged.children.insert(merged.children.end(), next.children.begin(), next.children.end());
                merged.right = next.right;
                // Merging needs both to be leaves or both interior, and Store must accept the
                // merged keys; when either check fails nothing has changed and the code below
                // runs.
                if (next.IsLeaf() == node.IsLeaf() && pages_.Store(merged, length, pad_)) {
                    if (next.right != kCdxNone) Link(next.right, true, merged.offset);
                    pages_.Release(next.offset);
                    // The neighbour's key and child leave the parent. The merged node's last key
                    // is the neighbour's, so the parent key for it is updated before the parent is
                    // handled in turn.
                    erase(parent.node, parent.index + 1);
                    parent.node.entries[parent.index] = merged.entries.back();
                    node = std::move(parent.node);
                    path.pop_back();
                    continue;
                }
            }
        }

        // Only an interior root with one child left after removals is reached here.
        if (path.empty() && !node.IsLeaf() && node.children.size() == 1) {
            // A root with a single child hands the root over to it.
            CdxNode child = pages_.Read(node.children[0], length, pad_);
            // The child becomes the root: it gains bit 1 and has no siblings.
            child.attributes |= 1u;
            child.left = child.right = kCdxNone;
            pages_.Store(child, length, pad_);
            pages_.SetRoot(tag_.offset, child.offset);
            tag_.root = child.offset;
            pages_.Release(node.offset);
            return;
        }

        // Every parent carries its child's last key.
        const CdxEntry last = node.entries.back();
        while (!path.empty()) {
            Step& step = path.back();
            // Stops once a parent already holds this key, since nothing higher can change.
            if (CompareEntries(step.node.entries[step.index], last) == 0) break;
            step.node.entries[step.index] = last;
            pages_.Store(step.node, length, pad_);
            // Moves up only when the key just changed was the parent's last, because only then
            // does the parent's own last key change. In a parent with keys [10, 20], changing 20
            // to 25 goes up a level, while changing 10 stops there.
            if (step.index + 1 != step.node.entries.size()) break;
            path.pop_back();
        }
        return;
    }
}
