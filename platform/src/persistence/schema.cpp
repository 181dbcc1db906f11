// The schema: class and attribute definitions, their metadata rows, the
// class and list tables, indexes and the lookups by name and identifier.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cstring>

namespace pom_internal {

// Keys are lower-cased, so "item" and "ITEM" both find the class "Item". The result may still be
// under definition; a caller that needs its tables must also test saved. A null or unknown name
// gives null and stores no error.
ClassData* find_class(const char* name) {
    if (!name) return nullptr;
    auto& m = state().byLower;
    auto it = m.find(lower(name));
    return it == m.end() ? nullptr : it->second;
}

// An id that is not in the map gives null. load_metadata relies on this: a root class is stored
// with parent id 0, which comes back here as a null parent.
ClassData* class_by_id(int id) {
    auto& m = state().classes;
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}

AttrDef* attr_by_id(int id) {
    auto& m = state().attrs;
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}

// The class's own attributes are searched first, then those of its parents up to the root. Unlike
// find_class, the name must match in case. A null class ends the loop at once, so a root's null
// parent may be passed in.
const AttrDef* find_attr(const ClassData* c, const char* name) {
    if (!name) return nullptr;
    for (; c; c = c->parent)
        for (const AttrDef* a : c->own)
            if (a->name == name) return a;
    return nullptr;
}

// A class counts as its own descendant, because the walk starts at c itself. A null on either side
// gives false.
bool descends(const ClassData* c, const ClassData* ancestor) {
    for (; c; c = c->parent)
        if (c == ancestor) return true;
    return false;
}

// The SQL of the save path for each class on the path, root first. The root
// table carries the object's class and its system columns.
void finish_class(ClassData* c) {
    // Everything is rebuilt from nothing, so a repeated call does no harm. The parents' own lists
    // must be complete first. They cannot change afterwards: define_attr refuses a saved class and
    // definePOMClass accepts only a saved parent, so the copy of inherited attributes made here
    // stays correct.
    c->path.clear();
    // Inserting at the front puts the root first. For Item the path is POM_object,
    // POM_application_object, WorkspaceObject, Item.
    for (ClassData* p = c; p; p = p->parent) c->path.insert(c->path.begin(), p);
    c->all.clear();
    c->insertSql.clear();
    c->updateSql.clear();
    c->selectSql.clear();
    for (ClassData* p : c->path) {
        // The order of the texts fixes the order in which values must be bound: puid comes first
        // in the insert but last among the values of the update, and the columns follow the order
        // of own. Item gives, quoting aside, INSERT INTO Item (puid, item_id) VALUES (?, ?) and
        // UPDATE Item SET item_id = ? WHERE puid = ?.
        std::string cols = "puid", qs = "?", sets, sel = "puid";
        bool root = p->parent == nullptr;
        if (root) {
            cols += ", pclass, plmd, pfrozen, parchived";
            qs += ", ?, ?, ?, ?";
            // pclass is written by the insert and read by the select, but it is absent here: an
            // update through this text does not change an object's class.
            sets = "plmd = ?, pfrozen = ?, parchived = ?";
            sel += ", pclass, plmd, pfrozen, parchived";
        }
        for (AttrDef* a : p->own) {
            c->all.push_back(a);
            // A list has no column in the class table, so it adds nothing to the four texts, yet
            // it stays in c->all. Its statements live on the attribute itself, which descendants
            // share, so finishing a descendant writes the same texts again.
            if (is_list(a->kind)) {
                std::string lt = quote_ident(a->listTable);
                a->sqlListDelete = "DELETE FROM " + lt + " WHERE puid = ?";
                a->sqlListInsert = "INSERT INTO " + lt + " (puid, pseq, pvalu_0) VALUES (?, ?, ?)";
                // Elements are numbered by pseq, and without the ORDER BY the list could come back
                // in another order than the one it was stored in.
                a->sqlListSelect = "SELECT pvalu_0 FROM " + lt + " WHERE puid = ? ORDER BY pseq";
                continue;
            }
            cols += ", " + quote_ident(a->column);
            qs += ", ?";
            // The root starts with its system columns in sets, while the other classes start
            // empty, so the comma depends on the text and not on the position of the attribute.
            if (!sets.empty()) sets += ", ";
            sets += quote_ident(a->column) + " = ?";
            sel += ", " + quote_ident(a->column);
        }
        // The three vectors gain one entry per class on the path, so index i in each belongs to
        // path[i]. A class without scalar attributes, such as Folder with only the list contents,
        // gets an empty update text: a SET without columns is not valid SQL, and leaving the entry
        // out would shift those after it.
        c->insertSql.push_back("INSERT INTO " + quote_ident(p->table) + " (" + cols + ") VALUES (" + qs + ")");
        // The root's update is made on the image's stamp only: a row another
        // process saved since this one read it is not written over.
        c->updateSql.push_back(sets.empty() ? std::string()
                                            : "UPDATE " + quote_ident(p->table) + " SET " + sets + " WHERE puid = ?" +
                                                  (root ? " AND IFNULL(plmd, 0) = ?" : ""));
        c->selectSql.push_back("SELECT " + sel + " FROM " + quote_ident(p->table) + " WHERE puid = ?");
    }
}

// Class definitions handed out (faces and attribute handles) live as long as
// the process, since callers keep them across a close and a reopen. At close
// each goes on pointing at its class's last data, kept as an orphan; an open
// binds the face again to the class of the same name (case ignored), and each
// handle to the attribute of the same name, and the orphan goes. A handle
// whose attribute the new database lacks is left without a definition.
namespace {
struct Faces {
    std::map<std::string, POMClass*> byLower;
    // Data of classes from a closed database that a face still points at. rebind takes an entry
    // out just before it frees the data.
    std::set<ClassData*> orphans;
};
Faces& faces() {
    static Faces* f = new Faces;  // never destroyed: what it holds stays reachable
    return *f;
}

// Deletes the attributes and the handles still attached to them or pending. Handles that callers
// may hold must be moved away first, as rebind does. The maps in state() are not touched, so the
// class must no longer be listed there.
void free_class(ClassData* c) {
    for (AttrDef* a : c->own) {
        delete a->handle;
        delete a;
    }
    for (auto& kv : c->pendingHandles) delete kv.second.handle;
    delete c;
}

// Gives a pending handle of the attribute's name and kind to the attribute.
void adopt_handle(AttrDef* a) {
    ClassData* c = a->owner;
    auto it = c->pendingHandles.find(a->name);
    // The kind has to match because handle_of casts the stored handle to the type of the
    // attribute's kind: a POMString handle given to an integer attribute would be used as a
    // POMInteger. A handle that does not fit stays pending, and an attribute that already has a
    // handle keeps it.
    if (it == c->pendingHandles.end() || it->second.kind != a->kind || a->handle) return;
    a->handle = it->second.handle;
    Access::setDef(*a->handle, a, face_of(c));
    c->pendingHandles.erase(it);
}

void rebind(POMClass* face, ClassData* c) {
    // Read before setData replaces the pointer, since the handles to carry over are found through
    // the old data.
    ClassData* old = Access::anyData(face);
    Access::setData(face, c);
    // Has to be set before adopt_handle runs below. That calls face_of(c), which would otherwise
    // look the name up and enter rebind a second time.
    c->face = face;
    // Only an orphan has handles to give up. Without earlier data, or with the same data, the face
    // is already bound and nothing needs to move.
    if (!old || old == c || !old->orphan) return;
    for (AttrDef* oa : old->own) {
        if (!oa->handle) continue;
        // Until an attribute adopts it, the handle has no definition, so it does not point into
        // the data freed below. Its kind is noted because oa is about to go, and clearing
        // oa->handle keeps free_class from deleting an object that callers may hold.
        Access::setDef(*oa->handle, nullptr, face);
        c->pendingHandles[oa->name] = {oa->handle, oa->kind};
        oa->handle = nullptr;
    }
    // These were already waiting when the old class was closed, so a handle can pass through a
    // database that lacks its attribute. insert leaves an existing key alone, so a handle moved
    // just above stays. The old map is then cleared so that free_class does not delete what c now
    // holds.
    for (auto& kv : old->pendingHandles) c->pendingHandles.insert(kv);
    old->pendingHandles.clear();
    // This finds attributes when the class was loaded from the database. A class that is just
    // being defined has none yet, and define_attr adopts the handles one by one as attributes
    // arrive.
    for (AttrDef* a : c->own) adopt_handle(a);
    faces().orphans.erase(old);
    free_class(old);
}
}  // namespace

// Faces are made on first demand and found again by lower-case name, so a caller gets the same
// pointer for a class before and after a reopen. Whether a class has a face also decides in
// free_metadata if its data is deleted or kept.
POMClass* face_of(ClassData* c) {
    if (c->face) return c->face;
    Faces& f = faces();
    auto it = f.byLower.find(lower(c->name));
    if (it != f.byLower.end()) {
        rebind(it->second, c);
    } else {
        c->face = Access::makeFace(c);
        f.byLower[lower(c->name)] = c->face;
    }
    return c->face;
}

// A class of the open database takes over a definition handed out earlier.
static void adopt_face(ClassData* c) {
    // Only a name with an earlier face is bound. A class nobody has asked for stays without one,
    // and free_metadata can then delete it outright.
    if (faces().byLower.count(lower(c->name))) face_of(c);
}

int load_metadata() {
    State& s = state();
    sqlite3_stmt* q = stmt("SELECT class_id, name, parent_id, flags, schema_name, table_name, saved FROM POM_CLASS ORDER BY class_id");
    if (!q) return POM_database_error;
    // Parent ids are collected first and turned into pointers once the class rows are read, so
    // linking does not depend on a parent's row coming before its child's.
    std::map<int, int> parents;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        ClassData* c = new ClassData;
        c->id = sqlite3_column_int(q, 0);
        c->name = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        parents[c->id] = sqlite3_column_int(q, 2);
        c->flags = static_cast<unsigned int>(sqlite3_column_int64(q, 3));
        const unsigned char* sch = sqlite3_column_text(q, 4);
        c->schema = sch ? reinterpret_cast<const char*>(sch) : "";
        const unsigned char* tb = sqlite3_column_text(q, 5);
        c->table = tb ? reinterpret_cast<const char*>(tb) : c->name;
        c->saved = sqlite3_column_int(q, 6) != 0;
        s.classes[c->id] = c;
        s.byLower[lower(c->name)] = c;
        // Reserves the table name, so that neither a new class nor the table of a new list
        // attribute takes it.
        s.tablesLower.insert(lower(c->table));
    }
    sqlite3_reset(q);
    // The loop also ends on an error, so only SQLITE_DONE shows that the rows were read to the
    // end.
    if (rc != SQLITE_DONE) return db_error("read classes");
    for (auto& kv : parents) s.classes[kv.first]->parent = class_by_id(kv.second);
    q = stmt("SELECT attr_id, class_id, name, kind, max_len, flags, ref_kind, target_class, value_type, initial_value,"
             " column_name, list_table FROM POM_ATTRIBUTE ORDER BY attr_id");
    if (!q) return POM_database_error;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        AttrDef* a = new AttrDef;
        a->id = sqlite3_column_int(q, 0);
        a->owner = class_by_id(sqlite3_column_int(q, 1));
        const unsigned char* nm = sqlite3_column_text(q, 2);
        a->name = nm ? reinterpret_cast<const char*>(nm) : "";
        a->kind = static_cast<Kind>(sqlite3_column_int(q, 3));
        a->maxLen = sqlite3_column_int(q, 4);
        a->flags = static_cast<unsigned int>(sqlite3_column_int64(q, 5));
        a->refKind = sqlite3_column_int(q, 6);
        a->target = sqlite3_column_int(q, 7);
        a->valueType = sqlite3_column_int(q, 8);
        a->initialLogical = sqlite3_column_int(q, 9) != 0;
        const unsigned char* col = sqlite3_column_text(q, 10);
        const unsigned char* lt = sqlite3_column_text(q, 11);
        a->column = col ? reinterpret_cast<const char*>(col) : "";
        a->listTable = lt ? reinterpret_cast<const char*>(lt) : "";
        if (!a->listTable.empty()) s.tablesLower.insert(lower(a->listTable));
        s.attrs[a->id] = a;
        // Rows come in attr_id order, which gives own the same order in every process that loads
        // this schema. An attribute whose class is unknown is kept by id but joins no class.
        if (a->owner) a->owner->own.push_back(a);
    }
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return db_error("read attributes");
    // Can run only now that the attribute rows are read: a class's texts and its all list take in
    // the attributes of its ancestors. Binding earlier faces comes after, when own is filled and
    // the waiting handles can find their attributes.
    for (auto& kv : s.classes) finish_class(kv.second);
    for (auto& kv : s.classes) adopt_face(kv.second);
    return 0;
}

