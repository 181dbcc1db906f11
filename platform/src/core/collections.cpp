#include "platform/collections.h"

#include <string_view>
#include <typeinfo>

#include "internal/core.h"
#include "platform/pom_object.h"

#include <cstring>
#include <new>
#include <string>

namespace {

const int collection_class_id = 0;
const int ordered_class_id = 0;
const int sorted_class_id = 0;
const int keyed_class_id = 0;
const int chars_class_id = 0;
const int int_class_id = 0;
const int tag_class_id = 0;

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

char* copy_text(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* p = new (std::nothrow) char[n];
    if (p) std::memcpy(p, s, n);
    return p;
}

int compare_names(const EIMObject* a, const EIMObject* b) {
    const char* x = a ? a->name() : nullptr;
    const char* y = b ? b->name() : nullptr;
    if (!x || !y) return (x != nullptr) - (y != nullptr);
    return std::strcmp(x, y);
}

bool ascii_equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

// Two elements a set counts as one. Persistent objects are one only when
// they name the same object (the same tag): two unnamed files or two forms
// of one name are distinct. Other elements are one when equivalent in either
// direction.
bool same_element(const EIMObject* a, const EIMObject* b) {
    if (a == b) return true;
    bool pa = dynamic_cast<const POMObject*>(a) != nullptr;
    bool pb = dynamic_cast<const POMObject*>(b) != nullptr;
    if (pa || pb) return pa && pb && a->objectTag() != NULLTAG && a->objectTag() == b->objectTag();
    return a->equiv(b) || b->equiv(a);
}

// An injected failure of an adding call: the code is stored by fault_fails.
bool add_fails(platform_internal::FaultSite& site) { return platform_internal::fault_fails(site); }

// The adding calls, each checked at its own site: appends are made per
// element, by the hundred thousand in a large descriptor file.
platform_internal::FaultSite g_collectionAdd{"Collection::add", 0, nullptr, nullptr};
platform_internal::FaultSite g_orderedAppend{"OrderedCollection::append", 0, nullptr, nullptr};
platform_internal::FaultSite g_orderedAdd{"OrderedCollection::add", 0, nullptr, nullptr};
platform_internal::FaultSite g_sortedAdd{"SortedCollection::add", 0, nullptr, nullptr};
platform_internal::FaultSite g_setAdd{"Set::add", 0, nullptr, nullptr};
platform_internal::FaultSite g_keyedPut{"KeyedCollection::putAt", 0, nullptr, nullptr};
platform_internal::FaultSite g_charKeyedPut{"CharKeyedCollection::putAt", 0, nullptr, nullptr};

}  // namespace

// ---- Collection ----

Collection::Collection(int capacity) : managed_(0) {
    if (capacity > 0) items_.reserve(static_cast<size_t>(capacity));
}

Collection::~Collection() {
    // Taken out first: an element's destructor may remove itself.
    std::vector<Item> items;
    items.swap(items_);
    if (managed_ >= 1)
        for (const Item& it : items) deleteOwned(it.object, managed_);
}

void Collection::deleteOwned(EIMObject* element, int mode) {
    if (!element) return;
    if (mode >= 3) {
        if (Collection* inner = dynamic_cast<Collection*>(element)) {
            if (inner->managed_ < 1) inner->managed_ = 1;
        } else if (KeyedCollection* map = dynamic_cast<KeyedCollection*>(element)) {
            if (map->managed() < 1) map->set_managed(1);
        } else if (CharKeyedCollection* cmap = dynamic_cast<CharKeyedCollection*>(element)) {
            if (cmap->managed() < 1) cmap->set_managed(1);
        }
    }
    delete element;
}

const char* Collection::className() const { return "Collection"; }
int Collection::areYouA(const int* id) const { return id == &collection_class_id || EIMObject::areYouA(id); }
int Collection::areYouA(const char* cls) const { return same(cls, "Collection") || EIMObject::areYouA(cls); }
const int* Collection::classId() const { return &collection_class_id; }
const int* Collection::collectionClassId() { return &collection_class_id; }

status_t Collection::insertAt(int position, const Item& item, platform_internal::FaultSite& site) {
    if (add_fails(site)) return status_t::NOT_OK;
    if (position < 0 || position > count()) position = count();
    items_.insert(items_.begin() + position, item);
    return status_t::OK;
}

