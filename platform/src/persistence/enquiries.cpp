// Enquiries: expression trees over attributes, run as SQL on saved rows
// (values always bound as parameters) or on the cached images of this
// session's new objects.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace pom_internal {

// Searches for objects by attribute value, turning a tree of leaves and And nodes into one SQL
// statement on saved rows or a walk over this session's new objects. Enquiry objects, numbered
// handles in g_flat and named enquiries in g_named are three front ends that build such trees, and
// their searches end in the free function execute(), which picks the path from the scope. build()
// and matches() are the two readings of a tree and have to agree on what null, prefix and case
// mean. Values held by address are read when the search runs, so one enquiry can be run again with
// new values.
struct Node {
    enum Type { Leaf, And } type = Leaf;
    int classId = 0, attrId = 0, op = 0;
    bool ignoreCase = false;
    bool isTag = false;
    // The value: held, or read through an address at execute time.
    bool strNull = true;
    // Empty both for a null value and for a real empty text; strNull tells the two apart, so set
    // both together.
    std::string str;
    tag_t tagValue = 0;
    // Address of the caller's own pointer variable. It is followed at each execution, so that
    // variable must still exist then.
    const char* const* strAddr = nullptr;
    const tag_t* tagAddr = nullptr;
    // Operands of And (a, b) and the inner search of a reference leaf (sub). Trees are shared, not
    // copied: deleting one enquiry leaves the others built on it intact, and a value changed in a
    // shared leaf shows in all of them.
    std::shared_ptr<Node> a, b, sub;
};

// What an Enquiry object or a flat handle owns. The scope sits here and not in the nodes, so
// combining two enquiries carries over their trees but not their scopes. Scoped with scope 0 still
// means the saved rows.
struct EnquiryData {
    std::shared_ptr<Node> node;
    bool scoped = false;
    POM_session_t scope = 0;
};