void free_metadata() {
    State& s = state();
    // Attributes go before classes, because the test reads a->owner->face and the next loop
    // deletes owners.
    for (auto& kv : s.attrs) {
        AttrDef* a = kv.second;
        if (a->owner && a->owner->face) continue;  // kept with its orphaned class
        delete a->handle;
        delete a;
    }
    for (auto& kv : s.classes) {
        ClassData* c = kv.second;
        if (!c->face) {
            // A plain delete is enough, since the first loop has already deleted this class's
            // attributes. free_class would delete them a second time.
            delete c;
            continue;
        }
        // Kept for the definition handed out, cut off from the other classes.
        c->orphan = true;
        // The parent may have no face and be deleted by this same loop, so the pointer must not
        // survive. Until the class is bound again, a lookup from it sees only its own attributes.
        c->parent = nullptr;
        c->path.clear();
        c->all.clear();
        c->insertSql.clear();
        c->updateSql.clear();
        c->selectSql.clear();
        for (AttrDef* a : c->own) {
            a->sqlListDelete.clear();
            a->sqlListInsert.clear();
            a->sqlListSelect.clear();
        }
        faces().orphans.insert(c);
    }
    s.attrs.clear();
    s.classes.clear();
    s.byLower.clear();
    s.tablesLower.clear();
}

