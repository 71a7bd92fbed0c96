#pragma once
// A vector of the segment for lists that grow to thousands of elements (the deadlock detector's
// graph), made of blocks no bigger than SegmentBlocks::kBlockBytes: a segment that names of every
// length have left in pieces still has room for it as long as it has room at all.
//
// While its elements fit in a page (kPerPage of them) they lie in one block of just their number,
// whose end an erasure gives back. Past a page they lie in pages of kPerPage elements, each a block
// of its own, found through a directory: a tree of blocks of page offsets (kFanOut to a block), as
// deep as the number of pages needs. A page is added when the last one is full and given back once
// it is empty, with the blocks of the directory that lead to no page any more; so the memory it
// takes follows what it holds, and an empty one takes none.
//
// Journaled as the containers of shared_types.h: every non-const member first saves what it may
// change (its header, the elements it moves or changes); the blocks it gives back go when the
// segment's transaction ends. A member that needs room it does not find throws
// boost::interprocess::bad_alloc; the transaction it runs in then undoes what the call changed.

#include "lm_lib/non_blocking_lock/shared/segment_blocks.h"
#include "lm_lib/segment_journal.h"
#include "lm_lib/shm_define.h"

#include <boost/interprocess/offset_ptr.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

template <typename T> class PagedVector {
    using Offset = SegmentBlocks::Offset;

public:
    using value_type = T;
    using size_type = std::size_t;
    using allocator_type = ShmDefine::Allocator<T>;

    static constexpr std::uint32_t kPerPage =
        std::max<std::uint32_t>(1, SegmentBlocks::kBlockBytes / sizeof(T));
    static constexpr std::uint32_t kFanOut = SegmentBlocks::kBlockBytes / sizeof(Offset);
    static_assert(alignof(T) <= SegmentBlocks::kAlignment);

    // Walks the elements in order, a page at a time.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const T& operator*() const { return *at_; }
        const T* operator->() const { return at_; }
        const_iterator& operator++() {
            ++index_;
            if (++at_ == runEnd_)
                resolve();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        size_type index() const { return index_; }

    private:
        friend class PagedVector;
        const_iterator(const PagedVector* owner, size_type index) : owner_(owner), index_(index) {
            resolve();
        }
        void resolve() {
            if (index_ < owner_->size_) {
                const Run run = owner_->runAt(index_);
                at_ = run.first;
                runEnd_ = run.end;
            }
        }

        const PagedVector* owner_ = nullptr;
        size_type index_ = 0;
        const T* at_ = nullptr;
        const T* runEnd_ = nullptr; // past the last element of at_'s block
    };

    explicit PagedVector(const ShmDefine::VoidAllocator& allocator)
        : manager_(allocator.get_segment_manager()) {}
    PagedVector(PagedVector&& other) noexcept
        : manager_(other.manager_), root_(other.root_), size_(other.size_),
          capacity_(other.capacity_), levels_(other.levels_) {
        other.forget();
    }
    PagedVector& operator=(PagedVector&& other) noexcept {
        if (this != &other) {
            destroyElements();
            releaseBlocks();
            manager_ = other.manager_;
            root_ = other.root_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            levels_ = other.levels_;
            other.forget();
        }
        return *this;
    }
    PagedVector(const PagedVector&) = delete;
    PagedVector& operator=(const PagedVector&) = delete;
    // Writes none of its bytes.
    ~PagedVector() {
        destroyElements();
        releaseBlocks();
    }

    allocator_type get_allocator() const { return allocator_type(manager_.get()); }
    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The levels of its directory: 0 while its elements lie in one block.
    std::uint32_t levels() const { return levels_; }

    const T& operator[](size_type index) const { return *runAt(index).first; }
    const T& back() const { return (*this)[size_ - 1]; }
    // Gives each element to `visit`, in order, a block at a time: the walk of a whole list, without
    // a look-up of each page.
    template <typename Visit> void forEach(const Visit& visit) const {
        if (levels_ == 0) {
            visitRun(elementsAt(root_), size_, visit);
            return;
        }
        visitUnder(root_, levels_, 0, visit);
    }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // An element found for reading, to be changed in place.
    T* edit(const_iterator at) { return edit(at.index()); }
    T* edit(size_type index) {
        T* element = mutableAt(index);
        journalSave(element, sizeof(T));
        return element;
    }
    // A member of an element that is a journaled container itself, to be changed through its own
    // members (which save what they change): the element is not saved whole.
    template <typename Member> Member& memberToChange(size_type index, Member T::*member) {
        return mutableAt(index)->*member;
    }

    template <typename... Args> T& emplace_back(Args&&... args) {
        if (size_ == capacity_)
            grow();
        T* place = mutableAt(size_);
        journalSave(place, sizeof(T));
        journalHeader();
        new (place) T(std::forward<Args>(args)...);
        ++size_;
        return *place;
    }

    void erase(const_iterator at) { eraseAt(at.index()); }
    void eraseAt(size_type index) {
        journalFrom(index);
        for (size_type i = index; i + 1 < size_; ++i)
            *mutableAt(i) = std::move(*mutableAt(i + 1));
        shrinkTo(size_ - 1);
    }
    // Erases every element `remove` holds true for, which is asked of each element once, in order;
    // saves the elements once, from the first erased one on. Gives how many.
    template <typename Predicate> size_type eraseIf(Predicate remove) {
        size_type first = 0;
        for (const_iterator at = begin(); at != end() && !remove(*at); ++at)
            ++first;
        if (first == size_)
            return 0;
        journalFrom(first);
        size_type kept = first;
        for (size_type i = first + 1; i < size_; ++i) {
            T* element = mutableAt(i);
            if (!remove(std::as_const(*element)))
                *mutableAt(kept++) = std::move(*element);
        }
        const size_type erased = size_ - kept;
        shrinkTo(kept);
        return erased;
    }
    // Saves no element: none is moved, and the destruction of one writes none of its bytes (that
    // of the segment's containers and strings gives their blocks back, and the blocks go when the
    // transaction ends).
    void clear() {
        if (size_ == 0)
            return;
        shrinkTo(0);
    }

private:
    struct Run {
        T* first;
        T* end;
    };

    char* base() const { return SegmentBlocks::base(manager_.get()); }
    T* elementsAt(Offset block) const {
        return reinterpret_cast<T*>(SegmentBlocks::at(base(), block));
    }
    Offset* entriesAt(Offset block) const {
        return reinterpret_cast<Offset*>(SegmentBlocks::at(base(), block));
    }
    static constexpr std::uint32_t kFanOutBits = std::countr_zero(kFanOut);
    static_assert(std::has_single_bit(kFanOut));
    // The pages under a block of the directory at `level` (1: its entries are pages).
    static constexpr size_type pagesUnder(std::uint32_t level) {
        return size_type{1} << (kFanOutBits * level);
    }
    static size_type pagesFor(size_type elements) { return (elements + kPerPage - 1) / kPerPage; }

    // The page of number `number`: one offset read at each level.
    T* pageAt(size_type number) const {
        Offset entry = root_;
        for (std::uint32_t level = levels_; level-- > 0;)
            entry = entriesAt(entry)[(number >> (kFanOutBits * level)) & (kFanOut - 1)];
        return elementsAt(entry);
    }
    // The elements from `index` on that lie one after the other, up to the last one held.
    Run runAt(size_type index) const {
        if (levels_ == 0)
            return {elementsAt(root_) + index, elementsAt(root_) + size_};
        T* page = pageAt(index / kPerPage);
        const size_type first = index - index % kPerPage;
        return {page + index % kPerPage, page + std::min<size_type>(kPerPage, size_ - first)};
    }
    // The place of element `index` (past the last one held too, up to the capacity).
    T* mutableAt(size_type index) const {
        if (levels_ == 0)
            return elementsAt(root_) + index;
        return pageAt(index / kPerPage) + index % kPerPage;
    }

    template <typename Visit>
    static void visitRun(const T* first, size_type count, const Visit& visit) {
        for (const T* element = first; element != first + count; ++element)
            visit(*element);
    }
    // The elements of the pages under `block`, a block of the directory at `level` whose first
    // page is `first`.
    template <typename Visit>
    void visitUnder(Offset block, std::uint32_t level, size_type first, const Visit& visit) const {
        const size_type span = pagesUnder(level - 1);
        const Offset* entries = entriesAt(block);
        for (size_type i = 0; i < kFanOut && (first + i * span) * kPerPage < size_; ++i) {
            const size_type page = first + i * span;
            if (level == 1)
                visitRun(elementsAt(entries[i]),
                         std::min<size_type>(kPerPage, size_ - page * kPerPage), visit);
            else
                visitUnder(entries[i], level - 1, page, visit);
        }
    }

    void journalHeader() { journalSave(this, sizeof(PagedVector)); }
    // The header and the elements from `first` on: all an erasure may change.
    void journalFrom(size_type first) {
        journalHeader();
        for (size_type at = first; at < size_;) {
            const Run run = runAt(at);
            journalSave(run.first, sizeof(T) * static_cast<size_type>(run.end - run.first));
            at += static_cast<size_type>(run.end - run.first);
        }
    }

    void* allocate(size_type bytes) const { return manager_->allocate(bytes); }
    // Given back when the transaction ends.
    void release(Offset block) const { manager_->deallocate(SegmentBlocks::at(base(), block)); }
    Offset offsetOf(const void* block) const { return SegmentBlocks::offsetOf(base(), block); }

    // Room for one more: a bigger block while the elements fit in a page, else one more page.
    void grow() {
        if (capacity_ < kPerPage) {
            moveInto(static_cast<T*>(allocate(sizeof(T) * (capacity_ + 1))), capacity_ + 1);
            return;
        }
        const size_type number = capacity_ / kPerPage; // of the new page
        void* page = allocate(sizeof(T) * kPerPage);
        journalHeader();
        if (levels_ == 0 || number == pagesUnder(levels_)) {
            // A level more, above the old root (the one block, or the old directory).
            auto* top = static_cast<Offset*>(allocate(SegmentBlocks::kBlockBytes));
            top[0] = root_;
            root_ = offsetOf(top);
            ++levels_;
        }
        // Down the directory to the new page's entry, making the blocks of the path it starts.
        Offset* entries = entriesAt(root_);
        for (std::uint32_t level = levels_; level-- > 1;) {
            Offset& entry = entries[(number >> (kFanOutBits * level)) & (kFanOut - 1)];
            if (number % pagesUnder(level) == 0) {
                journalSave(&entry, sizeof entry);
                entry = offsetOf(allocate(SegmentBlocks::kBlockBytes));
            }
            entries = entriesAt(entry);
        }
        Offset& entry = entries[number & (kFanOut - 1)];
        journalSave(&entry, sizeof entry);
        entry = offsetOf(page);
        capacity_ += kPerPage;
    }

    // The elements into `fresh`, a new block of `capacity` (of up to a page); the old one is given
    // back.
    void moveInto(T* fresh, std::uint32_t capacity) {
        journalHeader();
        if (capacity_ > 0) {
            T* old = elementsAt(root_);
            journalSave(old, sizeof(T) * size_);
            for (size_type i = 0; i < size_; ++i) {
                new (fresh + i) T(std::move(old[i]));
                old[i].~T();
            }
            release(root_);
        }
        root_ = offsetOf(fresh);
        capacity_ = capacity;
    }

    // Destroys the elements from `size` on and gives back the blocks they leave empty.
    void shrinkTo(size_type size) {
        for (size_type i = size; i < size_; ++i)
            mutableAt(i)->~T();
        journalHeader();
        size_ = static_cast<std::uint32_t>(size);
        if (size == 0) {
            releaseAll();
        } else if (levels_ == 0) {
            shrinkInPlace(static_cast<std::uint32_t>(size));
        } else {
            const size_type pages = capacity_ / kPerPage;
            const size_type kept = pagesFor(size);
            releaseUnder(root_, levels_, 0, pages, kept);
            capacity_ = static_cast<std::uint32_t>(kept * kPerPage);
            // The levels the pages left need no more; one page left is the one block.
            while (levels_ > 0 && kept <= pagesUnder(levels_ - 1)) {
                const Offset top = root_;
                root_ = entriesAt(top)[0];
                --levels_;
                release(top);
            }
            if (levels_ == 0)
                shrinkInPlace(static_cast<std::uint32_t>(size));
        }
    }
    // The one block's end past `capacity` elements given back (unless the journal has no room for
    // that change: then the block stays as it is).
    void shrinkInPlace(std::uint32_t capacity) {
        if (capacity == capacity_)
            return;
        void* block = elementsAt(root_);
        SegmentHeap::size_type kept = capacity;
        if (ShmDefine::heapOf(manager_.get())
                .raw_allocation_command(boost::interprocess::shrink_in_place, capacity, kept, block,
                                        sizeof(T)) != nullptr)
            capacity_ = capacity;
    }

    // Gives back the pages from number `keep` on under `block`, a block of the directory at `level`
    // whose first page is `first`, of `pages` pages in all; and the block itself when none of its
    // pages stays.
    void releaseUnder(Offset block, std::uint32_t level, size_type first, size_type pages,
                      size_type keep) const {
        const size_type span = pagesUnder(level - 1);
        const Offset* entries = entriesAt(block);
        for (size_type i = 0; i < kFanOut && first + i * span < pages; ++i) {
            const size_type from = first + i * span;
            if (from + span <= keep)
                continue;
            if (level == 1)
                release(entries[i]);
            else
                releaseUnder(entries[i], level - 1, from, pages, keep);
        }
        if (first >= keep)
            release(block);
    }
    void releaseAll() {
        releaseBlocks();
        root_ = 0;
        capacity_ = 0;
        levels_ = 0;
    }
    void releaseBlocks() const {
        if (capacity_ == 0)
            return;
        if (levels_ == 0)
            release(root_);
        else
            releaseUnder(root_, levels_, 0, capacity_ / kPerPage, 0);
    }
    void destroyElements() const {
        for (size_type i = 0; i < size_; ++i)
            mutableAt(i)->~T();
    }
    void forget() {
        root_ = 0;
        size_ = 0;
        capacity_ = 0;
        levels_ = 0;
    }

    boost::interprocess::offset_ptr<ShmDefine::SegmentManager> manager_;
    Offset root_ = 0; // the one block, or the directory's top block
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0; // the elements its blocks have room for
    std::uint32_t levels_ = 0;
};