status_t Collection::add(EIMObject* element) { return insertAt(count(), {element, element}, g_collectionAdd); }

status_t Collection::add(void* element) { return insertAt(count(), {nullptr, element}, g_collectionAdd); }

status_t Collection::add(const char* text) {
    return insertAt(count(), {nullptr, const_cast<char*>(text)}, g_collectionAdd);
}

EIMObject* Collection::at(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return items_[static_cast<size_t>(position)].object;
}

void* Collection::rawAt(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return items_[static_cast<size_t>(position)].raw;
}

int Collection::indexOf(const void* element) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].raw == element) return static_cast<int>(i);
    return -1;
}

bool Collection::contains(const EIMObject* element) const { return element && indexOf(element) >= 0; }

EIMObject* Collection::findEquiv(const EIMObject* probe) const {
    if (!probe) return nullptr;
    for (const Item& it : items_)
        if (it.object && it.object->equiv(probe)) return it.object;
    return nullptr;
}

status_t Collection::remove(const void* element) {
    int i = element ? indexOf(element) : -1;
    if (i < 0) return status_t::NOT_OK;
    Item it = items_[static_cast<size_t>(i)];
    items_.erase(items_.begin() + i);
    if (managed_ >= 1) deleteOwned(it.object, managed_);
    return status_t::OK;
}

int Collection::set_managed(int mode) {
    int old = managed_;
    managed_ = mode;
    return old;
}

// ---- OrderedCollection ----

OrderedCollection::OrderedCollection(int capacity) : Collection(capacity) {}
const char* OrderedCollection::className() const { return "OrderedCollection"; }
int OrderedCollection::areYouA(const int* id) const { return id == &ordered_class_id || Collection::areYouA(id); }
int OrderedCollection::areYouA(const char* cls) const {
    return same(cls, "OrderedCollection") || Collection::areYouA(cls);
}
const int* OrderedCollection::classId() const { return &ordered_class_id; }

status_t OrderedCollection::add(EIMObject* element) { return append(element); }

status_t OrderedCollection::append(EIMObject* element) {
    return insertAt(count(), {element, element}, g_orderedAppend);
}

status_t OrderedCollection::add(EIMObject* element, const EIMObject* place) {
    int i = place ? indexOf(place) : -1;
    return insertAt(i < 0 ? count() : i + 1, {element, element}, g_orderedAdd);
}

// ---- SortedCollection ----

SortedCollection::SortedCollection(CollectionComparator comparator, int capacity)
    : Collection(capacity), comparator_(comparator ? comparator : &SortedCollection::defaultCompare) {}
const char* SortedCollection::className() const { return "SortedCollection"; }
int SortedCollection::areYouA(const int* id) const { return id == &sorted_class_id || Collection::areYouA(id); }
int SortedCollection::areYouA(const char* cls) const {
    return same(cls, "SortedCollection") || Collection::areYouA(cls);
}
const int* SortedCollection::classId() const { return &sorted_class_id; }

status_t SortedCollection::add(EIMObject* element) {
    // After every element that does not sort behind the new one.
    int i = count();
    while (i > 0 && items_[static_cast<size_t>(i - 1)].object &&
           comparator_(items_[static_cast<size_t>(i - 1)].object, element) > 0)
        --i;
    return insertAt(i, {element, element}, g_sortedAdd);
}

int SortedCollection::sortByName(const EIMObject* a, const EIMObject* b) { return compare_names(a, b); }

int SortedCollection::defaultCompare(const EIMObject* a, const EIMObject* b) {
    if (!a || !b) return (a != nullptr) - (b != nullptr);
    auto ta = dynamic_cast<const CollectibleTag*>(a);
    auto tb = dynamic_cast<const CollectibleTag*>(b);
    if (ta && tb) return ta->tag() < tb->tag() ? -1 : ta->tag() > tb->tag() ? 1 : 0;
    auto ia = dynamic_cast<const CollectibleInt*>(a);
    auto ib = dynamic_cast<const CollectibleInt*>(b);
    if (ia && ib) return ia->value() < ib->value() ? -1 : ia->value() > ib->value() ? 1 : 0;
    auto ca = dynamic_cast<const CollectibleChars*>(a);
    auto cb = dynamic_cast<const CollectibleChars*>(b);
    if (ca && cb) return std::strcmp(ca->asCharPointer(), cb->asCharPointer());
    return compare_names(a, b);
}

