#pragma once
// The containers of records that live in the shared segment: strings, hash maps for the big
// tables (shared_hash_map.h), ordered maps, sets and vectors for the small ones kept inside a
// record, and vectors in pages for long lists (the deadlock detector's graph, paged_vector.h), all
// allocated from the segment, keyed and compared byte-wise.
//
// The maps, sets and vectors keep their elements in one block of the segment, and every
// access that may change a container (any non-const member) first writes the container and its
// elements to the journal of the segment's transaction (lm_lib/segment_journal.h): a process that
// dies in the middle of a change leaves nothing half-changed behind. Elements reached through such
// an access may be changed in place; what they refer to elsewhere (another container) journals
// itself.

#include "lm_lib/non_blocking_lock/shared/paged_vector.h"
#include "lm_lib/non_blocking_lock/shared/segment_string.h"
#include "lm_lib/non_blocking_lock/shared/shared_hash_map.h"
#include "lm_lib/segment_journal.h"
#include "lm_lib/shm_define.h"

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>
#include <boost/container/string.hpp>
#include <boost/container/vector.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Byte-wise order over anything with data() and size(): over the common length first, the
// shorter key first when one is a prefix of the other. Transparent, so a segment map is
// searched with a process string without copying it into the segment.
struct ByteWiseLess {
    using is_transparent = void;
    template <typename A, typename B> bool operator()(const A& a, const B& b) const {
        return std::string_view(a.data(), a.size()) < std::string_view(b.data(), b.size());
    }
};

