// The type service: type objects, the type chain, property descriptors and
// property tags, and the type resolver of the message dispatch.

#include "platform/types_service.h"

#include "internal/core.h"
#include "internal/messages.h"
#include "internal/objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/messages.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pi = platform_internal;
namespace pom = pom_internal;

// ---- quiet reads of the object store (no fault counting, nothing stored) ----

namespace platform_internal {

namespace {

// A live entry with its image, or null. Nothing is stored.
pom::Entry* readable_entry(tag_t t) {
    int code = 0;
    pom::Entry* e = pom::live_entry(t, &code, false);
    if (!e) return nullptr;
    int before = ERROR_store_count();
    int rc = pom::ensure_image(e);
    while (ERROR_store_count() > before) ERROR_store_forget_last_error();
    if (rc || !e->cls) return nullptr;
    return e;
}

const pom::Value* image_value(pom::Entry* e, const char* attr) {
    const pom::AttrDef* a = pom::find_attr(e->cls, attr);
    if (!a) return nullptr;
    auto it = e->st.image.find(a->id);
    return it == e->st.image.end() ? &pom::unset_value() : &it->second;
}

bool is_class(pom::Entry* e, const char* cls) {
    pom::ClassData* c = pom::find_class(cls);
    return c && e->cls && pom::descends(e->cls, c);
}

}  // namespace

// The string attribute `attr` of an object as cached; false when it cannot
// be read. *isSet tells an unset value from "".
bool read_string_attr(tag_t t, const char* attr, std::string* out, bool* isSet) {
    pom::Entry* e = readable_entry(t);
    if (!e) return false;
    const pom::Value* v = image_value(e, attr);
    if (!v) return false;
    *out = v->set ? v->s : std::string();
    if (isSet) *isSet = v->set;
    return true;
}

bool read_tag_attr(tag_t t, const char* attr, tag_t* out) {
    pom::Entry* e = readable_entry(t);
    if (!e) return false;
    const pom::Value* v = image_value(e, attr);
    if (!v) return false;
    *out = v->set ? static_cast<tag_t>(v->i) : NULLTAG;
    return true;
}

// The exact class name of an object ("" when it cannot be read).
std::string class_name_of(tag_t t) {
    pom::Entry* e = readable_entry(t);
    return e ? e->cls->name : std::string();
}

bool is_instance_of(tag_t t, const char* cls) {
    pom::Entry* e = readable_entry(t);
    return e && is_class(e, cls);
}

// The object of class `cls` (or a descendant) whose string attribute `attr`
// equals `value` exactly: first among this session's cached objects (new or
// changed, on their cached values), then among the saved rows (skipping
// objects whose cached value now differs, or that are deleted). NULLTAG when
// none; *code receives a database failure (stored).
tag_t find_by_string(const char* cls, const char* attr, const char* value, int* code) {
    *code = 0;
    if (!value) return NULLTAG;
    pom::State& s = pom::state();
    if (!s.db) return NULLTAG;
    pom::ClassData* c = pom::find_class(cls);
    if (!c || !c->saved) return NULLTAG;
    const pom::AttrDef* a = pom::find_attr(c, attr);
    if (!a || a->kind != pom::Kind::String) return NULLTAG;
    tag_t best = NULLTAG;
    // Only new and changed objects can hold a value the saved rows lack.
    for (pom::Entry* e : pom::dirty_entries()) {
        if (!e->st.alive || e->st.deleted || !e->st.imageLoaded || !e->cls || !pom::descends(e->cls, c)) continue;
        auto it = e->st.image.find(a->id);
        if (it == e->st.image.end() || !it->second.set || it->second.s != value) continue;
        if (!best || e->tag < best) best = e->tag;
    }
    if (best) return best;
    std::string sql = "SELECT puid FROM " + pom::quote_ident(a->owner->table) + " WHERE " +
                      pom::quote_ident(a->column) + " = ? ORDER BY puid";
    sqlite3_stmt* q = pom::stmt(sql);
    if (!q) {
        *code = POM_database_error;
        return NULLTAG;
    }
    sqlite3_bind_text(q, 1, value, -1, SQLITE_TRANSIENT);
    std::vector<int64_t> puids;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) puids.push_back(sqlite3_column_int64(q, 0));
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) {
        *code = pom::db_error("lookup by name");
        return NULLTAG;
    }
    for (int64_t puid : puids) {
        tag_t t = pom::tag_for_puid(puid);
        pom::Entry* e = pom::entry_of(t);
        if (!e) continue;
        if (e->st.deleted) continue;
        // A changed cached value hides the row's; an unchanged cache trusts
        // the row (another process may have written it since the read).
        if (e->st.imageLoaded && (e->st.modified || e->st.isNew)) {
            auto it = e->st.image.find(a->id);
            if (it == e->st.image.end() || !it->second.set || it->second.s != value) continue;
        }
        return t;
    }
    return NULLTAG;
}