namespace {

// Read when make_leaf builds a leaf and copied into it; a later change leaves existing leaves as
// they were. Leaves made through the flat calls do not look at it.
int g_ignoreCase = 0;
// Filled by the constructor and emptied by the destructor, so a stored pointer can be tested
// before it is used.
std::unordered_set<Enquiry*> g_live;
std::map<POM_enquiry_t, EnquiryData*> g_flat;
// Counts from 1, which leaves 0 free to mean no enquiry in the out parameters. It is not reset
// when enquiries are freed, so an old handle does not come to mean a newer enquiry.
POM_enquiry_t g_nextFlat = 1;

// valueName is a key into Named::values and is looked up at execution, so the value may be set
// before or after the expression.
struct NamedExpr {
    std::string cls, attr, valueName;
    int op = 0;
};
// An enquiry put together call by call under a name. where holds the key of the one entry of exprs
// that is run; select and where must both be filled before execution.
struct Named {
    std::string cls;
    std::vector<std::string> select;
    std::map<std::string, std::string> values;
    std::map<std::string, NamedExpr> exprs;
    std::string where;
};
std::map<std::string, Named> g_named;
// Addresses of callers' variables, not owned here. drop_session_enquiries writes through them, so
// they must stay valid until then.
std::vector<logical*> g_cacheFlags;

// Stores the error and hands back its code, so that a caller can report and leave in one return
// statement.
int invalid(const char* what) {
    ERROR_store(3, POM_invalid_enquiry, what);
    return POM_invalid_enquiry;
}

// One bound value, text or number by isText. The order in the vector has to be the order of the
// question marks in the SQL, since binding goes by position.
struct Param {
    bool isText;
    std::string text;
    int64_t num;
};

// The value of a leaf at execute time.
void resolve(const Node& n, bool* isNull, std::string* s, tag_t* t) {
    // A tag has no separate null flag: NULLTAG itself is the null value, whether held or read
    // through the address.
    if (n.isTag) {
        *t = n.tagAddr ? *n.tagAddr : n.tagValue;
        *isNull = *t == NULLTAG;
    } else if (n.strAddr) {
        // A null pointer in the caller's variable searches for unset attributes; a pointer to an
        // empty text searches for that text.
        const char* v = *n.strAddr;
        *isNull = v == nullptr;
        *s = v ? v : "";
    } else {
        *isNull = n.strNull;
        *s = n.str;
    }
}

// Rows store uids while callers hold tags, so the tag is translated before binding. A tag without
// a cache entry becomes -1 and the query still runs.
int64_t puid_or_none(tag_t t) {
    Entry* e = entry_of(t);
    return e ? e->puid : -1;
}

// Runs when a leaf is created and again in build and matches, because a node keeps ids and the
// class and attribute pointers are looked up afresh for every run.
int check_leaf(const Node& n, ClassData** c, const AttrDef** a) {
    *c = class_by_id(n.classId);
    *a = attr_by_id(n.attrId);
    // The attribute must be declared on the searched class or on one of its ancestors. An
    // attribute of a subclass is refused.
    if (!*c || !*a || !descends(*c, (*a)->owner)) return invalid("attribute");
    if (n.op != POM_enquiry_equal && n.op != POM_enquiry_equal_ignore_case && n.op != POM_enquiry_ref_contains &&
        n.op != POM_enquiry_named_equal && n.op != POM_enquiry_begins_with)
        return invalid("operator");
    // A prefix only makes sense for text, so tag values and attributes other than strings and
    // string lists are refused.
    if (n.op == POM_enquiry_begins_with && (n.isTag || ((*a)->kind != Kind::String && (*a)->kind != Kind::StringList)))
        return invalid("operator");
    // Both sides are needed here: an inner enquiry to supply the objects, and an attribute that
    // can point at them.
    if (n.op == POM_enquiry_ref_contains && (!n.sub || !is_ref((*a)->kind))) return invalid("reference");
    return 0;
}

// SQL selecting the puids that match `n`, into sql/params.
int build(const Node& n, std::string& sql, std::vector<Param>& params) {
    // The left side is built first and its parameters are pushed first, matching the order of the
    // two halves in the SQL text. Swapping the calls would bind values to the wrong question
    // marks.
    if (n.type == Node::And) {
        std::string l, r;
        if (int rc = build(*n.a, l, params)) return rc;
        if (int rc = build(*n.b, r, params)) return rc;
        // Each half is wrapped in its own SELECT so that a nested And counts as a single operand.
        // Uids 1, 2, 3 on the left and 2, 3, 5 on the right give 2 and 3.
        sql = "SELECT puid FROM (" + l + ") INTERSECT SELECT puid FROM (" + r + ")";
        return 0;
    }
    ClassData* c = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = check_leaf(n, &c, &a)) return rc;
    // A search of a subclass by an inherited attribute joins the subclass's
    // table: the rows are then found through the attribute's index and only
    // checked against the subclass (an "IN (SELECT ...)" on the uid made
    // SQLite walk every instance of the subclass instead).
    std::string restrict_;
    // The join keeps a row when the subclass's table has the same uid. When the class itself
    // declares the attribute, its table holds only its own instances and no join is needed.
    if (c != a->owner) restrict_ = " JOIN " + quote_ident(c->table) + " x ON x.puid = t.puid";
    bool nocase = n.ignoreCase || n.op == POM_enquiry_equal_ignore_case;
    std::string cond;
    if (n.op == POM_enquiry_ref_contains) {
        std::string s;
        // The inner search appends to the same parameter list. This leaf pushes none of its own on
        // this path, so the positions still line up.
        if (int rc = build(*n.sub, s, params)) return rc;
        cond = " IN (SELECT puid FROM (" + s + "))";
    } else {
        bool isNull = true;
        std::string s;
        tag_t t = 0;
        resolve(n, &isNull, &s, &t);
        if (isNull) {
            // A list without elements has no rows in the list table, so null cannot be tested on a
            // column. The search asks for the class's instances that are absent from the list
            // table and returns its own complete SQL.
            if (is_list(a->kind)) {
                sql = "SELECT t.puid FROM " + quote_ident(c->table) + " t WHERE t.puid NOT IN (SELECT puid FROM " +
                      quote_ident(a->listTable) + ")";
                return 0;
            }
            cond = " IS NULL";
        } else if (n.op == POM_enquiry_begins_with) {
            // The sorted range [prefix, prefix with its last byte counted up):
            // an index on the column serves it; ignoring case compares the head.
            std::string col = is_list(a->kind) ? std::string("t.pvalu_0") : "t." + quote_ident(a->column);
            // Prefix "ab" becomes >= "ab" and < "ac". Trailing 0xFF bytes cannot be counted up and
            // are dropped first, so "a" followed by 0xFF gets the bound "b". If nothing is left,
            // there is no upper bound.
            std::string upper = s;
            while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xFF) upper.pop_back();
            if (nocase) {
                // The column name is written in front of cond at the end of this function, so the
                // text has to open with a test that applies to it. IS NOT NULL fills that place
                // before the real comparison.
                cond = " IS NOT NULL AND substr(" + col + ", 1, ?) = ? COLLATE NOCASE";
                // The length comes before the text because substr's question mark stands first.
                // For the prefix "Ab" the values are 2 and then "Ab".
                params.push_back({false, std::string(), static_cast<int64_t>(s.size())});
                params.push_back({true, s, 0});
            } else {
                cond = " >= ?";
                params.push_back({true, s, 0});
                if (!upper.empty()) {
                    upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
                    // The column written in front of cond serves the first comparison only, so the
                    // second one has to name it again.
                    cond += " AND " + col + " < ?";
                    params.push_back({true, upper, 0});
                }
            }
        } else {
            cond = " = ?";
            if (n.isTag) params.push_back({false, std::string(), puid_or_none(t)});
            else params.push_back({true, s, 0});
            // Case folding is asked for text alone; a tag is compared as a uid number.
            if (nocase && !n.isTag) cond += " COLLATE NOCASE";
        }
    }
    // List elements are rows of their own, so an object holding the value twice would come back
    // twice without DISTINCT. Objects with at least one matching element are found.
    if (is_list(a->kind))
        sql = "SELECT DISTINCT t.puid FROM " + quote_ident(a->listTable) + " t" + restrict_ + " WHERE t.pvalu_0" + cond;
    else
        sql = "SELECT t.puid FROM " + quote_ident(a->owner->table) + " t" + restrict_ + " WHERE t." +
              quote_ident(a->column) + cond;
    return 0;
}

