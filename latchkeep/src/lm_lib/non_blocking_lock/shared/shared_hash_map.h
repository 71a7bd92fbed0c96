#pragma once
// The segment's big tables (resources, clients, tokens, sleepers): hash maps whose entries are
// nodes of their own, found through an open-addressing array of slots (slot_table.h). An insert
// or erase journals only the one slot and the table's counts it changes; the node of an insert is
// fresh memory (nothing to save), and the node of an erase is given back when the transaction
// ends. So a change costs the same however many entries the table holds.
//
// Walks come in no particular order and survive erasures. Reading is const; the element of
// a mutable iterator (find, edit, try_emplace, operator[]) is journaled before it is handed out,
// so that it may be changed in place.

#include "lm_lib/non_blocking_lock/shared/slot_table.h"
#include "lm_lib/shm_define.h"

#include <boost/container/string.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// The hash of a key: its bytes as a string for the string-like (so that a segment string and a
// process string of the same text agree), its object bytes for the others.
struct SegmentKeyHash {
    template <typename Key> std::uint64_t operator()(const Key& key) const {
        if constexpr (std::is_convertible_v<const Key&, std::string_view>) {
            return mix(std::hash<std::string_view>{}(std::string_view(key)));
        } else if constexpr (std::is_same_v<Key, const char*> || std::is_same_v<Key, char*>) {
            return mix(std::hash<std::string_view>{}(std::string_view(key)));
        } else if constexpr (requires {
                                 key.data();
                                 key.size();
                             }) {
            return mix(std::hash<std::string_view>{}(std::string_view(key.data(), key.size())));
        } else {
            static_assert(std::is_trivially_copyable_v<Key>);
            return mix(std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char*>(&key), sizeof key)));
        }
    }
    // Spreads the bits, so that the low ones the table probes with are all in play.
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
};

// Equality of keys, string-like by their bytes.
struct SegmentKeyEqual {
    template <typename A, typename B> bool operator()(const A& a, const B& b) const {
        if constexpr (requires {
                          a.data();
                          b.data();
                      }) {
            return std::string_view(a.data(), a.size()) == std::string_view(b.data(), b.size());
        } else if constexpr (requires { a.data(); }) {
            return std::string_view(a.data(), a.size()) == std::string_view(b);
        } else {
            return a == b;
        }
    }
};