// ---- Set, SortedSet ----

Set::Set(int capacity) : Collection(capacity) {}
const char* Set::className() const { return "Set"; }
int Set::areYouA(const char* cls) const { return same(cls, "Set") || Collection::areYouA(cls); }

status_t Set::add(EIMObject* element) {
    if (!element) return status_t::NOT_OK;
    for (const Item& it : items_)
        if (it.object && same_element(it.object, element)) return status_t::NOT_OK;
    return insertAt(count(), {element, element}, g_setAdd);
}

SortedSet::SortedSet(CollectionComparator comparator, int capacity) : SortedCollection(comparator, capacity) {}
const char* SortedSet::className() const { return "SortedSet"; }
int SortedSet::areYouA(const char* cls) const { return same(cls, "SortedSet") || SortedCollection::areYouA(cls); }

EIMObject* SortedSet::find(const EIMObject* probe) const {
    if (!probe) return nullptr;
    for (const Item& it : items_)
        if (it.object && comparator()(it.object, probe) == 0) return it.object;
    return nullptr;
}

status_t SortedSet::add(EIMObject* element) {
    if (!element || find(element)) return status_t::NOT_OK;
    return SortedCollection::add(element);
}

// ---- KeyedCollection ----

KeyedCollection::KeyedCollection(int capacity) : managed_(0) {
    if (capacity > 0) entries_.reserve(static_cast<size_t>(capacity));
}

KeyedCollection::~KeyedCollection() {
    std::vector<Entry> entries;
    entries.swap(entries_);
    if (managed_ < 1) return;
    for (const Entry& e : entries) {
        Collection::deleteOwned(e.key, managed_);
        Collection::deleteOwned(e.value, managed_);
    }
}

const char* KeyedCollection::className() const { return "KeyedCollection"; }
int KeyedCollection::areYouA(const int* id) const { return id == &keyed_class_id || EIMObject::areYouA(id); }
int KeyedCollection::areYouA(const char* cls) const { return same(cls, "KeyedCollection") || EIMObject::areYouA(cls); }
const int* KeyedCollection::classId() const { return &keyed_class_id; }
const int* KeyedCollection::keyedClassId() { return &keyed_class_id; }

namespace {

// Maps of up to this many entries are searched by walking them.
const size_t kWalkedMapSize = 8;

size_t kind_hash(int kind, size_t value) { return value * 0x9E3779B97F4A7C15ull + static_cast<size_t>(kind); }

// The hash of a stored key whose equiv is one of the three known ones (its
// class is exactly CollectibleChars, CollectibleInt or CollectibleTag);
// false for any other key.
bool stored_hash(const EIMObject* key, size_t* h) {
    const std::type_info& t = typeid(*key);
    if (t == typeid(CollectibleChars)) {
        *h = kind_hash(1, std::hash<std::string_view>()(static_cast<const CollectibleChars*>(key)->asCharPointer()));
        return true;
    }
    if (t == typeid(CollectibleInt)) {
        *h = kind_hash(2, std::hash<int>()(static_cast<const CollectibleInt*>(key)->value()));
        return true;
    }
    if (t == typeid(CollectibleTag)) {
        *h = kind_hash(3, std::hash<tag_t>()(static_cast<const CollectibleTag*>(key)->tag()));
        return true;
    }
    return false;
}

// The hash under which a probe finds the stored keys equivalent to it: a
// stored key of the three classes is equivalent to any object of its own
// class (or a subclass) with the same text, value or tag.
bool probe_hash(const EIMObject* probe, size_t* h) {
    if (auto c = dynamic_cast<const CollectibleChars*>(probe)) {
        *h = kind_hash(1, std::hash<std::string_view>()(c->asCharPointer()));
        return true;
    }
    if (auto i = dynamic_cast<const CollectibleInt*>(probe)) {
        *h = kind_hash(2, std::hash<int>()(i->value()));
        return true;
    }
    if (auto t = dynamic_cast<const CollectibleTag*>(probe)) {
        *h = kind_hash(3, std::hash<tag_t>()(t->tag()));
        return true;
    }
    return false;
}

}  // namespace

void KeyedCollection::buildIndex() const {
    index_.clear();
    index_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t h = 0;
        if (stored_hash(entries_[i].key, &h)) index_.emplace(h, static_cast<int>(i));
    }
    indexed_ = true;
}