// Runs the tree as one statement and appends the uids in ascending order. run_session sorts by uid
// as well, so both kinds of search give the same order.
int run_db(const Node& n, std::vector<int64_t>& puids) {
    std::string sql;
    std::vector<Param> params;
    if (int rc = build(n, sql, params)) return rc;
    sqlite3_stmt* q = stmt("SELECT puid FROM (" + sql + ") ORDER BY puid");
    if (!q) return POM_database_error;
    // SQLite counts parameters from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite take its own
    // copy of the text.
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].isText)
            sqlite3_bind_text(q, static_cast<int>(i + 1), params[i].text.c_str(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(q, static_cast<int>(i + 1), params[i].num);
    }
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) puids.push_back(sqlite3_column_int64(q, 0));
    // Reset comes before the error check, so a statement that failed halfway is also ended. rc
    // still holds the result of the last step, and anything but SQLITE_DONE is a failure.
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return db_error("enquiry");
    return 0;
}

bool ascii_equal(const std::string& x, const std::string& y, bool nocase);

// The comparison of a leaf with one cached text.
bool text_matches(const std::string& v, const std::string& s, bool nocase, bool prefix) {
    // The length test comes first, so a value shorter than the prefix is no match. With case
    // ignored, "Bolt-7" matches the prefix "bolt".
    if (prefix) return v.size() >= s.size() && ascii_equal(v.substr(0, s.size()), s, nocase);
    return ascii_equal(v, s, nocase);
}

bool ascii_equal(const std::string& x, const std::string& y, bool nocase) {
    if (x.size() != y.size()) return false;
    if (!nocase) return x == y;
    // Folds byte by byte. The cast is needed because std::tolower has undefined behaviour for
    // negative char values.
    for (size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])))
            return false;
    return true;
}

// Declared ahead because the two functions call each other: run_session asks matches about an
// entry, and matches calls run_session for the inner enquiry of a reference leaf.
int run_session(const Node& n, std::vector<Entry*>& out);