// Every live object of class `cls` (or a descendant): the saved rows and
// this session's new objects, ascending tag order.
std::vector<tag_t> instances_with_new(const char* cls) {
    std::set<tag_t> out;
    pom::State& s = pom::state();
    pom::ClassData* c = pom::find_class(cls);
    if (!s.db || !c || !c->saved) return {};
    std::string sql = "SELECT puid FROM " + pom::quote_ident(c->table) + " ORDER BY puid";
    if (sqlite3_stmt* q = pom::stmt(sql)) {
        while (sqlite3_step(q) == SQLITE_ROW) {
            tag_t t = pom::tag_for_puid(sqlite3_column_int64(q, 0));
            pom::Entry* e = pom::entry_of(t);
            if (e && !e->st.deleted) out.insert(t);
        }
        sqlite3_reset(q);
    }
    for (pom::Entry* e : pom::dirty_entries())
        if (e->st.alive && !e->st.deleted && e->st.isNew && e->cls && pom::descends(e->cls, c)) out.insert(e->tag);
    return std::vector<tag_t>(out.begin(), out.end());
}

}  // namespace platform_internal

// ---- the service's state ----

namespace {

const char* kTypeClass = "IxarType";

struct PropRec {
    tag_t owner;
    std::string name;
    PropertyDescriptor* desc;
};

struct TypesState {
    std::vector<std::pair<tag_t, int>> changed;
    struct ParentCall { tag_t type, parent; int result; };
    std::vector<ParentCall> parentCalls;
    struct RuntimeCall { tag_t type; std::string name; int valueType, maxLength, result; };
    std::vector<RuntimeCall> runtimeCalls;
    // Runtime properties by (type, name); persistent ones by (type, class, name),
    // the class given only for objects without a type.
    std::map<std::pair<tag_t, std::string>, std::unique_ptr<PropertyDescriptor>> runtime;
    std::map<std::tuple<tag_t, std::string, std::string>, std::unique_ptr<PropertyDescriptor>> persistent;
    std::map<std::pair<tag_t, std::string>, tag_t> propTags;
    std::map<tag_t, PropRec> props;
    tag_t nextProp = 0xC0000001u;
    bool setClassNameRegistered = false;
    // Types whose "IXARTYPE_init_intl_props" has run since the open.
    std::set<tag_t> setUp;
};

TypesState& ts() {
    static TypesState* s = new TypesState;  // never destroyed: usable from exit handlers
    return *s;
}

void reset_types() { ts() = TypesState(); }
pi::ResetHook typesReset(reset_types);

int store(int code, const char* t1 = nullptr, const char* t2 = nullptr) {
    ERROR_store(3, code, t1, t2);
    return code;
}

bool valid_type_name(const char* name) {
    return name && *name && std::strlen(name) <= IXARTYPE_name_size;
}

bool class_known(const char* cls) {
    pom::ClassData* c = cls && *cls ? pom::find_class(cls) : nullptr;
    return c && c->saved;
}

// True when `cls` is `ancestor` or descends from it (case of both ignored).
bool class_descends(const std::string& cls, const std::string& ancestor) {
    pom::ClassData* c = pom::find_class(cls.c_str());
    pom::ClassData* a = pom::find_class(ancestor.c_str());
    return c && a && pom::descends(c, a);
}

std::vector<std::string> class_path(const std::string& cls) {
    std::vector<std::string> out;
    for (pom::ClassData* c = cls.empty() ? nullptr : pom::find_class(cls.c_str()); c; c = c->parent)
        out.push_back(c->name);
    return out;
}

void add_name(std::vector<std::string>& names, const std::string& n) {
    for (const std::string& x : names)
        if (x == n) return;
    names.push_back(n);
}

struct TypeFields {
    std::string name;
    std::string cls;
    tag_t parent = NULLTAG;
};

bool read_type(tag_t t, TypeFields* f) {
    if (!pi::is_instance_of(t, kTypeClass)) return false;
    bool set = false;
    if (!pi::read_string_attr(t, "type_name", &f->name, &set)) return false;
    pi::read_string_attr(t, "type_class", &f->cls, &set);
    pi::read_tag_attr(t, "parent_type", &f->parent);
    return true;
}

struct Chain {
    std::vector<tag_t> types;
    std::vector<std::string> names;
};

Chain build_chain(tag_t t) {
    Chain c;
    std::set<tag_t> seen;
    std::string cls;
    tag_t cur = t;
    while (cur && !seen.count(cur)) {
        seen.insert(cur);
        TypeFields f;
        if (!read_type(cur, &f)) break;
        c.types.push_back(cur);
        add_name(c.names, f.name);
        cls = f.cls;
        if (f.parent) {
            cur = f.parent;
            continue;
        }
        if (!f.cls.empty() && f.cls != f.name) {
            tag_t n = pi::find_type_quietly(f.cls.c_str());
            if (n && !seen.count(n)) {
                cur = n;
                continue;
            }
        }
        break;
    }
    for (const std::string& n : class_path(cls)) add_name(c.names, n);
    return c;
}

// True when the type `t` is of `kind`: `kind` names the type itself, a type on
// its chain, its class or a class it descends from (class names ignore case).
// So the lookups "the type X of type X", "KXMASTER of type Dataset" and "a
// relation type of class IxarRelation" all find their type.
bool type_is_of(tag_t t, const char* kind) {
    for (const std::string& n : build_chain(t).names)
        if (n == kind) return true;
    TypeFields f;
    return read_type(t, &f) && class_descends(f.cls, kind);
}

// The handler of "set_class_name" on type objects: (type object, class name).
int set_class_name_handler(METHOD_message_t* msg, METHOD_args_t args) {
    tag_t type = args.tag();
    const char* cls = args.text();
    if (!type) type = msg->object_tag;
    IxarType* t = nullptr;
    if (!Tag(type).object(kTypeClass, &t).ok()) return ERROR_store_ask_last_ifail();
    return t->setClassName(cls).ok() ? 0 : ERROR_store_ask_last_ifail();
}

void ensure_set_class_name() {
    if (ts().setClassNameRegistered) return;
    METHOD_id_t m{0};
    if (METHOD_find_method(kTypeClass, "set_class_name", &m) == 0 && m.id == 0)
        METHOD_register_method(kTypeClass, "set_class_name", set_class_name_handler, nullptr, &m);
    ts().setClassNameRegistered = true;
}

// The dispatch's view of a tag: a type object raised on as a type answers
// its type chain; raised on as an object, its chain and then the class path
// of "IxarType" (where "set_class_name" is served). Other objects answer the
// chain of their stored object type (workspace objects), then their class path.
std::vector<std::string> resolve(tag_t tag, bool isTypeTag) {
    if (!POM_database_is_open() || !tag) return {};
    int before = ERROR_store_count();
    std::vector<std::string> names;
    if (pi::is_instance_of(tag, kTypeClass)) {
        names = build_chain(tag).names;
        if (!isTypeTag) {
            ensure_set_class_name();
            for (const std::string& n : class_path(pi::class_name_of(tag))) add_name(names, n);
        }
    } else if (!isTypeTag) {
        std::string cls = pi::class_name_of(tag);
        std::string otype;
        bool set = false;
        if (!cls.empty() && pi::is_instance_of(tag, "WorkspaceObject") &&
            pi::read_string_attr(tag, "object_type", &otype, &set) && set && !otype.empty()) {
            tag_t ty = pi::find_type_quietly(otype.c_str());
            if (ty) names = build_chain(ty).names;
            else names.push_back(otype);
        }
        for (const std::string& n : class_path(cls)) add_name(names, n);
    }
    while (ERROR_store_count() > before) ERROR_store_forget_last_error();
    return names;
}

struct ResolverInstaller {
    ResolverInstaller() { pi::set_message_type_resolver(resolve); }
} resolverInstaller;

POMObject* make_type_object() { return new IxarTypeP; }

int value_type_of(pom::Kind k) {
    switch (k) {
        case pom::Kind::String:
        case pom::Kind::StringList: return PROP_string;
        case pom::Kind::Int:
        case pom::Kind::IntList: return PROP_int;
        case pom::Kind::Date: return PROP_date;
        case pom::Kind::Tag:
        case pom::Kind::TagList: return PROP_tag;
        case pom::Kind::Logical: return PROP_logical;
    }
    return 0;
}

// The descriptor of property `name` of the type (or, with type NULLTAG, of
// the class `cls`); null when there is none.
// Raises "IXARTYPE_init_intl_props" on a type the first time its properties
// are needed in this open, so the handlers registered for the type (or an
// ancestor) add their properties before anyone reads them. Nothing it stores
// is kept; when no handler serves the type yet (36002) it is tried again at
// the next use.
void ensure_set_up(tag_t type) {
    if (!type || ts().setUp.count(type)) return;
    ts().setUp.insert(type);
    int id = 0;
    ErrorStoreProtectMark mark;
    int rc = METHOD_get_message_id("IXARTYPE_init_intl_props", &id);
    if (rc == 0) rc = METHOD_execute_using(0, type, id, type);
    mark.clear();
    if (rc == 36002) ts().setUp.erase(type);  // no handler serves the type yet
    pi::log_call("types", "init_intl_props " + std::to_string(type) + " -> " + std::to_string(rc));
}

}  // namespace