template <typename Key, typename Value> class SharedHashMap {
public:
    using value_type = std::pair<const Key, Value>;
    using size_type = std::size_t;
    using allocator_type = ShmDefine::VoidAllocator;

private:
    struct Node {
        std::uint64_t hash;
        value_type value;
    };

public:
    template <bool Mutable> class Iterator {
    public:
        using Element = std::conditional_t<Mutable, value_type, const value_type>;
        Iterator() = default;
        operator Iterator<false>() const { return Iterator<false>(map_, slot_, node_); }
        Element& operator*() const { return node_->value; }
        Element* operator->() const { return &**this; }
        Iterator& operator++() {
            *this = map_->walkFrom<Mutable>(slot_ + 1);
            return *this;
        }
        template <bool M> bool operator==(const Iterator<M>& other) const {
            return slot_ == other.slot_;
        }
        template <bool M> bool operator!=(const Iterator<M>& other) const {
            return slot_ != other.slot_;
        }

    private:
        friend class SharedHashMap;
        template <bool> friend class Iterator;
        // `node`: the element's, found with its slot (null at the end), so that reading it costs
        // no look-up of the slot.
        Iterator(const SharedHashMap* map, std::uint32_t slot, Node* node)
            : map_(map), slot_(slot), node_(node) {}
        const SharedHashMap* map_ = nullptr;
        std::uint32_t slot_ = 0;
        Node* node_ = nullptr;
    };
    using iterator = Iterator<true>;
    using const_iterator = Iterator<false>;

    explicit SharedHashMap(const allocator_type& allocator) : allocator_(allocator) {}
    ~SharedHashMap() {
        for (auto at = cbegin(); at != cend();) {
            Node* node = at.node_;
            ++at;
            destroyNode(node);
        }
        slots_.release(manager());
    }
    SharedHashMap(const SharedHashMap&) = delete;
    SharedHashMap& operator=(const SharedHashMap&) = delete;

    allocator_type get_allocator() const { return allocator_; }
    size_type size() const { return slots_.size(); }
    bool empty() const { return slots_.size() == 0; }
    // The slots of its array.
    size_type bucket_count() const { return slots_.capacity(); }

    const_iterator begin() const { return walkFrom<false>(0); }
    const_iterator end() const { return const_iterator(this, slots_.capacity(), nullptr); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    template <typename K> const_iterator find(const K& key) const {
        return elementOf(key, SegmentKeyHash{}(key));
    }
    template <typename K> size_type count(const K& key) const { return find(key) == end() ? 0 : 1; }
    // The element found, journaled to be changed in place.
    template <typename K> iterator find(const K& key) {
        const const_iterator found = elementOf(key, SegmentKeyHash{}(key));
        return found == end() ? end() : edit(found);
    }
    iterator end() { return iterator(this, slots_.capacity(), nullptr); }
    // An element found for reading, journaled to be changed in place.
    iterator edit(const_iterator at) {
        journalSave(&*at, sizeof(value_type));
        return iterator(this, at.slot_, at.node_);
    }
    // Where an element lies in the segment: it stays there while it is in the table.
    std::int64_t placeOf(const_iterator at) const {
        return reinterpret_cast<char*>(at.node_) - base();
    }
    // The element at a place placeOf gave, for reading; end() when it is not in the table.
    const_iterator atPlace(std::int64_t place) const {
        const std::uint32_t slot = slots_.find(
            base(), nodeAt(place)->hash, [&](std::int64_t stored) { return stored == place; });
        return slot == SlotTable::kNone ? end() : const_iterator(this, slot, nodeAt(place));
    }

    // Adds key -> Value(args...) unless the key is there; the element either way, to be changed in
    // place. Throws boost::interprocess::bad_alloc with the table unchanged.
    template <typename K, typename... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const std::uint64_t hash = SegmentKeyHash{}(key);
        const const_iterator existing = elementOf(key, hash);
        if (existing != end())
            return {edit(existing), false};
        const std::uint32_t slot = slots_.placeForOne(manager(), hash, hashOfPlace());
        void* memory = manager()->allocate(sizeof(Node)); // handed out fresh: nothing to save
        Node* node;
        try {
            node = new (memory)
                Node{hash, value_type(std::piecewise_construct,
                                      std::forward_as_tuple(std::forward<K>(key)),
                                      std::forward_as_tuple(std::forward<Args>(args)...))};
        } catch (...) {
            manager()->deallocate(memory);
            throw;
        }
        slots_.put(manager(), slot, reinterpret_cast<char*>(node) - base());
        return {iterator(this, slot, node), true};
    }
    template <typename K, typename V> std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
    // The value of the key, made with Value() when missing (keys that need no allocator).
    template <typename K> Value& operator[](const K& key) { return try_emplace(key).first->second; }

    // Erases the element. The table may move into a smaller array: a walk does not go on past
    // an erase.
    void erase(const_iterator at) {
        slots_.remove(manager(), at.slot_, hashOfPlace());
        destroyNode(at.node_);
    }
    template <typename K,
              typename = std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>>>
    size_type erase(const K& key) {
        const const_iterator found = elementOf(key, SegmentKeyHash{}(key));
        if (found == end())
            return 0;
        erase(found);
        return 1;
    }

private:
    ShmDefine::SegmentManager* manager() const {
        return boost::interprocess::ipcdetail::to_raw_pointer(allocator_.get_segment_manager());
    }
    char* base() const { return SlotTable::base(manager()); }
    Node* nodeAt(std::int64_t offset) const { return reinterpret_cast<Node*>(base() + offset); }
    // The first element from slot `at` on, as a walk finds it.
    template <bool Mutable> Iterator<Mutable> walkFrom(std::uint32_t at) const {
        const std::uint32_t slot = slots_.nextValue(base(), at);
        return Iterator<Mutable>(
            this, slot, slot < slots_.capacity() ? nodeAt(slots_.slot(base(), slot)) : nullptr);
    }
    auto hashOfPlace() const {
        return [this](std::int64_t stored) { return nodeAt(stored)->hash; };
    }
    template <typename K> const_iterator elementOf(const K& key, std::uint64_t hash) const {
        Node* found = nullptr;
        const std::uint32_t slot = slots_.find(base(), hash, [&](std::int64_t stored) {
            Node* node = nodeAt(stored);
            if (node->hash != hash || !SegmentKeyEqual{}(node->value.first, key))
                return false;
            found = node;
            return true;
        });
        return slot == SlotTable::kNone ? end() : const_iterator(this, slot, found);
    }
    // The node's contents go now; its memory and what it refers to are given back when the
    // transaction ends, so an undone erase finds them as they were.
    void destroyNode(Node* node) {
        node->~Node();
        manager()->deallocate(node);
    }

    allocator_type allocator_;
    SlotTable slots_;
};