// Whether a new object's cached image matches `n`.
int matches(const Node& n, Entry* e, bool* yes) {
    *yes = false;
    if (n.type == Node::And) {
        bool l = false, r = false;
        // When the left side does not match, the right side is not evaluated, so an error in it
        // goes unreported for that object.
        if (int rc = matches(*n.a, e, &l)) return rc;
        if (!l) return 0;
        if (int rc = matches(*n.b, e, &r)) return rc;
        *yes = r;
        return 0;
    }
    ClassData* c = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = check_leaf(n, &c, &a)) return rc;
    // An object of another class is simply no match, not an error; the walk covers new objects of
    // every class. This does the work of the class tables in the SQL path.
    if (!descends(e->cls, c)) return 0;
    // An attribute missing from the image reads as the unset value and therefore counts as null.
    auto it = e->st.image.find(a->id);
    const Value& v = it == e->st.image.end() ? unset_value() : it->second;
    if (n.op == POM_enquiry_ref_contains) {
        // The inner search also covers new objects alone, so a reference from a new object to a
        // saved one does not match in a session search. It runs again for each object tested.
        std::vector<Entry*> subs;
        if (int rc = run_session(*n.sub, subs)) return rc;
        for (Entry* s : subs) {
            // The image holds references as tags, so the comparison is with the tag and not with
            // the uid as in the SQL. One hit in a list is enough.
            if (a->kind == Kind::Tag && v.set && v.i == static_cast<int64_t>(s->tag)) *yes = true;
            for (int64_t el : v.il)
                if (el == static_cast<int64_t>(s->tag)) *yes = true;
        }
        return 0;
    }
    bool isNull = true;
    std::string s;
    tag_t t = 0;
    resolve(n, &isNull, &s, &t);
    bool nocase = n.ignoreCase || n.op == POM_enquiry_equal_ignore_case;
    bool prefix = n.op == POM_enquiry_begins_with;
    // Null means unset for a string, unset or 0 for a tag, and no elements for a list. A list
    // matches a value when at least one element does.
    switch (a->kind) {
        case Kind::String: *yes = isNull ? !v.set : (v.set && text_matches(v.s, s, nocase, prefix)); break;
        case Kind::Tag: *yes = isNull ? (!v.set || v.i == 0) : (v.set && v.i == static_cast<int64_t>(t)); break;
        case Kind::StringList:
            if (isNull) *yes = v.sl.empty();
            for (const std::string& x : v.sl)
                if (!isNull && text_matches(x, s, nocase, prefix)) *yes = true;
            break;
        case Kind::TagList:
            if (isNull) *yes = v.il.empty();
            for (int64_t x : v.il)
                if (!isNull && x == static_cast<int64_t>(t)) *yes = true;
            break;
        default: {
            // Integers compare with the value's decimal text.
            if (isNull) *yes = !v.set && v.il.empty();
            else *yes = v.set && std::to_string(v.i) == s;
        }
    }
    return 0;
}

int run_session(const Node& n, std::vector<Entry*>& out) {
    // New objects are among the dirty entries: the rest of the cache is not walked.
    for (Entry* e : dirty_entries()) {
        // Saved objects with unsaved changes are dirty too, so isNew has to be tested. Objects
        // deleted again before their first save are left out.
        if (!e->st.alive || e->st.deleted || !e->st.isNew || !e->cls) continue;
        bool yes = false;
        if (int rc = matches(n, e, &yes)) return rc;
        if (yes) out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](Entry* x, Entry* y) { return x->puid < y->puid; });
    return 0;
}

// Clears the outputs first, so a failed or empty search leaves count 0 and a null array. On
// success the array comes from SM_alloc and belongs to the caller.
int execute(const EnquiryData& d, int* count, tag_t** tags) {
    if (count) *count = 0;
    if (tags) *tags = nullptr;
    if (!require_db()) return POM_no_database;
    if (!d.node) return invalid("empty");
    std::vector<tag_t> hits;
    if (d.scoped && d.scope != 0) {
        // A session search reads this process's cache, so the current session's id is the one
        // scope that can be answered; other ids are an error.
        if (d.scope != state().session) return invalid("session");
        std::vector<Entry*> es;
        if (int rc = run_session(*d.node, es)) return rc;
        for (Entry* e : es) hits.push_back(e->tag);
    } else {
        std::vector<int64_t> puids;
        if (int rc = run_db(*d.node, puids)) return rc;
        for (int64_t p : puids) {
            Entry* e = entry_for_puid(p);
            // Rows whose entry is dead or marked deleted in this process are left out, so there
            // can be fewer hits than rows.
            if (e->st.alive && !e->st.deleted) hits.push_back(e->tag);
        }
    }
    if (hits.empty()) return 0;
    tag_t* arr = static_cast<tag_t*>(SM_alloc(hits.size() * sizeof(tag_t)));
    if (!arr) return ERROR_store_ask_last_ifail();
    std::memcpy(arr, hits.data(), hits.size() * sizeof(tag_t));
    if (count) *count = static_cast<int>(hits.size());
    // A caller that passes no tags still gets the count; the array is then freed here, as nobody
    // else could.
    if (tags) *tags = arr;
    else SM_free(arr);
    return 0;
}