namespace platform_internal {
void mark_type_set_up(tag_t type) { ts().setUp.insert(type); }
}  // namespace platform_internal

namespace {

PropertyDescriptor* find_property(tag_t type, const std::string& objectClass, const char* name) {
    if (!name) return nullptr;
    if (type)
        for (tag_t t : build_chain(type).types) ensure_set_up(t);  // inherited runtime properties too
    std::string cls = objectClass;
    if (type) {
        Chain ch = build_chain(type);
        for (tag_t t : ch.types) {
            auto it = ts().runtime.find({t, name});
            if (it != ts().runtime.end()) return it->second.get();
        }
        TypeFields f;
        if (!read_type(type, &f)) return nullptr;
        cls = f.cls;
    }
    pom::ClassData* c = cls.empty() ? nullptr : pom::find_class(cls.c_str());
    const pom::AttrDef* a = c ? pom::find_attr(c, name) : nullptr;
    if (!a) return nullptr;
    auto key = std::make_tuple(type, type ? std::string() : cls, std::string(name));
    auto& slot = ts().persistent[key];
    if (!slot) slot.reset(new PropertyDescriptor(name, type, value_type_of(a->kind), a->maxLen, false));
    return slot.get();
}

// The type whose properties an object has: its stored object type, else the
// first type named like a class on its class path; NULLTAG for none.
tag_t owner_type(tag_t object) {
    std::string otype;
    bool set = false;
    if (pi::is_instance_of(object, "WorkspaceObject") && pi::read_string_attr(object, "object_type", &otype, &set) &&
        set && !otype.empty())
        if (tag_t t = pi::find_type_quietly(otype.c_str())) return t;
    for (const std::string& c : class_path(pi::class_name_of(object)))
        if (tag_t t = pi::find_type_quietly(c.c_str())) return t;
    return NULLTAG;
}

int type_or_store(tag_t t) {
    if (!pi::is_instance_of(t, kTypeClass)) return store(IXARTYPE_not_a_type, std::to_string(t).c_str());
    return 0;
}

std::string date_text(const date_s& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    return buf;
}

// The value of a persistent property as text; false when it has none.
bool attribute_text(tag_t owner, const std::string& name, std::string* out) {
    pom::Entry* e = pi::readable_entry(owner);
    if (!e) return false;
    const pom::AttrDef* a = pom::find_attr(e->cls, name.c_str());
    if (!a) return false;
    auto it = e->st.image.find(a->id);
    if (it == e->st.image.end()) return false;
    const pom::Value& v = it->second;
    switch (a->kind) {
        case pom::Kind::String:
            if (!v.set) return false;
            *out = v.s;
            return true;
        case pom::Kind::Int:
            if (!v.set) return false;
            *out = std::to_string(v.i);
            return true;
        case pom::Kind::Logical:
            if (!v.set) return false;
            *out = v.i ? "true" : "false";
            return true;
        case pom::Kind::Date:
            if (!v.set) return false;
            *out = date_text(v.d);
            return true;
        case pom::Kind::Tag: {
            if (!v.set || !v.i) return false;
            char* s = POM_tag_to_string(static_cast<tag_t>(v.i));
            *out = s ? s : "";
            SM_free(s);
            return true;
        }
        case pom::Kind::StringList:
        case pom::Kind::IntList:
        case pom::Kind::TagList: {
            std::string joined;
            size_t n = a->kind == pom::Kind::StringList ? v.sl.size() : v.il.size();
            if (n == 0) return false;
            for (size_t i = 0; i < n; ++i) {
                if (i) joined += ",";
                if (a->kind == pom::Kind::StringList) {
                    joined += v.sl[i];
                } else if (a->kind == pom::Kind::IntList) {
                    joined += std::to_string(v.il[i]);
                } else {
                    char* s = POM_tag_to_string(static_cast<tag_t>(v.il[i]));
                    joined += s ? s : "";
                    SM_free(s);
                }
            }
            *out = joined;
            return true;
        }
    }
    return false;
}

// The value of a property: the "PROP_ask_value_string" handler along the
// owner's chain, else the attribute. *value is an SM copy or null.
int property_value(tag_t prop, char** value) {
    auto it = ts().props.find(prop);
    if (it == ts().props.end()) return store(IXARTYPE_not_a_property, std::to_string(prop).c_str());
    const PropRec rec = it->second;
    int before = ERROR_store_count();
    char* out = nullptr;
    int rc = pi::execute_prop_message(rec.owner, rec.name.c_str(), "PROP_ask_value_string", prop, &out);
    if (rc == 36002 || rc == 36004) {
        while (ERROR_store_count() > before) ERROR_store_forget_last_error();
        std::string text;
        if (!rec.desc->isRuntime() && attribute_text(rec.owner, rec.name, &text)) *value = SM_string_copy(text.c_str());
        return 0;
    }
    if (rc) {
        SM_free(out);
        return rc;
    }
    *value = out;
    return 0;
}

}  // namespace

