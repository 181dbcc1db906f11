// Collections of platform objects: a plain collection, an ordered one, a
// sorted one, sets, and maps keyed by an object or by a text; plus the small
// element classes (a text, an int or a tag with an object name).
//
// Elements are EIMObject pointers; the plain and ordered collections also take
// untyped elements (void* or char*), which they hold but never delete or
// compare. A collection owns nothing unless it is managed (set_managed):
//   0  owns nothing: deleting or removing leaves the elements to the caller;
//   1  owns its elements (a map: its keys and values): they are deleted when
//      removed, replaced or when the collection is deleted;
//   2  as 1 (for maps the usual way to say "keys and values");
//   3  as 2, and an owned element that is itself a collection (or map) is
//      deleted together with its own elements, managed or not.
// The mode is read at the moment of the removal or deletion, so a caller may
// switch it around a walk. Capacities are initial sizes: collections grow.
// Iteration is by position (0 .. count()-1), in the collection's order.
// Adding can fail only when injected (call names "Collection::add",
// "OrderedCollection::append", "KeyedCollection::putAt", ...): NOT_OK, with
// the injected code stored.
#pragma once

#include "platform/foundation.h"
#include "platform/types.h"

#include <unordered_map>
#include <vector>

namespace platform_internal {
struct FaultSite;
}

// Orders two elements: negative, zero or positive, as strcmp.
typedef int (*CollectionComparator)(const EIMObject* a, const EIMObject* b);

class PLATFORM_API Collection : public EIMObject {
public:
    explicit Collection(int capacity = 16);
    // Deletes the owned elements (see set_managed), then the collection.
    ~Collection() override;
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* collectionClassId();

    // Adds at the end (a sorted collection: at its place). OK, or NOT_OK when
    // injected (or refused by a set: see Set::add).
    virtual status_t add(EIMObject* element);
    // Untyped elements: held, handed back by rawAt, never deleted or compared.
    status_t add(void* element);
    status_t add(const char* text);

    int count() const { return static_cast<int>(items_.size()); }
    int size() const { return count(); }
    bool isEmpty() const { return items_.empty(); }

    // The element at a position: null outside 0..count()-1 and for untyped elements.
    EIMObject* at(int position) const;
    // Any element at a position as stored (also the untyped ones); null outside.
    void* rawAt(int position) const;
    // The position of the element (by identity), -1 when absent.
    int indexOf(const void* element) const;
    bool contains(const EIMObject* element) const;

    // The first element equivalent to the probe (element->equiv(probe)), null when none.
    EIMObject* findEquiv(const EIMObject* probe) const;

    // Takes the element (by identity) out; a managed collection deletes it at
    // once. OK, or NOT_OK when it is not in the collection.
    status_t remove(const void* element);

    // 0, 1, 2 or 3 (see the header comment). Returns the previous mode.
    int set_managed(int mode);
    int managed() const { return managed_; }

    // Range-for over the typed elements' positions (untyped ones come as null).
    class const_iterator {
    public:
        const_iterator(const Collection* c, int i) : c_(c), i_(i) {}
        EIMObject* operator*() const { return c_->at(i_); }
        const_iterator& operator++() { ++i_; return *this; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }
    private:
        const Collection* c_;
        int i_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count()); }

    // Deletes an owned element the way mode `mode` says (3: deep).
    static void deleteOwned(EIMObject* element, int mode);

protected:
    struct Item {
        EIMObject* object;  // null for untyped elements
        void* raw;          // the element as stored
    };
    // Inserts after the injectable check of the adding call `site`.
    status_t insertAt(int position, const Item& item, platform_internal::FaultSite& site);
    std::vector<Item> items_;
    int managed_;
};

// A collection kept in the order of insertion, with insertion after a place.
class PLATFORM_API OrderedCollection : public Collection {
public:
    explicit OrderedCollection(int capacity = 16);
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;

    status_t add(EIMObject* element) override;
    using Collection::add;
    // Appends; OK, or NOT_OK when injected ("OrderedCollection::append").
    status_t append(EIMObject* element);
    // Inserts directly after `place` (by identity); appends when `place` is
    // null or not in the collection.
    status_t add(EIMObject* element, const EIMObject* place);
    EIMObject* first() const { return at(0); }
    EIMObject* last() const { return at(count() - 1); }
};

// A collection kept sorted by a comparator; equal elements keep their order
// of insertion. Without a comparator: Collection order of
// SortedCollection::defaultCompare.
class PLATFORM_API SortedCollection : public Collection {
public:
    explicit SortedCollection(CollectionComparator comparator = nullptr, int capacity = 16);
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;

    status_t add(EIMObject* element) override;
    CollectionComparator comparator() const { return comparator_; }

    // By object name, byte for byte; an unnamed object sorts first.
    static int sortByName(const EIMObject* a, const EIMObject* b);
    // The platform's default order: tags of CollectibleTag, values of
    // CollectibleInt, texts of CollectibleChars (each among its own kind),
    // otherwise by object name.
    static int defaultCompare(const EIMObject* a, const EIMObject* b);

private:
    CollectionComparator comparator_;
};

// A collection without two equivalent elements (equiv in either direction);
// persistent objects are equivalent only when their tags are equal.
class PLATFORM_API Set : public Collection {
public:
    explicit Set(int capacity = 16);
    const char* className() const override;
    int areYouA(const char* classNameText) const override;
    // Adds unless an equivalent element is present: then NOT_OK, nothing
    // stored, and the element stays the caller's.
    status_t add(EIMObject* element) override;
    using Collection::add;
    // True when an equivalent element is present.
    bool containsEquiv(const EIMObject* probe) const { return findEquiv(probe) != nullptr; }
};