int KeyedCollection::find(const EIMObject* key) const {
    if (!key) return -1;
    size_t h = 0;
    if (entries_.size() > kWalkedMapSize && unhashed_ == 0 && probe_hash(key, &h)) {
        if (!indexed_) buildIndex();
        int best = -1;
        auto range = index_.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            const Entry& e = entries_[static_cast<size_t>(it->second)];
            if ((e.key == key || e.key->equiv(key)) && (best < 0 || it->second < best)) best = it->second;
        }
        return best;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key || entries_[i].key->equiv(key)) return static_cast<int>(i);
    return -1;
}

status_t KeyedCollection::putAt(EIMObject* key, EIMObject* value) {
    if (!key) return status_t::NOT_OK;
    if (add_fails(g_keyedPut)) return status_t::NOT_OK;
    int i = find(key);
    size_t h = 0;
    bool hashed = stored_hash(key, &h);
    if (i < 0) {
        entries_.push_back({key, value});
        if (!hashed) ++unhashed_;
        if (indexed_ && hashed) index_.emplace(h, static_cast<int>(entries_.size() - 1));
        return status_t::OK;
    }
    Entry old = entries_[static_cast<size_t>(i)];
    entries_[static_cast<size_t>(i)] = {key, value};
    size_t oldHash = 0;
    bool oldHashed = stored_hash(old.key, &oldHash);
    if (!oldHashed) --unhashed_;
    if (!hashed) ++unhashed_;
    if (indexed_) {
        if (oldHashed) {
            auto range = index_.equal_range(oldHash);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == i) {
                    index_.erase(it);
                    break;
                }
        }
        if (hashed) index_.emplace(h, i);
    }
    if (managed_ >= 1) {
        if (old.value != value) Collection::deleteOwned(old.value, managed_);
        if (old.key != key) Collection::deleteOwned(old.key, managed_);
    }
    return status_t::OK;
}

EIMObject* KeyedCollection::at(const EIMObject* key) const {
    int i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].value;
}

bool KeyedCollection::includesKey(const EIMObject* key) const { return find(key) >= 0; }

status_t KeyedCollection::removeKey(const EIMObject* key) {
    int i = find(key);
    if (i < 0) return status_t::NOT_OK;
    Entry e = entries_[static_cast<size_t>(i)];
    entries_.erase(entries_.begin() + i);
    size_t h = 0;
    if (!stored_hash(e.key, &h)) --unhashed_;
    // The positions after i moved: the index is built again when needed.
    index_.clear();
    indexed_ = false;
    if (managed_ >= 1) {
        // The probe may be the stored key itself: the caller's pointer is
        // not used after this.
        Collection::deleteOwned(e.value, managed_);
        Collection::deleteOwned(e.key, managed_);
    }
    return status_t::OK;
}

EIMObject* KeyedCollection::keyAt(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return entries_[static_cast<size_t>(position)].key;
}

EIMObject* KeyedCollection::valueAt(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return entries_[static_cast<size_t>(position)].value;
}

int KeyedCollection::set_managed(int mode) {
    int old = managed_;
    managed_ = mode;
    return old;
}

// ---- CharKeyedCollection ----

struct CharKeyedCollection::Entry {
    std::string key;
    EIMObject* value;
};

CharKeyedCollection::CharKeyedCollection(int capacity) : caseSensitive_(true), managed_(0) {
    if (capacity > 0) entries_.reserve(static_cast<size_t>(capacity));
}

CharKeyedCollection::~CharKeyedCollection() {
    // Taken out first: a value's destructor may remove itself by key.
    std::vector<Entry*> entries;
    entries.swap(entries_);
    for (Entry* e : entries) {
        if (managed_ >= 1) Collection::deleteOwned(e->value, managed_);
        delete e;
    }
}

const char* CharKeyedCollection::className() const { return "CharKeyedCollection"; }
int CharKeyedCollection::areYouA(const char* cls) const {
    return same(cls, "CharKeyedCollection") || EIMObject::areYouA(cls);
}

int CharKeyedCollection::find(const char* key) const {
    if (!key) return -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const char* k = entries_[i]->key.c_str();
        if (caseSensitive_ ? std::strcmp(k, key) == 0 : ascii_equal_ignoring_case(k, key))
            return static_cast<int>(i);
    }
    return -1;
}