// ---- internals offered to the other services ----

namespace platform_internal {

std::vector<std::string> type_chain(tag_t type) {
    if (!is_instance_of(type, kTypeClass)) return {};
    return build_chain(type).names;
}

tag_t find_type_quietly(const char* name) {
    int code = 0;
    int before = ERROR_store_count();
    tag_t t = find_by_string(kTypeClass, "type_name", name, &code);
    while (ERROR_store_count() > before) ERROR_store_forget_last_error();
    return t;
}

void register_type_factory() {
    auto& f = pom::state().factories;
    if (!f.count(kTypeClass)) f[kTypeClass] = make_type_object;
}

}  // namespace platform_internal

// ---- IxarType ----

static int ixar_type_class_id;

IxarType::IxarType() {
    pom::ClassData* c = pom::find_class(kTypeClass);
    POMClass* def = c && c->saved ? pom::face_of(c) : nullptr;
    if (def) {
        typeName_.pomDeclare(def, "type_name");
        typeClass_.pomDeclare(def, "type_class");
        parentType_.pomDeclare(def, "parent_type");
    }
    typeName_.pomInstance(this);
    typeClass_.pomInstance(this);
    parentType_.pomInstance(this);
}

IxarType::~IxarType() = default;
IxarTypeP::~IxarTypeP() = default;

