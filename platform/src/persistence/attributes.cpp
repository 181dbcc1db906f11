// Attribute holders: reads and writes of one attribute of the cached image.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cstring>

using namespace pom_internal;

// Gives typed access to one attribute of one cached object: pomDeclare picks the definition,
// pomInstance picks the object, and the two meet in readValue and writeValue, which the typed
// methods go through. Scalars carry a flag that tells set from unset, while lists are judged by
// whether they hold elements. An unbound holder reads as unset, and writes to it fail.
POMAttribute::POMAttribute() : def_(nullptr), cls_(nullptr), obj_(nullptr) {}
POMAttribute::~POMAttribute() = default;

// The binding changes only after the attribute is found, so a failed call leaves the holder on its
// previous class and definition.
status_t POMAttribute::pomDeclare(POMClass* cls, const char* attr) {
    if (platform_internal::fault_fails("pomDeclare")) return status_t::NOT_OK;
    ClassData* c = Access::data(cls);
    if (!c) return status_t::NOT_OK;
    const AttrDef* a = find_attr(c, attr);
    if (!a) { ERROR_store(3, POM_unknown_attribute, attr, c->name.c_str()); return status_t::NOT_OK; }
    def_ = a;
    cls_ = cls;
    return status_t::OK;
}

// Only the pointer is stored, so the object must outlive its use here. Whether its class has the
// declared attribute is not checked at this point.
status_t POMAttribute::pomInstance(POMObject* obj) {
    if (!obj) return status_t::NOT_OK;
    obj_ = obj;
    return status_t::OK;
}

int POMAttribute::pomId() const { return def_ ? def_->id : 0; }
const char* POMAttribute::pomName() const { return def_ ? def_->name.c_str() : nullptr; }

const Value& POMAttribute::readValue() const {
    Entry* e = Access::entry(obj_);
    if (!def_ || !e || !e->st.alive) return unset_value();
    if (!e->st.imageLoaded && !e->st.isNew && !e->st.deleted) {
        ErrorStoreProtectMark mark;
        ensure_image(e);
    }
    auto it = e->st.image.find(def_->id);
    return it == e->st.image.end() ? unset_value() : it->second;
}

// The one way to a changeable value. The code set by writable is dropped here, so callers learn of
// a refusal only from the null pointer and turn it into NOT_OK.
Value* POMAttribute::writeValue() {
    if (!def_) { ERROR_store(3, POM_holder_not_bound); return nullptr; }
    int code = 0;
    return writable(Access::entry(obj_), def_, &code);
}

bool POMAttribute::isNull() const {
    const Value& v = readValue();
    // List writers such as append never touch the set flag, so a list has to be judged by its
    // contents. An emptied list is therefore null.
    if (def_ && is_list(def_->kind)) return v.sl.empty() && v.il.empty();
    return !v.set;
}

status_t POMAttribute::setNull() {
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    *v = Value();
    return status_t::OK;
}

// --- scalars ---

const char* POMString::getValue() const {
    const Value& v = readValue();
    return v.set ? v.s.c_str() : nullptr;
}

// Unset and empty both come out as "" here; use the pointer form or isNull to tell them apart.
status_t POMString::getValue(String& out) const {
    const char* s = getValue();
    out = s ? s : "";
    return status_t::OK;
}

// Lengths count bytes without the terminator, and a limit of zero or less means none. With maxLen
// 32, a string of 32 bytes passes and one of 33 is refused.
static bool too_long(const AttrDef* d, const char* s) {
    if (!d || !s || d->maxLen <= 0) return false;
    if (std::strlen(s) <= static_cast<size_t>(d->maxLen)) return false;
    ERROR_store(3, POM_value_too_long, d->name.c_str(), s);
    return true;
}

status_t POMString::assign(const char* value) {
    if (platform_internal::fault_fails("POMString::assign")) return status_t::NOT_OK;
    // The length is checked before writeValue, so a refused string never reaches the cached value.
    if (too_long(def_, value)) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    // A null pointer makes the attribute unset, whereas "" is stored as a set, empty string.
    v->set = value != nullptr;
    v->s = value ? value : "";
    return status_t::OK;
}