// A segment container whose changes are journaled: every non-const member first saves what it
// may change, of the container's own bytes and of its elements. Only the members below are
// offered, so that no change can pass the journal by.
//
// A full one makes room for one more element alone, and keeps no place to spare after an erasure:
// the memory it takes depends on what it holds alone, and an idle one takes none.
template <typename Container> class Journaled : private Container {
public:
    using typename Container::allocator_type;
    using typename Container::const_iterator;
    using typename Container::const_reverse_iterator;
    using typename Container::iterator;
    using typename Container::size_type;
    using typename Container::value_type;

    using Container::capacity;
    using Container::cbegin;
    using Container::cend;
    using Container::Container;
    using Container::empty;
    using Container::get_allocator;
    using Container::size;

    const_reverse_iterator rbegin() const { return Container::rbegin(); }
    const_reverse_iterator rend() const { return Container::rend(); }
    template <typename Key> size_type count(const Key& key) const { return Container::count(key); }
    const_iterator begin() const { return Container::begin(); }
    const_iterator end() const { return Container::end(); }
    template <typename Key> const_iterator find(const Key& key) const {
        return Container::find(key);
    }

    // A walk that may change any element.
    iterator begin() {
        journalFrom(0);
        return Container::begin();
    }
    // The end reaches no element.
    iterator end() { return Container::end(); }
    // The element found may be changed in place.
    template <typename Key> iterator find(const Key& key) {
        const iterator found = Container::find(key);
        if (found != Container::end())
            journalElement(found);
        return found;
    }
    // An element found for reading, to be changed in place.
    iterator edit(const_iterator at) {
        journalElement(at);
        return Container::begin() + (at - Container::cbegin());
    }
    // A member of an element found for reading that is a journaled container itself, to be changed
    // through its own members (which save what they change): the element is not saved whole.
    template <typename Member>
    Member& memberToChange(const_iterator at, Member value_type::*member) {
        return const_cast<value_type&>(*at).*member;
    }
    template <typename... Args> auto emplace(Args&&... args) {
        makeRoomForOne();
        return Container::emplace(std::forward<Args>(args)...);
    }
    template <typename... Args> auto try_emplace(Args&&... args) {
        makeRoomForOne();
        return Container::try_emplace(std::forward<Args>(args)...);
    }
    template <typename... Args> auto insert(Args&&... args) {
        makeRoomForOne();
        return Container::insert(std::forward<Args>(args)...);
    }
    iterator erase(const_iterator at) {
        const size_type index = static_cast<size_type>(at - Container::cbegin());
        journalFrom(index);
        Container::erase(at);
        fitCapacity();
        return Container::begin() + static_cast<std::ptrdiff_t>(index);
    }
    iterator erase(const_iterator first, const_iterator last) {
        const size_type index = static_cast<size_type>(first - Container::cbegin());
        journalFrom(index);
        Container::erase(first, last);
        fitCapacity();
        return Container::begin() + static_cast<std::ptrdiff_t>(index);
    }
    template <typename Key,
              typename = std::enable_if_t<!std::is_convertible_v<const Key&, const_iterator>>>
    size_type erase(const Key& key) {
        size_type erased = 0;
        for (auto found = Container::find(key); found != Container::end();
             found = Container::find(key)) {
            erase(const_iterator(found));
            ++erased;
        }
        return erased;
    }
    // Erases every element `remove` holds true for, saving the elements once, from the first such;
    // gives how many.
    template <typename Predicate> size_type eraseIf(Predicate remove) {
        const auto first = std::find_if(Container::cbegin(), Container::cend(), remove);
        if (first == Container::cend())
            return 0;
        const size_type index = static_cast<size_type>(first - Container::cbegin());
        const size_type before = Container::size();
        journalFrom(index);
        const iterator from = Container::begin() + static_cast<std::ptrdiff_t>(index);
        Container::erase(std::remove_if(from, Container::end(), remove), Container::end());
        fitCapacity();
        return before - Container::size();
    }
    template <typename Key> decltype(auto) operator[](Key&& key) {
        if constexpr (std::is_integral_v<std::decay_t<Key>>) {
            journalElement(Container::cbegin() + static_cast<std::ptrdiff_t>(key));
        } else if (const auto found = Container::find(key); found != Container::end()) {
            journalElement(found);
        } else {
            makeRoomForOne();
        }
        return Container::operator[](std::forward<Key>(key));
    }
    template <typename Key> decltype(auto) operator[](Key&& key) const {
        return Container::operator[](std::forward<Key>(key));
    }
    template <typename... Args> decltype(auto) emplace_back(Args&&... args) {
        makeRoomAtEnd();
        return Container::emplace_back(std::forward<Args>(args)...);
    }
    template <typename... Args> void push_back(Args&&... args) {
        makeRoomAtEnd();
        Container::push_back(std::forward<Args>(args)...);
    }
    decltype(auto) back() {
        journalElement(Container::cend() - 1);
        return Container::back();
    }
    decltype(auto) back() const { return Container::back(); }
    void clear() {
        journalFrom(0);
        Container::clear();
        fitCapacity();
    }

private:
    const value_type* elements() const {
        return boost::interprocess::ipcdetail::to_raw_pointer(Container::cbegin().get_ptr());
    }
    void journalHeader() { journalSave(static_cast<Container*>(this), sizeof(Container)); }
    void journalElement(const_iterator at) { journalSave(&*at, sizeof(value_type)); }
    // The container and its elements from `first` on (and the place of one more, if any), all
    // an erasure or a change in place may move.
    void journalFrom(size_type first) {
        journalHeader();
        const size_type last = std::min(Container::size() + 1, Container::capacity());
        if (last > first)
            journalSave(elements() + first, (last - first) * sizeof(value_type));
    }
    // An insertion may move every element after its place.
    void makeRoomForOne() {
        if (Container::size() < Container::capacity()) {
            journalFrom(0);
            return;
        }
        grow();
    }
    // An append changes the container and the place after its last element alone.
    void makeRoomAtEnd() {
        if (Container::size() < Container::capacity()) {
            journalHeader();
            journalSave(elements() + Container::size(), sizeof(value_type));
            return;
        }
        grow();
    }
    // The elements move to a new block (which needs no records), leaving the old one moved from:
    // the old block is journaled whole.
    void grow() {
        const size_type size = Container::size();
        journalHeader();
        journalSave(elements(), size * sizeof(value_type));
        Container::reserve(size + 1);
    }
    void fitCapacity() {
        if (Container::capacity() != Container::size())
            Container::shrink_to_fit();
    }
};

struct SharedTypes {
    using VoidAllocator = ShmDefine::VoidAllocator;
    template <typename T> using Allocator = ShmDefine::Allocator<T>;
    using String = SegmentString<Allocator<char>>;
    template <typename K, typename V, typename Less = ByteWiseLess>
    using Map = Journaled<boost::container::flat_map<K, V, Less, Allocator<std::pair<K, V>>>>;
    template <typename T, typename Less = std::less<T>>
    using MultiSet = Journaled<boost::container::flat_multiset<T, Less, Allocator<T>>>;
    template <typename T> using Vector = Journaled<boost::container::vector<T, Allocator<T>>>;
    // A vector that may grow to thousands of elements.
    template <typename T> using LongVector = PagedVector<T>;
    // A table that may hold many entries: an insert or erase costs the same however many.
    template <typename K, typename V> using HashMap = SharedHashMap<K, V>;

    static String makeString(const std::string& text, const VoidAllocator& allocator) {
        return String(text.data(), text.size(), Allocator<char>(allocator));
    }
};

// The journaled memory of the segment a container of SharedTypes lives in: the heap whose
// transaction (SegmentChange) every operation on it runs in.
template <typename Container> SegmentHeap& segmentHeapOf(const Container& container) {
    return ShmDefine::heapOf(container.get_allocator().get_segment_manager());
}