status_t CharKeyedCollection::putAt(const char* key, EIMObject* value) {
    if (!key) return status_t::NOT_OK;
    if (add_fails(g_charKeyedPut)) return status_t::NOT_OK;
    if (find(key) >= 0) return status_t::NOT_OK;
    entries_.push_back(new Entry{key, value});
    return status_t::OK;
}

EIMObject* CharKeyedCollection::at(const char* key) const {
    int i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)]->value;
}

status_t CharKeyedCollection::removeKey(const char* key) {
    int i = find(key);
    if (i < 0) return status_t::NOT_OK;
    Entry* e = entries_[static_cast<size_t>(i)];
    entries_.erase(entries_.begin() + i);
    if (managed_ >= 1) Collection::deleteOwned(e->value, managed_);
    delete e;
    return status_t::OK;
}

const char* CharKeyedCollection::keyAt(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return entries_[static_cast<size_t>(position)]->key.c_str();
}

EIMObject* CharKeyedCollection::valueAt(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return entries_[static_cast<size_t>(position)]->value;
}

int CharKeyedCollection::set_managed(int mode) {
    int old = managed_;
    managed_ = mode;
    return old;
}

// ---- elements ----

CollectibleChars::CollectibleChars(const char* text, const char* objectName) : EIMObject(objectName), text_(nullptr) {
    setText(text);
}
CollectibleChars::~CollectibleChars() {
    if (text_ != textInline_) delete[] text_;
}
const char* CollectibleChars::className() const { return "CollectibleChars"; }
int CollectibleChars::areYouA(const int* id) const { return id == &chars_class_id || EIMObject::areYouA(id); }
int CollectibleChars::areYouA(const char* cls) const { return same(cls, "CollectibleChars") || EIMObject::areYouA(cls); }
const int* CollectibleChars::classId() const { return &chars_class_id; }
const int* CollectibleChars::charsClassId() { return &chars_class_id; }
char* CollectibleChars::asString() const { return copy_text(asCharPointer()); }
const char* CollectibleChars::asCharPointer() const { return text_ ? text_ : ""; }

void CollectibleChars::setText(const char* text) {
    char* old = text_ != textInline_ ? text_ : nullptr;
    size_t n = text ? std::strlen(text) + 1 : 0;
    if (text && n <= sizeof textInline_) {
        std::memmove(textInline_, text, n);  // the new text may be the old one
        text_ = textInline_;
    } else {
        text_ = copy_text(text);
    }
    delete[] old;
}

int CollectibleChars::equiv(const EIMObject* other) const {
    auto o = dynamic_cast<const CollectibleChars*>(other);
    return o ? std::strcmp(asCharPointer(), o->asCharPointer()) == 0 : 0;
}

CollectibleInt::CollectibleInt(int value, const char* objectName) : EIMObject(objectName), value_(value) {}
const char* CollectibleInt::className() const { return "CollectibleInt"; }
int CollectibleInt::areYouA(const int* id) const { return id == &int_class_id || EIMObject::areYouA(id); }
int CollectibleInt::areYouA(const char* cls) const { return same(cls, "CollectibleInt") || EIMObject::areYouA(cls); }
const int* CollectibleInt::classId() const { return &int_class_id; }
const int* CollectibleInt::intClassId() { return &int_class_id; }

int CollectibleInt::equiv(const EIMObject* other) const {
    auto o = dynamic_cast<const CollectibleInt*>(other);
    return o ? o->value_ == value_ : 0;
}

CollectibleTag::CollectibleTag(tag_t tag, const char* objectName) : EIMObject(objectName), tag_(tag) {}
const char* CollectibleTag::className() const { return "CollectibleTag"; }
int CollectibleTag::areYouA(const int* id) const { return id == &tag_class_id || EIMObject::areYouA(id); }
int CollectibleTag::areYouA(const char* cls) const { return same(cls, "CollectibleTag") || EIMObject::areYouA(cls); }
const int* CollectibleTag::classId() const { return &tag_class_id; }
const int* CollectibleTag::tagClassId() { return &tag_class_id; }

int CollectibleTag::equiv(const EIMObject* other) const {
    auto o = dynamic_cast<const CollectibleTag*>(other);
    return o ? o->tag_ == tag_ : 0;
}