int POMString::maxLength() const { return def_ ? def_->maxLen : 0; }

tag_t POMTag::getValue() const {
    const Value& v = readValue();
    return v.set ? static_cast<tag_t>(v.i) : NULLTAG;
}

status_t POMTag::assign(tag_t value) {
    if (platform_internal::fault_fails("POMTag::assign")) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    // Assigning NULLTAG is the same as making the reference unset, so isNull is true afterwards.
    v->set = value != NULLTAG;
    v->i = value;
    return status_t::OK;
}

char* POMTag::asString() const {
    char* sm = POM_tag_to_string(getValue());
    const char* text = sm ? sm : "";
    size_t n = std::strlen(text) + 1;
    // The text is moved from SM memory into a new[] array, so the caller must release it with
    // delete[], not SM_free.
    char* out = new char[n];
    std::memcpy(out, text, n);
    SM_free(sm);
    return out;
}

int POMInteger::getValue() const {
    const Value& v = readValue();
    // POM_unset_int is also returned if that very number was assigned; isNull tells the two cases
    // apart.
    return v.set ? static_cast<int>(v.i) : POM_unset_int;
}

status_t POMInteger::assign(int value) {
    if (platform_internal::fault_fails("POMInteger::assign")) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->set = true;
    v->i = value;
    return status_t::OK;
}

date_s POMDate::getValue() const {
    const Value& v = readValue();
    return v.set ? v.d : POM_null_date();
}

status_t POMDate::assign(date_s value) {
    if (platform_internal::fault_fails("POMDate::assign")) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->set = true;
    v->d = value;
    return status_t::OK;
}

status_t POMDate::setCurrentTime() { return assign(POM_current_date()); }

bool POMLogical::getValue() const {
    const Value& v = readValue();
    // An unset logical reads as the definition's initial value, or false without a binding, while
    // isNull still reports it as null.
    if (!v.set) return def_ ? def_->initialLogical : false;
    return v.i != 0;
}

status_t POMLogical::assign(bool value) {
    if (platform_internal::fault_fails("POMLogical::assign")) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->set = true;
    v->i = value ? 1 : 0;
    return status_t::OK;
}

void POMLogical::setInitialValue(bool value) {
    // This writes to the definition itself, not to the object, so every holder bound to the same
    // definition sees the new default for unset values.
    if (def_) const_cast<AttrDef*>(def_)->initialLogical = value;
}

// --- lists ---

static bool out_of_range(int i, size_t n) {
    if (i >= 0 && static_cast<size_t>(i) < n) return false;
    ERROR_store(3, POM_index_out_of_range, std::to_string(i).c_str());
    return true;
}

// Positions past the end are clamped to it: with 3 elements, position 5 becomes 3 and the insert
// appends. Callers must refuse negative positions first, since -1 would turn into a huge size_t
// and silently append too.
static size_t insert_pos(int pos, size_t n) { return static_cast<size_t>(pos) >= n ? n : static_cast<size_t>(pos); }

int POMTagList::length() const { return static_cast<int>(readValue().il.size()); }

tag_t POMTagList::at(int i) const {
    const Value& v = readValue();
    if (out_of_range(i, v.il.size())) return NULLTAG;
    return static_cast<tag_t>(v.il[static_cast<size_t>(i)]);
}

status_t POMTagList::append(tag_t t) {
    if (platform_internal::fault_fails("POMTagList::append")) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.push_back(t);
    return status_t::OK;
}

// Inserts rather than replaces, moving later elements up by one: putting 9 at 0 into [7, 8] gives
// [9, 7, 8].
status_t POMTagList::putAt(tag_t t, int i) {
    if (platform_internal::fault_fails("POMTagList::putAt")) return status_t::NOT_OK;
    if (i < 0) { ERROR_store(3, POM_index_out_of_range, std::to_string(i).c_str()); return status_t::NOT_OK; }
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.insert(v->il.begin() + static_cast<long>(insert_pos(i, v->il.size())), t);
    return status_t::OK;
}