const char* IxarType::className() const { return kTypeClass; }
int IxarType::areYouA(const int* id) const { return id == &ixar_type_class_id || POMAppObject::areYouA(id); }
int IxarType::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, kTypeClass) == 0) || POMAppObject::areYouA(cls);
}
const int* IxarType::classId() const { return &ixar_type_class_id; }
const int* IxarType::ixarTypeClassId() { return &ixar_type_class_id; }

const char* IxarType::name() const { return typeName_.getValue(); }

const char* IxarType::name(const char* newName) { return setName(newName).ok() ? name() : nullptr; }

status_t IxarType::create(const char* name, const char* cls, IxarType** out, bool flag) {
    if (out) *out = nullptr;
    if (pi::fault_fails("IxarType::create")) return status_t::NOT_OK;
    if (!out) { store(POM_invalid_argument); return status_t::NOT_OK; }
    if (!pom::require_db()) return status_t::NOT_OK;
    if (!valid_type_name(name)) { store(IXARTYPE_invalid_name, name); return status_t::NOT_OK; }
    if (!class_known(cls)) { store(IXARTYPE_unknown_class, cls); return status_t::NOT_OK; }
    int code = 0;
    if (pi::find_by_string(kTypeClass, "type_name", name, &code)) { store(IXARTYPE_name_taken, name); return status_t::NOT_OK; }
    if (code) return status_t::NOT_OK;
    pi::register_type_factory();
    IxarTypeP* t = new IxarTypeP;
    if (!t) { store(POM_internal_error, "out of memory"); return status_t::NOT_OK; }
    bool made = false;
    try {
        made = t->POMAppObject::create().ok();
    } catch (...) {
        delete t;  // not in the cache yet: a thrown creation leaves nothing
        throw;
    }
    if (!made) {
        delete t;
        return status_t::NOT_OK;
    }
    if (!t->typeName_.assign(name).ok() || !t->typeClass_.assign(pom::find_class(cls)->name.c_str()).ok()) {
        t->destroy();
        return status_t::NOT_OK;
    }
    pi::log_call("types", std::string("create ") + name + " " + cls + (flag ? " 1" : " 0"));
    *out = t;
    return status_t::OK;
}

status_t IxarType::create(const char* name, const char* cls, IxarType** out) { return create(name, cls, out, false); }

status_t IxarType::askClassName(char** cls) const {
    if (cls) *cls = nullptr;
    if (pi::fault_fails("IxarType::askClassName", tag())) return status_t::NOT_OK;
    if (!cls) { store(POM_invalid_argument); return status_t::NOT_OK; }
    const char* v = typeClass_.getValue();
    *cls = SM_string_copy(v ? v : "");
    return *cls ? status_t::OK : status_t::NOT_OK;  // a failed copy stored its code
}

status_t IxarType::askName(char** out) const {
    if (out) *out = nullptr;
    if (pi::fault_fails("IxarType::askName", tag())) return status_t::NOT_OK;
    if (!out) { store(POM_invalid_argument); return status_t::NOT_OK; }
    const char* v = typeName_.getValue();
    *out = SM_string_copy(v ? v : "");
    return *out ? status_t::OK : status_t::NOT_OK;  // a failed copy stored its code
}

status_t IxarType::askName(String& out) const {
    out.clear();
    if (pi::fault_fails("IxarType::askName", tag())) return status_t::NOT_OK;
    return typeName_.getValue(out);
}