// Null for handles that are unknown, deleted or 0. The data stays owned by g_flat, so callers must
// not delete it.
EnquiryData* flat(POM_enquiry_t h) {
    auto it = g_flat.find(h);
    return it == g_flat.end() ? nullptr : it->second;
}

// g_flat owns the new data until POM_delete_enquiry or free_enquiries deletes it.
POM_enquiry_t add_flat(std::shared_ptr<Node> n) {
    EnquiryData* d = new EnquiryData;
    d->node = std::move(n);
    POM_enquiry_t h = g_nextFlat++;
    g_flat[h] = d;
    return h;
}

}  // namespace

// Named enquiries go and the registered flags fall back to 0 together, so a caller that tests its
// flag sees that it must build again. Flat handles are kept.
void drop_session_enquiries() {
    g_named.clear();
    for (logical* f : g_cacheFlags)
        if (f) *f = 0;
    g_cacheFlags.clear();
}

// Unlike drop_session_enquiries, this forgets the flag addresses without writing through them.
// Enquiry objects still in g_live remain their owners' to delete.
void free_enquiries() {
    for (auto& kv : g_flat) delete kv.second;
    g_flat.clear();
    g_named.clear();
    g_cacheFlags.clear();
    g_ignoreCase = 0;
}

}  // namespace pom_internal

using namespace pom_internal;

int QueryPrefsWindow::ignoreCaseWhenSearch() { return g_ignoreCase; }
void QueryPrefsWindow::ignoreCaseWhenSearchPref(bool v) { g_ignoreCase = v ? 1 : 0; }

Enquiry::Enquiry() : d_(new EnquiryData) { g_live.insert(this); }
Enquiry::~Enquiry() {
    g_live.erase(this);
    delete d_;
}
// Being noexcept, it makes a new expression yield null without running the constructor when memory
// runs out. That is why operator& tests its new object.
void* Enquiry::operator new(std::size_t size) noexcept { return ::operator new(size, std::nothrow); }
void Enquiry::operator delete(void* p) noexcept { ::operator delete(p); }

// Shared by both create calls. The leaf is built and checked on the side and put into d at the
// end, so a failed create leaves the previous expression in place.
static status_t make_leaf(EnquiryData* d, POMAttribute& holder, int op, bool isTag, const char* s, tag_t t) {
    if (platform_internal::fault_fails("Enquiry::create")) return status_t::NOT_OK;
    // The class searched is the holder's object's class when it has one (a
    // scratch Tool's inherited object_name searches tools), else the class
    // the holder was declared on.
    POMClass* c = holder.pomClass();
    if (POMObject* o = holder.pomObject())
        if (POMClass* own = o->pomDefinition()) c = own;
    if (!c || !holder.pomId()) { ERROR_store(3, POM_holder_not_bound); return status_t::NOT_OK; }
    auto n = std::make_shared<Node>();
    n->classId = c->pomId();
    n->attrId = holder.pomId();
    n->op = op;
    n->ignoreCase = QueryPrefsWindow::ignoreCaseWhenSearch() != 0;
    n->isTag = isTag;
    n->strNull = s == nullptr;
    n->str = s ? s : "";
    n->tagValue = t;
    ClassData* cd = nullptr;
    const AttrDef* a = nullptr;
    // check_leaf has already stored the error, so the status alone is returned.
    if (check_leaf(*n, &cd, &a)) return status_t::NOT_OK;
    d->node = n;
    platform_internal::log_call("enquiry", std::string("create ") + a->name + (n->ignoreCase ? " nocase" : " case"));
    return status_t::OK;
}

status_t Enquiry::create(POMAttribute& holder, const char* value, int op) {
    return make_leaf(d_, holder, op, false, value, 0);
}
status_t Enquiry::create(POMAttribute& holder, tag_t value, int op) {
    return make_leaf(d_, holder, op, true, nullptr, value);
}

// Replaces the value of a single text leaf so that the enquiry can be run again. Tag leaves,
// combined and empty enquiries are refused.
status_t Enquiry::testValue(const char* value) {
    if (platform_internal::fault_fails("Enquiry::testValue")) return status_t::NOT_OK;
    if (!d_->node || d_->node->type != Node::Leaf || d_->node->isTag) { invalid("testValue"); return status_t::NOT_OK; }
    // The leaf is changed in place, so combinations made from this enquiry with & search for the
    // new value too.
    d_->node->strNull = value == nullptr;
    d_->node->str = value ? value : "";
    return status_t::OK;
}