// Takes out the first match only: removing 4 from [4, 9, 4] leaves [9, 4].
status_t POMTagList::remove(tag_t t) {
    if (platform_internal::fault_fails("POMTagList::remove")) return status_t::NOT_OK;
    int i = -1;
    index(t, &i);
    if (i < 0) { ERROR_store(3, POM_not_in_list); return status_t::NOT_OK; }
    return removeAt(i);
}

status_t POMTagList::removeAt(int i) {
    if (platform_internal::fault_fails("POMTagList::removeAt")) return status_t::NOT_OK;
    // The index is checked against the read value first, so a bad one fails before write access is
    // requested.
    if (out_of_range(i, readValue().il.size())) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.erase(v->il.begin() + i);
    return status_t::OK;
}

// A missing tag is no error: the status is still OK and the index is -1, which remove relies on.
status_t POMTagList::index(tag_t t, int* i) const {
    const Value& v = readValue();
    int found = -1;
    for (size_t k = 0; k < v.il.size(); ++k)
        if (v.il[k] == static_cast<int64_t>(t)) { found = static_cast<int>(k); break; }
    if (i) *i = found;
    return status_t::OK;
}

status_t POMTagList::clear() {
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.clear();
    return status_t::OK;
}

status_t POMTagList::getValues(TagList& out) const {
    out.clear();
    for (int64_t t : readValue().il) out.add(static_cast<tag_t>(t));
    return status_t::OK;
}

status_t POMTagList::setValues(const TagList& values) {
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.assign(values.tags().begin(), values.tags().end());
    return status_t::OK;
}

int POMStringList::length() const { return static_cast<int>(readValue().sl.size()); }

status_t POMStringList::at(int i, String& out) const {
    const Value& v = readValue();
    if (out_of_range(i, v.sl.size())) return status_t::NOT_OK;
    out = v.sl[static_cast<size_t>(i)].c_str();
    return status_t::OK;
}

// Unlike the overload with an output string, this one stores no error for a bad index. The pointer
// refers to the cached string and goes stale when the list changes.
const char* POMStringList::at(int i) const {
    const Value& v = readValue();
    if (i < 0 || static_cast<size_t>(i) >= v.sl.size()) return nullptr;
    return v.sl[static_cast<size_t>(i)].c_str();
}

// A null argument is looked up as "", matching putAt, which stores null as an empty string.
int POMStringList::index(const char* s) const {
    const Value& v = readValue();
    for (size_t k = 0; k < v.sl.size(); ++k)
        if (v.sl[k] == (s ? s : "")) return static_cast<int>(k);
    return -1;
}

// The current length is the end position, so putAt does the insert together with its length limit
// and fault checks.
status_t POMStringList::append(const char* s) { return putAt(s, length()); }

status_t POMStringList::putAt(const char* s, int pos) {
    if (platform_internal::fault_fails("POMStringList::putAt")) return status_t::NOT_OK;
    if (pos < 0) { ERROR_store(3, POM_index_out_of_range, std::to_string(pos).c_str()); return status_t::NOT_OK; }
    if (too_long(def_, s)) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->sl.insert(v->sl.begin() + static_cast<long>(insert_pos(pos, v->sl.size())), s ? s : "");
    return status_t::OK;
}

status_t POMStringList::remove(const char* s) {
    int i = index(s);
    if (i < 0) { ERROR_store(3, POM_not_in_list); return status_t::NOT_OK; }
    return removeAt(i);
}

status_t POMStringList::removeAt(int i) {
    if (platform_internal::fault_fails("POMStringList::removeAt")) return status_t::NOT_OK;
    if (out_of_range(i, readValue().sl.size())) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->sl.erase(v->sl.begin() + i);
    return status_t::OK;
}