// The name must arrive in lower case, because SQLite compares table names without regard to case.
// Refused are the metadata tables listed here, the prefix that SQLite keeps for itself, and the
// names already taken by class and list tables.
static bool reserved_table(const std::string& lowerName) {
    static const char* names[] = {"pom_class", "pom_attribute", "pom_index", "pom_backpointer", "pom_lock", "pom_uid"};
    for (const char* n : names)
        if (lowerName == n) return true;
    return lowerName.compare(0, 7, "sqlite_") == 0 || state().tablesLower.count(lowerName) != 0;
}

// A table name for a list attribute: "<class>_<attr>", made unique.
static std::string list_table_name(const ClassData* c, const std::string& attr, int attrId) {
    // Two pairs can meet in one name: class A_B with attribute c and class A with attribute B_c
    // both give A_B_c. The second to come gets its attribute id added, for example A_B_c_57.
    std::string name = c->name + "_" + attr;
    if (reserved_table(lower(name))) name += "_" + std::to_string(attrId);
    return name;
}

static AttrDef* define_attr(const char* attr, POMClass* cls, Kind kind, int maxLen, unsigned int flags, int refKind,
                            int target, int valueType) {
    if (platform_internal::fault_rc("definePOMAttribute")) return nullptr;
    ClassData* c = Access::data(cls);
    if (!c) { ERROR_store(3, POM_unknown_class); return nullptr; }
    if (!require_db()) return nullptr;
    // These names are columns that the class tables get by themselves: puid in each, the others in
    // the root. An attribute of the same name would declare a column twice. The test ignores case,
    // as SQLite does for column names.
    if (!is_identifier(attr) || lower(attr) == "puid" || lower(attr) == "pclass" ||
        lower(attr) == "plmd" || lower(attr) == "pfrozen" || lower(attr) == "parchived") {
        ERROR_store(3, POM_invalid_name, attr ? attr : "");
        return nullptr;
    }
    for (const AttrDef* a : c->own)
        if (lower(a->name) == lower(attr)) {
            // Lets an interrupted definition be run again. The existing attribute comes back only
            // with the same spelling and kind and while the class is unsaved; the length, flags
            // and reference data of the repeated call are ignored.
            if (a->name == attr && a->kind == kind && !c->saved) return const_cast<AttrDef*>(a);  // repeated call
            ERROR_store(3, POM_invalid_name, attr, c->name.c_str());
            return nullptr;
        }
    if (c->saved || find_attr(c->parent, attr)) {
        // A saved class keeps its definition; an inherited name may not be reused.
        ERROR_store(3, POM_invalid_name, attr, c->name.c_str());
        return nullptr;
    }
    // The row is written before the AttrDef is built, because the attribute's id is the rowid of
    // this insert. The initial value starts as 0 and is written by savePOMClass.
    sqlite3_stmt* ins = stmt("INSERT INTO POM_ATTRIBUTE (class_id, name, kind, max_len, flags, ref_kind, target_class,"
                             " value_type, initial_value, column_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
    if (!ins) return nullptr;
    sqlite3_bind_int(ins, 1, c->id);
    sqlite3_bind_text(ins, 2, attr, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, static_cast<int>(kind));
    sqlite3_bind_int(ins, 4, maxLen);
    sqlite3_bind_int64(ins, 5, flags);
    sqlite3_bind_int(ins, 6, refKind);
    sqlite3_bind_int(ins, 7, target);
    sqlite3_bind_int(ins, 8, valueType);
    sqlite3_bind_text(ins, 9, is_list(kind) ? "pvalu_0" : attr, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) { db_error("define attribute"); sqlite3_reset(ins); return nullptr; }
    sqlite3_reset(ins);
    AttrDef* a = new AttrDef;
    // Must be read before another insert runs on this connection, which would replace the value.
    a->id = static_cast<int>(sqlite3_last_insert_rowid(state().db));
    a->name = attr;
    a->kind = kind;
    a->maxLen = maxLen;
    a->flags = flags;
    a->refKind = refKind;
    a->target = target;
    a->valueType = valueType;
    a->owner = c;
    a->column = is_list(kind) ? "pvalu_0" : attr;
    if (is_list(kind)) {
        // The table's name may contain the attribute's id, so it is known only after the insert
        // and the row is completed by an update. The table itself is created by savePOMClass.
        a->listTable = list_table_name(c, attr, a->id);
        state().tablesLower.insert(lower(a->listTable));
        sqlite3_stmt* up = stmt("UPDATE POM_ATTRIBUTE SET list_table = ? WHERE attr_id = ?");
        if (up) {
            sqlite3_bind_text(up, 1, a->listTable.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(up, 2, a->id);
            sqlite3_step(up);
            sqlite3_reset(up);
        }
    }
    state().attrs[a->id] = a;
    c->own.push_back(a);
    // A handle given out for this name and kind under an earlier database takes up the new
    // definition, so handle_of returns that one and makes no other.
    adopt_handle(a);
    platform_internal::log_call("schema", "attribute " + c->name + "." + a->name);
    return a;
}

// H must be the type that belongs to a->kind, since the stored handle is cast without a check. The
// first call makes the handle and later calls return the same one. Null passes through, so the
// definePOM functions can wrap define_attr directly and report its failure as null.
template <class H>
static H* handle_of(AttrDef* a) {
    if (!a) return nullptr;
    if (!a->handle) {
        H* h = new H;
        Access::setDef(*h, a, face_of(a->owner));
        a->handle = h;
    }
    return static_cast<H*>(a->handle);
}

}  // namespace pom_internal

using namespace pom_internal;

// --- POMClass ---

int POMClass::pomId() const { return d_->id; }
// The text belongs to the class data, which rebind frees when the class is bound to a newly opened
// database. A caller that needs the name for longer must copy it.
const char* POMClass::name() const { return d_->name.c_str(); }
POMClass* POMClass::parent() const { return d_->parent ? face_of(d_->parent) : nullptr; }
unsigned int POMClass::flags() const { return d_->flags; }
bool POMClass::isSaved() const { return d_->saved; }
bool POMClass::isDescendantOf(const POMClass* a) const { return a && descends(d_, a->d_); }

// Also returns a class that is still under definition, which classDefined and POM_does_class_exist
// do not count as existing.
POMClass* POMClass::askPOMClass(const char* name) {
    if (platform_internal::fault_rc("POMClass::askPOMClass")) return nullptr;
    if (!require_db()) return nullptr;
    ClassData* c = find_class(name);
    if (!c) { ERROR_store(3, POM_unknown_class, name); return nullptr; }
    return face_of(c);
}

// Inherited attributes are found too, and the handle is bound to the class that owns the
// attribute: asking Item for object_name gives the handle of WorkspaceObject. The type chosen for
// a kind must agree with the one its definePOM function uses, because both share a single stored
// handle.
POMAttribute* POMClass::describeAttribute(const char* attr) const {
    if (platform_internal::fault_rc("POMClass::describeAttribute")) return nullptr;
    AttrDef* a = const_cast<AttrDef*>(find_attr(d_, attr));
    if (!a) { ERROR_store(3, POM_unknown_attribute, attr, d_->name.c_str()); return nullptr; }
    switch (a->kind) {
        case Kind::String: return handle_of<POMString>(a);
        case Kind::Int: return handle_of<POMInteger>(a);
        case Kind::Date: return handle_of<POMDate>(a);
        case Kind::Tag: return handle_of<POMTag>(a);
        case Kind::Logical: return handle_of<POMLogical>(a);
        case Kind::StringList: return handle_of<POMStringList>(a);
        case Kind::IntList: return handle_of<POMIntegerList>(a);
        case Kind::TagList: return handle_of<POMTagList>(a);
    }
    return nullptr;
}

// --- definitions ---

bool classDefined(const char* cls) {
    if (platform_internal::fault_rc("classDefined")) return false;
    ClassData* c = find_class(cls);
    return c && c->saved;
}

// Only records the class; it gets no table yet. The order is definePOMClass, then its attributes,
// then savePOMClass, after which the class takes no more attributes and can serve as a parent. The
// name is reserved from here on.
POMClass* definePOMClass(const char* name, const char* parent, unsigned int flags, const char* schema) {
    if (platform_internal::fault_rc("definePOMClass")) return nullptr;
    if (!require_db()) return nullptr;
    if (!is_identifier(name)) { ERROR_store(3, POM_invalid_name, name ? name : ""); return nullptr; }
    if (ClassData* c = find_class(name)) {
        // The spelling must be the same, so "item" is refused while "Item" is under definition.
        // Parent, flags and schema of the repeated call are not compared or applied.
        if (!c->saved && c->name == name) return face_of(c);  // still under definition: the same class
        ERROR_store(3, POM_class_exists, name);
        return nullptr;
    }
    ClassData* p = nullptr;
    if (parent && *parent) {
        p = find_class(parent);
        // A saved parent has its tables and can gain no attributes, so the SQL and attribute list
        // that finish_class derives for the child cannot go out of date.
        if (!p || !p->saved) { ERROR_store(3, POM_unknown_class, parent); return nullptr; }
    }
    // No class has this name, but a list table may: with Folder and its list contents defined, a
    // class called Folder_contents would need the same table.
    if (reserved_table(lower(name))) { ERROR_store(3, POM_invalid_name, name); return nullptr; }
    sqlite3_stmt* ins = stmt("INSERT INTO POM_CLASS (name, parent_id, flags, schema_name, table_name, saved)"
                             " VALUES (?, ?, ?, ?, ?, 0)");
    if (!ins) return nullptr;
    sqlite3_bind_text(ins, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, p ? p->id : 0);
    sqlite3_bind_int64(ins, 3, flags);
    sqlite3_bind_text(ins, 4, schema ? schema : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) { db_error("definePOMClass"); sqlite3_reset(ins); return nullptr; }
    sqlite3_reset(ins);
    ClassData* c = new ClassData;
    c->id = static_cast<int>(sqlite3_last_insert_rowid(state().db));
    c->name = name;
    c->parent = p;
    c->flags = flags;
    c->schema = schema ? schema : "";
    c->table = name;
    State& s = state();
    s.classes[c->id] = c;
    s.byLower[lower(name)] = c;
    s.tablesLower.insert(lower(name));
    adopt_face(c);
    platform_internal::log_call("schema", std::string("class ") + name);
    return face_of(c);
}

POMAttribute* definePOMString(const char* attr, POMClass* cls, int maxLen, unsigned int flags) {
    return handle_of<POMString>(define_attr(attr, cls, Kind::String, maxLen, flags, 0, 0, 0));
}
POMAttribute* definePOMStringList(const char* attr, POMClass* cls, int maxLen, unsigned int flags) {
    return handle_of<POMStringList>(define_attr(attr, cls, Kind::StringList, maxLen, flags, 0, 0, 0));
}
POMAttribute* definePOMInteger(const char* attr, POMClass* cls, unsigned int flags) {
    return handle_of<POMInteger>(define_attr(attr, cls, Kind::Int, 0, flags, 0, 0, 0));
}
POMAttribute* definePOMIntegerList(const char* attr, POMClass* cls, unsigned int flags) {
    return handle_of<POMIntegerList>(define_attr(attr, cls, Kind::IntList, 0, flags, 0, 0, 0));
}
POMAttribute* definePOMDate(const char* attr, POMClass* cls, unsigned int flags) {
    return handle_of<POMDate>(define_attr(attr, cls, Kind::Date, 0, flags, 0, 0, 0));
}
// Here kind is the reference kind, stored as refKind next to target; it is not the Kind of the
// attribute, which is fixed as Tag.
POMAttribute* definePOMTag(const char* attr, POMClass* cls, int kind, int target, unsigned int flags) {
    return handle_of<POMTag>(define_attr(attr, cls, Kind::Tag, 0, flags, kind, target, 0));
}
POMAttribute* definePOMTagList(const char* attr, POMClass* cls, int kind, int target, unsigned int flags) {
    return handle_of<POMTagList>(define_attr(attr, cls, Kind::TagList, 0, flags, kind, target, 0));
}
POMLogical* definePOMLogical(const char* attr, POMClass* cls, unsigned int flags) {
    return handle_of<POMLogical>(define_attr(attr, cls, Kind::Logical, 0, flags, 0, 0, 0));
}

// Dates, tags and logicals are stored as integers. For a list the answer is the type of one
// element, used for pvalu_0 in its table.
static const char* sql_type(Kind k) {
    switch (k) {
        case Kind::String: case Kind::StringList: return "TEXT";
        default: return "INTEGER";
    }
}

status_t savePOMClass(POMClass* cls) {
    if (platform_internal::fault_fails("savePOMClass")) return status_t::NOT_OK;
    ClassData* c = Access::data(cls);
    if (!c) { ERROR_store(3, POM_unknown_class); return status_t::NOT_OK; }
    if (!require_db()) return status_t::NOT_OK;
    // Saving again succeeds without touching the database, so callers need not keep track.
    if (c->saved) return status_t::OK;
    Txn t;
    if (!t.ok()) return status_t::NOT_OK;
    // The table holds only the class's own scalar attributes. An object has a row under the same
    // puid in the table of each class on its path, so Item gets just puid and item_id. The maximum
    // length of a string is not part of the table.
    std::string ddl = "CREATE TABLE " + quote_ident(c->table) + " (puid INTEGER PRIMARY KEY";
    if (!c->parent) ddl += ", pclass INTEGER NOT NULL, plmd INTEGER, pfrozen INTEGER, parchived INTEGER";
    for (const AttrDef* a : c->own)
        if (!is_list(a->kind)) ddl += ", " + quote_ident(a->column) + " " + sql_type(a->kind);
    ddl += ")";
    if (exec(ddl) != 0) return status_t::NOT_OK;
    for (const AttrDef* a : c->own) {
        if (!is_list(a->kind)) continue;
        // Stored in the order of its key, so that reading a list is one walk
        // of the table (with a separate key index each element would be a
        // lookup of its row).
        std::string lt = "CREATE TABLE " + quote_ident(a->listTable) + " (puid INTEGER NOT NULL, pseq INTEGER NOT NULL, pvalu_0 " +
                         sql_type(a->kind) + ", PRIMARY KEY (puid, pseq)) WITHOUT ROWID";
        if (exec(lt) != 0) return status_t::NOT_OK;
    }
    sqlite3_stmt* up = stmt("UPDATE POM_CLASS SET saved = 1 WHERE class_id = ?");
    if (!up) return status_t::NOT_OK;
    sqlite3_bind_int(up, 1, c->id);
    if (sqlite3_step(up) != SQLITE_DONE) { db_error("savePOMClass"); sqlite3_reset(up); return status_t::NOT_OK; }
    sqlite3_reset(up);
    // The initial values of logical attributes.
    for (const AttrDef* a : c->own) {
        if (a->kind != Kind::Logical) continue;
        sqlite3_stmt* iv = stmt("UPDATE POM_ATTRIBUTE SET initial_value = ? WHERE attr_id = ?");
        if (!iv) return status_t::NOT_OK;
        sqlite3_bind_int(iv, 1, a->initialLogical ? 1 : 0);
        sqlite3_bind_int(iv, 2, a->id);
        sqlite3_step(iv);
        sqlite3_reset(iv);
    }
    if (t.commit() != 0) return status_t::NOT_OK;
    // The class counts as saved only after the commit, so a failure before it leaves the class
    // under definition in memory. finish_class then builds the SQL for reading and writing its
    // objects.
    c->saved = true;
    finish_class(c);
    platform_internal::log_call("schema", "save " + c->name);
    return status_t::OK;
}

namespace {
// 1 when the index `sqlName` is recorded for the class with these attributes
// and uniqueness and exists in the database, 0 when not, or the negated code
// of a failed read.
int index_made(const std::string& sqlName, int classId, const std::string& ids, bool unique) {
    // The join asks for both the record and the real index, so a record whose index is gone counts
    // as not made. The ids are compared as text and in order: "12,15" does not match "15,12".
    sqlite3_stmt* q = stmt("SELECT 1 FROM POM_INDEX i JOIN sqlite_master m ON m.type = 'index' AND m.name = i.index_name"
                           " WHERE i.index_name = ? AND i.class_id = ? AND i.attr_ids = ? AND i.is_unique = ?");
    if (!q) return -POM_database_error;
    sqlite3_bind_text(q, 1, sqlName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(q, 2, classId);
    sqlite3_bind_text(q, 3, ids.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(q, 4, unique ? 1 : 0);
    int rc = sqlite3_step(q);
    sqlite3_reset(q);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    return -db_error("POM_define_index");
}
}  // namespace

extern "C" {

int POM_define_attr(int classId, const char* name, int valueType, int, int, int maxCount, int, int* attrId) {
    if (int rc = platform_internal::fault_rc("POM_define_attr")) return rc;
    ClassData* c = class_by_id(classId);
    if (!c) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    // POM_int_array with a maxCount of -1 becomes a list of integers, and other arguments give a
    // single integer. The value type is stored as passed.
    Kind k = (valueType == POM_int_array && maxCount == -1) ? Kind::IntList : Kind::Int;
    AttrDef* a = define_attr(name, face_of(c), k, 0, 0, 0, 0, valueType);
    // define_attr reports failure only as null, so the code is taken from the error it stored.
    if (!a) return ERROR_store_ask_last_ifail();
    if (attrId) *attrId = a->id;
    return 0;
}

int POM_define_index(const char* indexName, int classId, int count, const int* attrIds, int unique) {
    if (int rc = platform_internal::fault_rc("POM_define_index")) return rc;
    if (!require_db()) return POM_no_database;
    ClassData* c = class_by_id(classId);
    // The tables to be indexed exist only once the class is saved.
    if (!c || !c->saved) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    if (!is_identifier(indexName) || count < 1 || !attrIds) {
        ERROR_store(3, POM_invalid_name, indexName ? indexName : "");
        return POM_invalid_name;
    }
    std::string cols, ids;
    std::string table = c->table;
    for (int i = 0; i < count; ++i) {
        AttrDef* a = attr_by_id(attrIds[i]);
        // A list attribute is indexed alone, on the values of its table.
        if (!a || a->owner != c || (is_list(a->kind) && count != 1)) {
            ERROR_store(3, POM_unknown_attribute, indexName);
            return POM_unknown_attribute;
        }
        // Two texts grow side by side: quoted columns for the SQL, and ids for the record, where
        // attributes 12 and 15 give "12,15". For a list attribute the index moves from the class
        // table to the list's own table.
        if (i) { cols += ", "; ids += ","; }
        cols += is_list(a->kind) ? std::string("pvalu_0") : quote_ident(a->column);
        if (is_list(a->kind)) table = a->listTable;
        ids += std::to_string(a->id);
    }
    // The SQL index is named after the class so two classes may use one name.
    std::string sqlName = c->table + "_" + indexName;
    // An index already made as asked is left alone: no write, no transaction
    // (a start-up that declares its indexes at every open writes nothing).
    int made = index_made(sqlName, c->id, ids, unique != 0);
    if (made < 0) return -made;
    if (made == 1) {
        platform_internal::log_call("schema", std::string("index ") + indexName);
        return 0;
    }
    // The index and its POM_INDEX row are committed together, since index_made needs both to
    // recognise the index at the next open.
    Txn t;
    if (!t.ok()) return POM_database_error;
    std::string ddl = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + quote_ident(sqlName) +
                      " ON " + quote_ident(table) + " (" + cols + ")";
    if (exec(ddl) != 0) return POM_database_error;
    sqlite3_stmt* ins = stmt("INSERT OR REPLACE INTO POM_INDEX (index_name, class_id, attr_ids, is_unique) VALUES (?, ?, ?, ?)");
    if (!ins) return POM_database_error;
    sqlite3_bind_text(ins, 1, sqlName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, c->id);
    sqlite3_bind_text(ins, 3, ids.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 4, unique ? 1 : 0);
    int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    if (rc != SQLITE_DONE) return db_error("POM_define_index");
    if (t.commit() != 0) return POM_database_error;
    platform_internal::log_call("schema", std::string("index ") + indexName);
    return 0;
}

int POM_class_id_of_class(const char* name, int* classId) {
    if (int rc = platform_internal::fault_rc("POM_class_id_of_class")) return rc;
    if (!require_db()) return POM_no_database;
    ClassData* c = find_class(name);
    if (!c) { ERROR_store(3, POM_unknown_class, name); return POM_unknown_class; }
    if (classId) *classId = c->id;
    return 0;
}

// The class is found in any case, but the attribute must be spelled exactly. An inherited
// attribute gives the id it has in its owning class.
int POM_attr_id_of_attr(const char* attr, const char* cls, int* attrId) {
    if (int rc = platform_internal::fault_rc("POM_attr_id_of_attr")) return rc;
    if (!require_db()) return POM_no_database;
    ClassData* c = find_class(cls);
    if (!c) { ERROR_store(3, POM_unknown_class, cls); return POM_unknown_class; }
    const AttrDef* a = find_attr(c, attr);
    if (!a) { ERROR_store(3, POM_unknown_attribute, attr, cls); return POM_unknown_attribute; }
    if (attrId) *attrId = a->id;
    return 0;
}

// A classId of 0 skips the class test; otherwise the attribute must belong to the class or one of
// its ancestors. The table is that of the owner: object_name asked for Item gives WorkspaceObject
// and object_name, and a list gives its own table and pvalu_0. The texts are copies for the caller
// to release, and both outputs are null after an error.
int POM_dbname_of_att(int classId, int attrId, char** table, char** column) {
    if (int rc = platform_internal::fault_rc("POM_dbname_of_att")) return rc;
    if (table) *table = nullptr;
    if (column) *column = nullptr;
    if (!require_db()) return POM_no_database;
    AttrDef* a = attr_by_id(attrId);
    ClassData* c = classId ? class_by_id(classId) : nullptr;
    if (classId && !c) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    if (!a || (c && !descends(c, a->owner))) { ERROR_store(3, POM_unknown_attribute); return POM_unknown_attribute; }
    const std::string& t = is_list(a->kind) ? a->listTable : a->owner->table;
    if (table) *table = SM_string_copy(t.c_str());
    if (column) *column = SM_string_copy(a->column.c_str());
    return 0;
}

int POM_does_class_exist(const char* name, logical* exists) {
    if (int rc = platform_internal::fault_rc("POM_does_class_exist")) return rc;
    if (!require_db()) return POM_no_database;
    ClassData* c = find_class(name);
    // Stricter than the lookup: the class must be saved and spelled exactly, so "item" gives 0
    // where "Item" gives 1. An absent class is an answer and not an error, and a null name gives 0
    // before the comparison is reached.
    if (exists) *exists = (c && c->saved && c->name == name) ? 1 : 0;
    return 0;
}

int POM_is_descendant(int ancestor, int cls, logical* answer) {
    if (int rc = platform_internal::fault_rc("POM_is_descendant")) return rc;
    if (!require_db()) return POM_no_database;
    ClassData* a = class_by_id(ancestor);
    ClassData* c = class_by_id(cls);
    if (!a || !c) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    // The arguments change places, since descends takes the lower class first. A class is reported
    // as a descendant of itself.
    if (answer) *answer = descends(c, a) ? 1 : 0;
    return 0;
}

int POM_name_of_class(int classId, char** name) {
    if (int rc = platform_internal::fault_rc("POM_name_of_class")) return rc;
    if (name) *name = nullptr;
    ClassData* c = class_by_id(classId);
    if (!c) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    if (name) *name = SM_string_copy(c->name.c_str());
    return 0;
}

}  // extern "C"

namespace {

// The platform's own classes, in definition order (a parent before its
// children).
struct PlatformAttr {
    const char* name;
    Kind kind;
    // Used for String attributes only; the other entries carry 0.
    int maxLen;
};
struct PlatformClass {
    const char* name;
    const char* parent;
    std::vector<PlatformAttr> attrs;
};

const std::vector<PlatformClass>& platform_classes() {
    // A parent must stand before its children, because ensure_platform_classes saves one entry
    // before defining the next. An attribute added here to a class that a database already holds
    // makes check_saved refuse that database, as a saved class takes no new attributes.
    static const std::vector<PlatformClass> classes = {
        {"POM_object", nullptr, {{"owning_site", Kind::Tag, 0}}},
        {"POM_application_object", "POM_object",
         {{"owning_user", Kind::Tag, 0}, {"owning_group", Kind::Tag, 0}, {"acl_bits", Kind::Int, 0}}},
        {"WorkspaceObject", "POM_application_object",
         {{"object_name", Kind::String, 128}, {"object_desc", Kind::String, 240}, {"object_type", Kind::String, 32},
          {"object_application", Kind::String, 32}, {"creation_date", Kind::Date, 0}, {"last_mod_date", Kind::Date, 0},
          {"revision_number", Kind::Int, 0}, {"revision_limit", Kind::Int, 0},
          {"release_status_list", Kind::TagList, 0}}},
        {"ReleaseStatus", "POM_application_object", {{"name", Kind::String, 32}, {"date_released", Kind::Date, 0}}},
        {"Folder", "WorkspaceObject", {{"contents", Kind::TagList, 0}}},
        {"RevisionRule", "WorkspaceObject", {}},
        {"VariantRule", "WorkspaceObject", {}},
        {"Item", "WorkspaceObject", {{"item_id", Kind::String, 32}}},
        {"ItemRevision", "WorkspaceObject", {{"item_revision_id", Kind::String, 32}, {"items_tag", Kind::Tag, 0}}},
        {"PSBOMViewRevision", "WorkspaceObject", {}},
        {"Form", "WorkspaceObject", {{"data_file", Kind::Tag, 0}}},
        {"IxarType", "POM_application_object",
         {{"type_name", Kind::String, 32}, {"type_class", Kind::String, 32}, {"parent_type", Kind::Tag, 0}}},
        {"IxarRelation", "POM_application_object",
         {{"primary_object", Kind::Tag, 0}, {"secondary_object", Kind::Tag, 0}, {"relation_type", Kind::Tag, 0}}},
        {"IxarNextId", "POM_application_object", {{"name", Kind::String, 128}, {"next_id", Kind::Int, 0}}},
        {"IxarFile", "POM_application_object",
         {{"original_file_name", Kind::String, 240}, {"file_name", Kind::String, 240}, {"sd_path_name", Kind::String, 240},
          {"file_format", Kind::Int, 0}, {"volume_tag", Kind::Tag, 0}}},
    };
    return classes;
}

// References are left untyped, with no target class. A kind without a case gives null, which
// ensure_platform_classes reports as damage, so a new kind in the list above needs a case here.
POMAttribute* define_platform_attr(const PlatformAttr& a, POMClass* c) {
    switch (a.kind) {
        case Kind::String: return definePOMString(a.name, c, a.maxLen, 0);
        case Kind::Int: return definePOMInteger(a.name, c, 0);
        case Kind::Date: return definePOMDate(a.name, c, 0);
        case Kind::Tag: return definePOMTag(a.name, c, POM_untyped_reference, 0, 0);
        case Kind::TagList: return definePOMTagList(a.name, c, POM_untyped_reference, 0, 0);
        default: return nullptr;
    }
}

int damaged(const char* cls, const char* what) {
    ERROR_store(3, POM_schema_damaged, cls, what);
    return POM_schema_damaged;
}

// 1 when the table exists, 0 when not, or the code of a failed read.
int table_exists(const std::string& table) {
    sqlite3_stmt* q = stmt("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    if (!q) return -POM_database_error;
    sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(q);
    sqlite3_reset(q);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    // Negated so that a code cannot be taken for the answer 1; check_saved turns the sign back
    // before returning it.
    return -db_error("schema check");
}

// A saved platform class: its parent, every attribute of its kind, and its
// tables.
int check_saved(const ClassData* c, const PlatformClass& pc) {
    const char* parent = c->parent ? c->parent->name.c_str() : nullptr;
    // The first part catches a parent on one side only, and the second compares names only when
    // there is one, so strcmp is not given a null.
    if ((parent == nullptr) != (pc.parent == nullptr) || (parent && std::strcmp(parent, pc.parent) != 0))
        return damaged(pc.name, "parent class");
    std::vector<std::string> tables{c->table};
    for (const PlatformAttr& pa : pc.attrs) {
        const AttrDef* a = nullptr;
        for (const AttrDef* x : c->own)
            if (x->name == pa.name) a = x;
        // Only the listed attributes are checked, by exact name and kind. Further attributes and a
        // different maximum length pass.
        if (!a || a->kind != pa.kind) return damaged(pc.name, pa.name);
        if (is_list(a->kind)) tables.push_back(a->listTable);
    }
    for (const std::string& t : tables) {
        int rc = table_exists(t);
        if (rc < 0) return -rc;
        if (rc == 0) return damaged(pc.name, t.c_str());
    }
    return 0;
}

}  // namespace

int pom_internal::ensure_platform_classes() {
    // The first failure ends the run. A later call checks the classes that were saved and carries
    // on with the rest.
    for (const PlatformClass& pc : platform_classes()) {
        ClassData* c = find_class(pc.name);
        if (c && c->saved) {
            if (int rc = check_saved(c, pc)) return rc;
            continue;
        }
        // Missing, or left under definition by an open that did not finish:
        // definePOMClass hands back a class under definition, and each
        // attribute already defined is handed back as well.
        POMClass* f = definePOMClass(pc.name, pc.parent, 0, "POM");
        if (!f) return damaged(pc.name, "definition");
        for (const PlatformAttr& pa : pc.attrs)
            if (!define_platform_attr(pa, f)) return damaged(pc.name, pa.name);
        if (!savePOMClass(f).ok()) return damaged(pc.name, "tables");
    }
    return 0;
}

int pom_internal::ensure_search_indexes() {
    // Every attribute the platform's services look objects up by: names of
    // workspace objects (datasets, tools, rules), types, counters, volumes,
    // users, groups and roles; the ends of relations; the objects that
    // reservation, audit, export, publication and markup records are about;
    // the members of projects. Made with the schema, and added to a database
    // made without them, so a lookup costs the same among ten objects as
    // among a hundred thousand.
    static const struct {
        const char* cls;
        const char* attr;
    } indexes[] = {
        {"WorkspaceObject", "object_name"},        {"IxarType", "type_name"},
        {"IxarNextId", "name"},                    {"IxarRelation", "primary_object"},
        {"IxarRelation", "secondary_object"},      {"IxarVolume", "volume_name"},
        {"POMUser", "user_name"},                  {"POMGroup", "name"},
        {"POMRole", "name"},                       {"ReservationRecord", "object_uid"},
        {"RESAuditRelation", "object_uid"},        {"ProjectObjectRelation", "member"},
        {"IxarExportRecord", "exported_object"},   {"PublicationAuditRecord", "published_object"},
        {"ImageMarkup", "markup_of"},
    };
    for (const auto& x : indexes) {
        ClassData* c = find_class(x.cls);
        const AttrDef* a = c ? find_attr(c, x.attr) : nullptr;
        // Classes such as IxarVolume and POMUser are not among platform_classes, so they must have
        // been defined before this runs, or the call fails as damage. The attribute must also be
        // the class's own: Item with object_name would be refused, because that column is in the
        // table of WorkspaceObject.
        if (!a || a->owner != c) return damaged(x.cls, x.attr);
        // find_attr returns a const definition, so the attribute is fetched again by its id. The
        // index name follows the pattern of POM_define_index, for example
        // WorkspaceObject_object_name.
        if (int rc = make_equality_index(attr_by_id(a->id), c->table + "_" + x.attr)) return rc;
    }
    return 0;
}