status_t IxarType::setName(const char* newName) {
    if (pi::fault_fails("IxarType::setName", tag())) return status_t::NOT_OK;
    if (!valid_type_name(newName)) { store(IXARTYPE_invalid_name, newName); return status_t::NOT_OK; }
    const char* cur = typeName_.getValue();
    if (cur && std::strcmp(cur, newName) == 0) return status_t::OK;
    int code = 0;
    tag_t other = pi::find_by_string(kTypeClass, "type_name", newName, &code);
    if (code) return status_t::NOT_OK;
    if (other && other != tag()) { store(IXARTYPE_name_taken, newName); return status_t::NOT_OK; }
    pi::log_call("types", std::string("rename ") + (cur ? cur : "") + " " + newName);
    return typeName_.assign(newName);
}

status_t IxarType::setClassName(const char* cls) {
    if (!class_known(cls)) { store(IXARTYPE_unknown_class, cls); return status_t::NOT_OK; }
    pi::log_call("types", std::string("set_class_name ") + (name() ? name() : "") + " " + cls);
    return typeClass_.assign(pom::find_class(cls)->name.c_str());
}

tag_t IxarType::parentTypeTag() const { return parentType_.getValue(); }

status_t IxarType::setParentTypeTag(tag_t parent) { return parentType_.assign(parent); }

status_t IxarType::save() {
    if (pi::fault_fails("IxarType::save", tag())) return status_t::NOT_OK;
    return POMAppObject::save();
}

status_t IxarType::refresh(int lockIt, int isLockForDelete) {
    if (pi::fault_fails("IxarType::refresh", tag())) return status_t::NOT_OK;
    return POMAppObject::refresh(lockIt, isLockForDelete);
}

status_t IxarType::destroy() {
    pom::DestroyRunning running;  // the object stays while this runs
    if (pi::fault_fails("IxarType::destroy", tag())) return status_t::NOT_OK;
    pi::log_call("types", std::string("destroy ") + (name() ? name() : ""));
    return POMAppObject::destroy();
}

status_t IxarType::isTypeOf(const char* typeName, bool* answer) const {
    if (answer) *answer = false;
    if (pi::fault_fails("IxarType::isTypeOf", tag())) return status_t::NOT_OK;
    if (!typeName || !answer) { store(POM_invalid_argument); return status_t::NOT_OK; }
    std::vector<std::string> names = build_chain(tag()).names;
    const char* cls = typeClass_.getValue();
    for (const std::string& n : class_path(cls ? cls : "")) add_name(names, n);
    for (const std::string& n : names)
        if (n == typeName) *answer = true;
    return status_t::OK;
}

int IxarType::askPropertyDescriptor(const char* name, PropertyDescriptor*& out) {
    out = nullptr;
    if (int rc = pi::fault_rc("IxarType::askPropertyDescriptor", tag())) return rc;
    out = find_property(tag(), std::string(), name);
    if (!out) return store(IXARTYPE_unknown_property, name, this->name());
    return 0;
}

int IxarType::addToChangedTagList(tag_t tag, int flag) {
    pi::record_into(ts().changed, std::make_pair(tag, flag));
    pi::log_call("types", "changed " + std::to_string(tag) + " " + std::to_string(flag));
    return 0;
}

int IxarType::findTypesForClass(const char* cls, int* count, tag_t** types) {
    if (count) *count = 0;
    if (types) *types = nullptr;
    if (int rc = pi::fault_rc("IxarType::findTypesForClass")) return rc;
    if (!cls || !count || !types) return store(POM_invalid_argument);
    if (!pom::require_db()) return POM_no_database;
    std::vector<tag_t> hits;
    for (tag_t t : pi::instances_with_new(kTypeClass)) {
        TypeFields f;
        if (read_type(t, &f) && class_descends(f.cls, cls)) hits.push_back(t);
    }
    if (hits.empty()) return 0;
    *types = static_cast<tag_t*>(SM_alloc(hits.size() * sizeof(tag_t)));
    if (!*types) return store(POM_internal_error, "out of memory");
    std::memcpy(*types, hits.data(), hits.size() * sizeof(tag_t));
    *count = static_cast<int>(hits.size());
    return 0;
}

status_t IxarType::find(const char* name, IxarType*& out) {
    out = nullptr;
    if (pi::fault_fails("IxarType::find")) return status_t::NOT_OK;
    if (!pom::require_db()) return status_t::NOT_OK;
    int code = 0;
    tag_t t = pi::find_by_string(kTypeClass, "type_name", name, &code);
    if (code) return status_t::NOT_OK;
    if (!t) return status_t::OK;
    pi::register_type_factory();
    return Tag(t).object(kTypeClass, &out);
}

int IxarType::findType(const char* name, const char* cls, IxarType** out) {
    if (out) *out = nullptr;
    if (int rc = pi::fault_rc("IxarType::findType")) return rc;
    if (!out) return store(POM_invalid_argument);
    tag_t t = NULLTAG;
    if (int rc = IXARTYPE_find_type(name, cls, &t)) return rc;
    if (!t) return 0;
    pi::register_type_factory();
    if (!Tag(t).object(kTypeClass, out).ok()) return ERROR_store_ask_last_ifail();
    return 0;
}