status_t Enquiry::testValue(tag_t value) {
    if (platform_internal::fault_fails("Enquiry::testValue")) return status_t::NOT_OK;
    if (!d_->node || d_->node->type != Node::Leaf || !d_->node->isTag) { invalid("testValue"); return status_t::NOT_OK; }
    // NULLTAG turns the leaf into a search for unset references.
    d_->node->tagValue = value;
    return status_t::OK;
}

// The result is a new object that the caller owns, and it starts without a scope. It shares both
// trees, so the operands may be deleted before it.
Enquiry* Enquiry::operator&(Enquiry& other) {
    if (!d_->node || !other.d_->node) { invalid("and"); return nullptr; }
    Enquiry* e = new Enquiry;
    if (!e) return nullptr;
    auto n = std::make_shared<Node>();
    n->type = Node::And;
    n->a = d_->node;
    n->b = other.d_->node;
    e->d_->node = n;
    return e;
}

// Nothing is checked here; a foreign session id fails at execution. Scope 0 goes back to searching
// the saved rows.
status_t Enquiry::setSearchScope(POM_session_t scope) {
    if (platform_internal::fault_fails("Enquiry::setSearchScope")) return status_t::NOT_OK;
    d_->scoped = true;
    d_->scope = scope;
    return status_t::OK;
}

status_t Enquiry::execute(int* count, tag_t** tags) {
    if (count) *count = 0;
    if (tags) *tags = nullptr;
    if (platform_internal::fault_fails("Enquiry::execute")) return status_t::NOT_OK;
    // The namespace has to be written out, as plain execute would name this member function.
    return pom_internal::execute(*d_, count, tags) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t Enquiry::placeUndoHandler() {
    Enquiry* self = this;
    undo_action([self]() {
        // The destructor takes the object out of g_live, so this test keeps the undo action from
        // deleting it a second time.
        if (g_live.count(self)) delete self;
    });
    return status_t::OK;
}

extern "C" {

int POM_ask_session(POM_session_t* session) {
    if (int rc = platform_internal::fault_rc("POM_ask_session")) return rc;
    if (!require_db()) return POM_no_database;
    if (session) *session = state().session;
    return 0;
}

int POM_scope_enquiry(POM_enquiry_t enq, POM_session_t scope) {
    if (int rc = platform_internal::fault_rc("POM_scope_enquiry")) return rc;
    EnquiryData* d = flat(enq);
    if (!d) return invalid("handle");
    d->scoped = true;
    d->scope = scope;
    return 0;
}

// Checks class, attribute and operator now but does not read the value yet. The new handle is
// handed out after the check, so on failure *enq stays 0.
int POM_create_enquiry_on_string(int classId, int attrId, int op, const char* const* valueAddr, POM_enquiry_t* enq) {
    if (enq) *enq = 0;
    if (int rc = platform_internal::fault_rc("POM_create_enquiry_on_string")) return rc;
    if (!enq || !valueAddr) return invalid("arguments");
    auto n = std::make_shared<Node>();
    n->classId = classId;
    n->attrId = attrId;
    n->op = op;
    n->strAddr = valueAddr;
    ClassData* c = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = check_leaf(*n, &c, &a)) return rc;
    *enq = add_flat(n);
    return 0;
}

int POM_create_enquiry_on_ref(int classId, int attrId, int op, POM_enquiry_t sub, POM_enquiry_t* enq) {
    if (enq) *enq = 0;
    if (int rc = platform_internal::fault_rc("POM_create_enquiry_on_ref")) return rc;
    EnquiryData* s = flat(sub);
    if (!enq || !s) return invalid("arguments");
    auto n = std::make_shared<Node>();
    n->classId = classId;
    n->attrId = attrId;
    n->op = op;
    // Shares the inner tree, so the handle sub may be deleted while this enquiry is still in use.
    n->sub = s->node;
    ClassData* c = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = check_leaf(*n, &c, &a)) return rc;
    *enq = add_flat(n);
    return 0;
}

int POM_execute_enquiry(POM_enquiry_t enq, int* n, tag_t** tags) {
    if (n) *n = 0;
    if (tags) *tags = nullptr;
    if (int rc = platform_internal::fault_rc("POM_execute_enquiry")) return rc;
    EnquiryData* d = flat(enq);
    if (!d) return invalid("handle");
    return execute(*d, n, tags);
}