// A sorted collection without two elements that compare equal.
class PLATFORM_API SortedSet : public SortedCollection {
public:
    explicit SortedSet(CollectionComparator comparator = nullptr, int capacity = 16);
    const char* className() const override;
    int areYouA(const char* classNameText) const override;
    // Adds unless an element comparing equal is present: then NOT_OK, nothing
    // stored, and the element stays the caller's.
    status_t add(EIMObject* element) override;
    // The element comparing equal to the probe, null when none.
    EIMObject* find(const EIMObject* probe) const;
};

// A map from key objects to values, iterated in the order keys were first
// put. Keys match when equivalent (key->equiv(probe)): CollectibleChars keys
// by their exact text, CollectibleInt by value, CollectibleTag by tag.
class PLATFORM_API KeyedCollection : public EIMObject {
public:
    explicit KeyedCollection(int capacity = 16);
    // Deletes the keys and values when managed (any mode >= 1).
    ~KeyedCollection() override;
    KeyedCollection(const KeyedCollection&) = delete;
    KeyedCollection& operator=(const KeyedCollection&) = delete;

    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* keyedClassId();

    // Puts value under key. A key already present keeps its position; its
    // value is replaced, and when managed the old value and the old key are
    // deleted (the new key takes the old one's place). NOT_OK for a null key
    // (nothing stored) or when injected ("KeyedCollection::putAt", code stored).
    status_t putAt(EIMObject* key, EIMObject* value);
    // The value under a key equivalent to `key`, null when none.
    EIMObject* at(const EIMObject* key) const;
    bool includesKey(const EIMObject* key) const;
    // Takes the entry out (managed: key and value deleted). NOT_OK when absent.
    status_t removeKey(const EIMObject* key);

    int count() const { return static_cast<int>(entries_.size()); }
    int size() const { return count(); }
    EIMObject* keyAt(int position) const;
    EIMObject* valueAt(int position) const;

    int set_managed(int mode);
    int managed() const { return managed_; }

private:
    struct Entry {
        EIMObject* key;
        EIMObject* value;
    };
    int find(const EIMObject* key) const;
    void buildIndex() const;
    std::vector<Entry> entries_;
    int managed_;
    // Lookups go by hash once the map holds more than a few entries: the
    // positions of the keys by the hash of their text, value or tag. Keys of
    // another class are compared by equiv alone; while the map holds any,
    // every lookup walks the entries. A removal drops the index (positions
    // move); the next lookup builds it again.
    mutable std::unordered_multimap<size_t, int> index_;
    mutable bool indexed_ = false;
    int unhashed_ = 0;
};

// A map from texts (copied) to values, case-sensitive unless switched.
// Iterated in the order keys were first put.
class PLATFORM_API CharKeyedCollection : public EIMObject {
public:
    explicit CharKeyedCollection(int capacity = 16);
    // Deletes the values when managed (any mode >= 1).
    ~CharKeyedCollection() override;
    CharKeyedCollection(const CharKeyedCollection&) = delete;
    CharKeyedCollection& operator=(const CharKeyedCollection&) = delete;

    const char* className() const override;
    int areYouA(const char* classNameText) const override;

    // 0: keys match ignoring ASCII case; non-zero: exactly (the start).
    void setCaseSensitive(int sensitive) { caseSensitive_ = sensitive != 0; }
    bool caseSensitive() const { return caseSensitive_; }

    // Puts value under a copy of key. A key already present (under the case
    // rule) keeps its first value: NOT_OK, nothing changed, the value stays
    // the caller's. NOT_OK for a null key, or when injected
    // ("CharKeyedCollection::putAt", code stored).
    status_t putAt(const char* key, EIMObject* value);
    EIMObject* at(const char* key) const;
    // Takes the entry out (managed: value deleted). NOT_OK when absent.
    status_t removeKey(const char* key);

    int count() const { return static_cast<int>(entries_.size()); }
    const char* keyAt(int position) const;
    EIMObject* valueAt(int position) const;

    int set_managed(int mode);
    int managed() const { return managed_; }

private:
    struct Entry;
    int find(const char* key) const;
    std::vector<Entry*> entries_;
    bool caseSensitive_;
    int managed_;
};

// A text element with an object name. Equivalent to another CollectibleChars
// with the same text (byte for byte).
class PLATFORM_API CollectibleChars : public EIMObject {
public:
    explicit CollectibleChars(const char* text = nullptr, const char* objectName = nullptr);
    ~CollectibleChars() override;
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* charsClassId();
    // A new[] copy of the text ("" when none) that the caller deletes.
    char* asString() const override;
    int equiv(const EIMObject* other) const override;

    // The text; "" when none was given.
    const char* asCharPointer() const;
    void setText(const char* text);

private:
    // A short text is held in the element itself.
    char* text_;
    char textInline_[24];
};

// An int element with an object name; equivalent to a CollectibleInt of the same value.
class PLATFORM_API CollectibleInt : public EIMObject {
public:
    explicit CollectibleInt(int value = 0, const char* objectName = nullptr);
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* intClassId();
    int equiv(const EIMObject* other) const override;
    int value() const { return value_; }
    void setValue(int v) { value_ = v; }
    int asInt() const { return value_; }

private:
    int value_;
};

// A tag element with an object name; equivalent to a CollectibleTag of the same tag.
class PLATFORM_API CollectibleTag : public EIMObject {
public:
    explicit CollectibleTag(tag_t tag = NULLTAG, const char* objectName = nullptr);
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* tagClassId();
    int equiv(const EIMObject* other) const override;
    tag_t objectTag() const override { return tag_; }
    tag_t tag() const { return tag_; }
    void setTag(tag_t t) { tag_ = t; }

private:
    tag_t tag_;
};