// ---- PropertyDescriptor ----

PropertyDescriptor::PropertyDescriptor(const char* name, tag_t typeTag, int valueType, int maxLength, bool runtime)
    : name_(name ? name : ""), type_(typeTag), valueType_(valueType), maxLength_(maxLength), runtime_(runtime) {}

const char* PropertyDescriptor::name() const { return name_.c_str(); }
tag_t PropertyDescriptor::typeTag() const { return type_; }
int PropertyDescriptor::valueType() const { return valueType_; }
int PropertyDescriptor::maxLength() const { return maxLength_; }
bool PropertyDescriptor::isRuntime() const { return runtime_; }
int PropertyDescriptor::protection() const { return protection_; }
bool PropertyDescriptor::isReadWrite() const { return readWrite_; }

status_t PropertyDescriptor::setReadWrite() {
    if (pi::fault_fails("PropertyDescriptor::setReadWrite", type_)) return status_t::NOT_OK;
    readWrite_ = true;
    return status_t::OK;
}

// ---- flat calls ----

extern "C" {

int IXARTYPE_ask_type(const char* name, tag_t* type) {
    if (type) *type = NULLTAG;
    if (int rc = pi::fault_rc("IXARTYPE_ask_type")) return rc;
    if (!type) return store(POM_invalid_argument);
    if (!name) return store(IXARTYPE_invalid_name);
    if (!pom::require_db()) return POM_no_database;
    int code = 0;
    tag_t t = pi::find_by_string(kTypeClass, "type_name", name, &code);
    if (code) return code;
    if (!t) return store(IXARTYPE_not_found, name);
    pi::register_type_factory();
    *type = t;
    return 0;
}

int IXARTYPE_find_type(const char* name, const char* cls, tag_t* type) {
    if (type) *type = NULLTAG;
    if (int rc = pi::fault_rc("IXARTYPE_find_type")) return rc;
    if (!type) return store(POM_invalid_argument);
    if (!pom::require_db()) return POM_no_database;
    if (!name) return 0;
    int code = 0;
    tag_t t = pi::find_by_string(kTypeClass, "type_name", name, &code);
    if (code) return code;
    if (!t) return 0;
    if (cls && *cls && !type_is_of(t, cls)) return 0;
    pi::register_type_factory();
    *type = t;
    return 0;
}

int IXARTYPE_set_parent_type(tag_t type, tag_t parent) {
    int rc = pi::fault_rc("IXARTYPE_set_parent_type", type);
    if (!rc) rc = type_or_store(type);
    if (!rc && parent) rc = type_or_store(parent);
    IxarType* t = nullptr;
    if (!rc) {
        pi::register_type_factory();
        if (!Tag(type).object(kTypeClass, &t).ok()) rc = ERROR_store_ask_last_ifail();
    }
    if (!rc && !t->setParentTypeTag(parent).ok()) rc = ERROR_store_ask_last_ifail();
    if (!rc && !t->isNew()) {
        // Written through: the platform keeps the relation itself.
        bool locked = t->isLocked();
        if (!locked && !t->lock(0).ok()) rc = ERROR_store_ask_last_ifail();
        if (!rc && !t->POMAppObject::save().ok()) rc = ERROR_store_ask_last_ifail();
        if (!locked && t->isLocked()) t->unlock();
    }
    pi::record_into(ts().parentCalls, TypesState::ParentCall{type, parent, rc});
    pi::log_call("types", "set_parent_type " + std::to_string(type) + " " + std::to_string(parent) + " -> " +
                              std::to_string(rc));
    return rc;
}

int IXARTYPE_add_runtime_property(tag_t type, const char* name, int valueType, int maxLength,
                                  PropertyDescriptor** desc) {
    if (desc) *desc = nullptr;
    int rc = pi::fault_rc("IXARTYPE_add_runtime_property", type);
    if (!rc) rc = type_or_store(type);
    if (!rc && (!name || !*name)) rc = store(IXARTYPE_property_refused, name);
    PropertyDescriptor* d = nullptr;
    if (!rc) {
        auto it = ts().runtime.find({type, name});
        if (it != ts().runtime.end()) {
            d = it->second.get();
        } else {
            TypeFields f;
            read_type(type, &f);
            pom::ClassData* c = f.cls.empty() ? nullptr : pom::find_class(f.cls.c_str());
            if (c && pom::find_attr(c, name)) {
                rc = store(IXARTYPE_property_refused, name, f.name.c_str());
            } else {
                auto& slot = ts().runtime[{type, name}];
                slot.reset(new PropertyDescriptor(name, type, valueType, maxLength, true));
                d = slot.get();
            }
        }
    }
    if (desc) *desc = d;
    pi::record_into(ts().runtimeCalls, TypesState::RuntimeCall{type, name ? name : "", valueType, maxLength, rc});
    pi::log_call("types", "add_runtime_property " + std::to_string(type) + " " + (name ? name : "<null>") + " " +
                              std::to_string(valueType) + " " + std::to_string(maxLength) + " -> " + std::to_string(rc));
    return rc;
}

int IXARTYPE_ask_property_by_name(tag_t type, const char* name, PropertyDescriptor** desc) {
    if (desc) *desc = nullptr;
    if (int rc = pi::fault_rc("IXARTYPE_ask_property_by_name", type)) return rc;
    if (int rc = type_or_store(type)) return rc;
    PropertyDescriptor* d = find_property(type, std::string(), name);
    if (!d) return store(IXARTYPE_unknown_property, name);
    if (desc) *desc = d;
    return 0;
}

int PROPDESC_set_protection(PropertyDescriptor* desc, int protection) {
    if (int rc = pi::fault_rc("PROPDESC_set_protection", desc ? desc->typeTag() : 0)) return rc;
    if (!desc) return store(IXARTYPE_not_a_property);
    desc->setProtection(protection);
    return 0;
}

int PROP_ask_property_by_name(tag_t object, const char* name, tag_t* prop) {
    if (prop) *prop = NULLTAG;
    if (int rc = pi::fault_rc("PROP_ask_property_by_name", object)) return rc;
    if (!prop || !name) return store(POM_invalid_argument);
    POMObject* obj = nullptr;
    if (!Tag(object).object(&obj).ok()) return ERROR_store_ask_last_ifail();
    auto it = ts().propTags.find({object, name});
    if (it != ts().propTags.end()) {
        *prop = it->second;
        return 0;
    }
    tag_t type = owner_type(object);
    PropertyDescriptor* d = find_property(type, pi::class_name_of(object), name);
    if (!d && type) d = find_property(NULLTAG, pi::class_name_of(object), name);
    if (!d) return store(IXARTYPE_unknown_property, name);
    tag_t p = ts().nextProp++;
    ts().propTags[{object, name}] = p;
    ts().props[p] = PropRec{object, name, d};
    *prop = p;
    return 0;
}

int PROP_ask_owning_object(tag_t prop, tag_t* owner) {
    if (owner) *owner = NULLTAG;
    if (int rc = pi::fault_rc("PROP_ask_owning_object", prop)) return rc;
    auto it = ts().props.find(prop);
    if (it == ts().props.end()) return store(IXARTYPE_not_a_property, std::to_string(prop).c_str());
    if (owner) *owner = it->second.owner;
    return 0;
}

int PROP_ask_object(tag_t object, POMObject** out) {
    if (out) *out = nullptr;
    if (int rc = pi::fault_rc("PROP_ask_object", object)) return rc;
    if (!out) return store(POM_invalid_argument);
    if (!Tag(object).object(out).ok()) return ERROR_store_ask_last_ifail();
    return 0;
}

int PROP_UIF_ask_value(tag_t prop, char** value) {
    if (value) *value = nullptr;
    if (int rc = pi::fault_rc("PROP_UIF_ask_value", prop)) return rc;
    if (!value) return store(POM_invalid_argument);
    int rc = property_value(prop, value);
    if (rc == 0 && !*value) *value = SM_string_copy("");
    return rc;
}

int PROP_ask_value_string(tag_t prop, char** value) {
    if (value) *value = nullptr;
    if (int rc = pi::fault_rc("PROP_ask_value_string", prop)) return rc;
    if (!value) return store(POM_invalid_argument);
    return property_value(prop, value);
}

}  // extern "C"