int POM_delete_enquiry(POM_enquiry_t enq) {
    auto it = g_flat.find(enq);
    if (it == g_flat.end()) return invalid("handle");
    // Frees this handle's data; trees that other enquiries share live on through their own
    // references.
    delete it->second;
    g_flat.erase(it);
    return 0;
}

int POM_create_old_enquiry_on_tag(int classId, int attrId, int op, const tag_t* valueAddr, POM_enquiry_t* enq) {
    if (enq) *enq = 0;
    if (int rc = platform_internal::fault_rc("POM_create_old_enquiry_on_tag")) return rc;
    if (!enq || !valueAddr) return invalid("arguments");
    auto n = std::make_shared<Node>();
    n->classId = classId;
    n->attrId = attrId;
    n->op = op;
    n->isTag = true;
    // Read at each execution; NULLTAG found there searches for unset references.
    n->tagAddr = valueAddr;
    ClassData* c = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = check_leaf(*n, &c, &a)) return rc;
    *enq = add_flat(n);
    return 0;
}

int POM_old_combine_enquiries(POM_enquiry_t e1, int op, POM_enquiry_t e2, POM_enquiry_t* out) {
    if (out) *out = 0;
    if (int rc = platform_internal::fault_rc("POM_old_combine_enquiries")) return rc;
    EnquiryData* a = flat(e1);
    EnquiryData* b = flat(e2);
    // And is the one combination accepted. The operands' scopes are not taken over, so set the
    // scope on the result.
    if (!a || !b || !out || op != POM_enquiry_and) return invalid("combine");
    auto n = std::make_shared<Node>();
    n->type = Node::And;
    n->a = a->node;
    n->b = b->node;
    *out = add_flat(n);
    return 0;
}

int POM_old_delete_enquiries(int n, const POM_enquiry_t* enqs) {
    if (int rc = platform_internal::fault_rc("POM_old_delete_enquiries")) return rc;
    if (n < 0 || (n > 0 && !enqs)) return invalid("arguments");
    int rc = 0;
    // A bad handle does not stop the loop, so the valid ones after it are still deleted. With
    // several failures the last code is returned.
    for (int i = 0; i < n; ++i)
        if (int r = POM_delete_enquiry(enqs[i])) rc = r;
    return rc;
}

int POM_old_execute_enquiry(POM_enquiry_t enq, int* n, tag_t** hits) {
    if (n) *n = 0;
    if (hits) *hits = nullptr;
    if (int rc = platform_internal::fault_rc("POM_old_execute_enquiry")) return rc;
    EnquiryData* d = flat(enq);
    if (!d) return invalid("handle");
    return execute(*d, n, hits);
}

int POM_enquiry_create(const char* name) {
    if (int rc = platform_internal::fault_rc("POM_enquiry_create")) return rc;
    if (!name) return invalid("name");
    // A name already in use is refused, not replaced; POM_enquiry_delete has to come first.
    if (g_named.count(name)) return invalid(name);
    g_named[name] = Named();
    return 0;
}

static Named* named(const char* name) {
    if (!name) return nullptr;
    auto it = g_named.find(name);
    return it == g_named.end() ? nullptr : &it->second;
}

int POM_enquiry_add_select_attrs(const char* name, const char* cls, int n, const char** attrs) {
    if (int rc = platform_internal::fault_rc("POM_enquiry_add_select_attrs")) return rc;
    Named* q = named(name);
    if (!q || !find_class(cls) || n < 1 || !attrs) return invalid("select");
    // The one selectable attribute is "puid". The whole list is checked before anything is stored,
    // and a later call replaces the earlier selection.
    for (int i = 0; i < n; ++i)
        if (!attrs[i] || std::strcmp(attrs[i], "puid") != 0) return invalid("select attribute");
    q->cls = cls;
    q->select.assign(attrs, attrs + n);
    return 0;
}

int POM_enquiry_set_string_value(const char* name, const char* valueName, int n, const char** values, int) {
    if (int rc = platform_internal::fault_rc("POM_enquiry_set_string_value")) return rc;
    Named* q = named(name);
    // Takes exactly one value, and the unnamed last argument is ignored. Setting a name again
    // overwrites it, which lets the enquiry be run with a new value.
    if (!q || !valueName || n != 1 || !values || !values[0]) return invalid("value");
    q->values[valueName] = values[0];
    return 0;
}