status_t POMStringList::clear() {
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->sl.clear();
    return status_t::OK;
}

// The caller owns the result and frees each string and then the array with SM_free. Both outputs
// are cleared first, so an empty list gives 0 and null with OK, and a failed allocation leaves
// them that way.
status_t POMStringList::getValues(int* n, char*** values) const {
    if (n) *n = 0;
    if (values) *values = nullptr;
    const Value& v = readValue();
    if (v.sl.empty()) return status_t::OK;
    char** arr = static_cast<char**>(SM_alloc(v.sl.size() * sizeof(char*)));
    if (!arr) return status_t::NOT_OK;
    for (size_t k = 0; k < v.sl.size(); ++k) {
        arr[k] = SM_string_copy(v.sl[k].c_str());
        if (!arr[k]) {
            // Only the k strings copied so far exist, so just those are freed before the array.
            for (size_t j = 0; j < k; ++j) SM_free(arr[j]);
            SM_free(arr);
            return status_t::NOT_OK;
        }
    }
    if (n) *n = static_cast<int>(v.sl.size());
    if (values) *values = arr;
    else {
        // Without a place for the array, the caller gets only the count, and the copies are freed
        // here.
        for (size_t k = 0; k < v.sl.size(); ++k) SM_free(arr[k]);
        SM_free(arr);
    }
    return status_t::OK;
}

int POMStringList::maxLength() const { return def_ ? def_->maxLen : 0; }

int POMIntegerList::length() const { return static_cast<int>(readValue().il.size()); }

status_t POMIntegerList::at(int i, int* value) const {
    const Value& v = readValue();
    if (out_of_range(i, v.il.size())) return status_t::NOT_OK;
    if (value) *value = static_cast<int>(v.il[static_cast<size_t>(i)]);
    return status_t::OK;
}

// Stores no error for a bad index; its POM_unset_int can also be an element's real value, so use
// the other overload when that matters.
int POMIntegerList::at(int i) const {
    const Value& v = readValue();
    if (i < 0 || static_cast<size_t>(i) >= v.il.size()) return POM_unset_int;
    return static_cast<int>(v.il[static_cast<size_t>(i)]);
}

status_t POMIntegerList::append(int value) { return putAt(value, length()); }

status_t POMIntegerList::putAt(int value, int pos) {
    if (platform_internal::fault_fails("POMIntegerList::putAt")) return status_t::NOT_OK;
    if (pos < 0) { ERROR_store(3, POM_index_out_of_range, std::to_string(pos).c_str()); return status_t::NOT_OK; }
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.insert(v->il.begin() + static_cast<long>(insert_pos(pos, v->il.size())), value);
    return status_t::OK;
}

status_t POMIntegerList::removeAt(int i) {
    if (platform_internal::fault_fails("POMIntegerList::removeAt")) return status_t::NOT_OK;
    if (out_of_range(i, readValue().il.size())) return status_t::NOT_OK;
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.erase(v->il.begin() + i);
    return status_t::OK;
}

status_t POMIntegerList::clear() {
    Value* v = writeValue();
    if (!v) return status_t::NOT_OK;
    v->il.clear();
    return status_t::OK;
}

// Works like the string list's getValues, but the result is one block, so a single SM_free
// releases it. Elements are held as 64-bit values and narrowed to int on the way out.
status_t POMIntegerList::getValues(int* n, int** values) const {
    if (n) *n = 0;
    if (values) *values = nullptr;
    const Value& v = readValue();
    if (v.il.empty()) return status_t::OK;
    int* arr = static_cast<int*>(SM_alloc(v.il.size() * sizeof(int)));
    if (!arr) return status_t::NOT_OK;
    for (size_t k = 0; k < v.il.size(); ++k) arr[k] = static_cast<int>(v.il[k]);
    if (n) *n = static_cast<int>(v.il.size());
    if (values) *values = arr;
    else SM_free(arr);
    return status_t::OK;
}