// ---- test-control access ----

namespace platform_internal {

std::vector<std::pair<tag_t, int>> changed_tag_records() { return ts().changed; }

std::vector<std::tuple<tag_t, tag_t, int>> parent_type_records() {
    std::vector<std::tuple<tag_t, tag_t, int>> out;
    for (auto& c : ts().parentCalls) out.emplace_back(c.type, c.parent, c.result);
    return out;
}

std::vector<std::tuple<tag_t, std::string, int, int, int>> runtime_property_records() {
    std::vector<std::tuple<tag_t, std::string, int, int, int>> out;
    for (auto& c : ts().runtimeCalls) out.emplace_back(c.type, c.name, c.valueType, c.maxLength, c.result);
    return out;
}

PropertyDescriptor* known_descriptor(tag_t type, const char* name) {
    auto it = ts().runtime.find({type, name});
    if (it != ts().runtime.end()) return it->second.get();
    for (auto& kv : ts().persistent)
        if (std::get<0>(kv.first) == type && std::get<2>(kv.first) == name) return kv.second.get();
    return nullptr;
}

void clear_type_descriptors() {
    TypesState& s = ts();
    s.runtime.clear();
    s.persistent.clear();
    s.propTags.clear();
    s.props.clear();
    s.setUp.clear();
}

}  // namespace platform_internal