int POM_enquiry_set_attr_expr(const char* name, const char* expr, const char* cls, const char* attr, int op,
                              const char* valueName) {
    if (int rc = platform_internal::fault_rc("POM_enquiry_set_attr_expr")) return rc;
    Named* q = named(name);
    ClassData* c = find_class(cls);
    // The class and attribute must exist now, which POM_enquiry_execute relies on when it uses the
    // attribute it finds. The value name is only required to be there at execution.
    if (!q || !expr || !c || !find_attr(c, attr) || !valueName) return invalid("expression");
    if (op != POM_enquiry_named_equal && op != POM_enquiry_equal) return invalid("operator");
    q->exprs[expr] = NamedExpr{cls, attr, valueName, op};
    return 0;
}

int POM_enquiry_set_where_expr(const char* name, const char* expr) {
    if (int rc = platform_internal::fault_rc("POM_enquiry_set_where_expr")) return rc;
    Named* q = named(name);
    if (!q || !expr || !q->exprs.count(expr)) return invalid("where");
    q->where = expr;
    return 0;
}

// Builds a temporary one-leaf enquiry without a scope, so it searches saved rows. report[r][k]
// points at the tag in row r, column k; with no hits it stays null and the call succeeds.
int POM_enquiry_execute(const char* name, int* rows, int* cols, void*** report) {
    if (rows) *rows = 0;
    if (cols) *cols = 0;
    if (report) *report = nullptr;
    if (int rc = platform_internal::fault_rc("POM_enquiry_execute")) return rc;
    Named* q = named(name);
    if (!q || q->select.empty() || q->where.empty()) return invalid("execute");
    // The key is known to exist: POM_enquiry_set_where_expr checked it, and expressions are not
    // removed singly.
    const NamedExpr& x = q->exprs[q->where];
    auto it = q->values.find(x.valueName);
    if (it == q->values.end()) return invalid("unbound value");
    ClassData* c = find_class(q->cls.c_str());
    ClassData* xc = find_class(x.cls.c_str());
    if (!c || !xc) return invalid("class");
    auto n = std::make_shared<Node>();
    // Searches the narrower class when the selected class descends from the expression's class, so
    // an inherited attribute finds just the selected kind. Otherwise the expression's class is
    // searched.
    n->classId = descends(c, xc) ? c->id : xc->id;
    n->attrId = find_attr(xc, x.attr.c_str())->id;
    n->op = POM_enquiry_equal;
    n->strNull = false;
    n->str = it->second;
    EnquiryData d;
    d.node = n;
    int count = 0;
    tag_t* tags = nullptr;
    if (int rc = execute(d, &count, &tags)) return rc;
    if (count == 0) return 0;
    size_t nc = q->select.size();
    // One block: the row pointers, each row's column pointers, then the tags.
    size_t bytes = count * sizeof(void*) + count * nc * sizeof(void*) + count * nc * sizeof(tag_t);
    char* block = static_cast<char*>(SM_alloc(bytes));
    if (!block) { SM_free(tags); return ERROR_store_ask_last_ifail(); }
    // With 2 rows and 1 column the block holds 2 row pointers, 2 column pointers and 2 tags.
    // Pointers come first to keep them aligned, and a single SM_free releases everything.
    void** rowPtrs = reinterpret_cast<void**>(block);
    void** colPtrs = rowPtrs + count;
    tag_t* values = reinterpret_cast<tag_t*>(colPtrs + count * nc);
    for (int r = 0; r < count; ++r) {
        rowPtrs[r] = &colPtrs[r * nc];
        for (size_t k = 0; k < nc; ++k) {
            values[r * nc + k] = tags[r];
            colPtrs[r * nc + k] = &values[r * nc + k];
        }
    }
    SM_free(tags);
    if (rows) *rows = count;
    if (cols) *cols = static_cast<int>(nc);
    if (report) *report = rowPtrs;
    else SM_free(block);
    return 0;
}

int POM_enquiry_delete(const char* name) {
    if (!named(name)) return invalid("delete");
    g_named.erase(name);
    return 0;
}

int POM_cache_for_session(logical* builtFlag) {
    if (int rc = platform_internal::fault_rc("POM_cache_for_session")) return rc;
    // Keeps the address, not the value; see drop_session_enquiries for when it is written.
    if (builtFlag) g_cacheFlags.push_back(builtFlag);
    return 0;
}

}  // extern "C"
