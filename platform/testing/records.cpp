// Test controls of projects, deletion records and the runtime query index.

#include "platform/testing_records.h"

#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "internal/query_index.h"
#include "platform/pom_attributes.h"
#include "platform/pom_object.h"
#include "platform/projects.h"

namespace pi = platform_internal;

namespace {

// A saved object of `cls` with its tag attributes set; NULLTAG on failure.
tag_t make_saved(const char* cls, std::vector<std::pair<const char*, tag_t>> tags, const char* strAttr = nullptr,
                 const char* str = nullptr) {
    // The attributes are set through holders bound to the new object, then the object is saved and
    // unlocked. `strAttr` is optional; when it is null, `str` is not looked at.
    POMObject* o = pi::make_service_object(cls);
    if (!o) return NULLTAG;
    bool ok = true;
    for (auto& kv : tags) {
        POMTag h;
        pi::bind_holder(h, cls, kv.first, o);
        // After the first failure `ok` short-circuits, so no later value is assigned, though the
        // remaining holders are still bound.
        ok = ok && h.assign(kv.second).ok();
    }
    if (ok && strAttr) {
        POMString h;
        pi::bind_holder(h, cls, strAttr, o);
        ok = h.assign(str).ok();
    }
    // The save comes before the unlock. Whichever of the steps fails first, the object is
    // destroyed and the caller gets NULLTAG.
    if (!ok || !o->save().ok() || !o->unlock().ok()) {
        o->destroy();
        return NULLTAG;
    }
    return o->tag();
}

}  // namespace

namespace pt {

// Does not go through make_saved, since a project also needs initialize() between setting its id
// and saving.
tag_t make_project(const char* id) {
    POMObject* o = pi::make_service_object("Project");
    if (!o) return NULLTAG;
    // The cast is unchecked: it relies on the class name above yielding a Project.
    Project* p = static_cast<Project*>(o);
    POMString h;
    pi::bind_holder(h, "Project", "project_id", o);
    if (!h.assign(id).ok() || !p->initialize(id, nullptr).ok() || !p->save().ok() || !p->unlock().ok()) {
        o->destroy();
        return NULLTAG;
    }
    return p->tag();
}

tag_t assign_to_project(tag_t project, tag_t object) { return pi::make_project_relation(project, object); }

// Both attributes are tags, so make_saved's text part stays unused.
tag_t make_export_record(tag_t object, tag_t site) {
    return make_saved("IxarExportRecord", {{"exported_object", object}, {"target_site", site}});
}
tag_t make_publication_record(tag_t object) {
    return make_saved("PublicationAuditRecord", {{"published_object", object}});
}
tag_t make_image_markup(tag_t object, const char* text) {
    return make_saved("ImageMarkup", {{"markup_of", object}}, "markup_text", text);
}

void record_query_index(bool on, size_t limit) {
    pi::QueryIndexState& s = pi::query_index();
    s.recording = on;
    s.limit = limit;
    // Switching on starts with an empty list; switching off keeps the recorded calls, so they can
    // still be read afterwards.
    if (on) s.calls.clear();
}

std::vector<QueryIndexCall> query_index_calls() {
    std::vector<QueryIndexCall> out;
    for (const auto& c : pi::query_index().calls) out.push_back({c.call, c.tag, c.key, c.result});
    return out;
}

// Walks the whole index, because the tag is looked for in the entries' values and not in their
// keys. Either out pointer may be null, and both targets stay untouched when the object is not
// found.
bool query_index_holds(tag_t object, std::string* name, std::string* type) {
    for (const auto& kv : pi::query_index().entries)
        if (kv.second.tag == object) {
            if (name) *name = kv.second.name;
            if (type) *type = kv.second.type;
            return true;
        }
    return false;
}

size_t query_index_size() { return pi::query_index().entries.size(); }

}  // namespace pt
