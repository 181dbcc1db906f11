/*
 * Exposes revision anchors and their named variant as C functions that answer a status code. Each
 * function first records its arguments in a ToolkitCall. Functions that work on an existing anchor
 * then go through onObject, which hands the object to a lambda; those that create, find or list
 * call frame.call(), do the work and end with frame.finish(). Failures are reported to the frame
 * from inside the work, and the frame's result is what the caller receives.
 */
#include "ae/revisionanchor_itk.h"

#include "ae/namedrevisionanchor.h"
#include "ae/revisionanchor.h"
#include "frame/toolkit_frame.h"
#include "platform/error_store.h"
#include "platform/memory.h"

namespace {

const int kNamedSearchFailed = 9252;
// Each class name is paired with its C++ type in the onObject calls, so the string and the
// template argument must change together. This one also selects the class whose extent is listed.
const char* const kAnchor = "RevisionAnchor";
const char* const kNamedAnchor = "NamedRevisionAnchor";

// An operation on an anchor that answers a status.
template <class Op>
int onAnchor(ae::ToolkitCall& frame, tag_t anchor, Op op) {
    // The lambda returns nothing, so the status from op reaches the caller only because
    // frame.check takes it and onObject's result is returned.
    return frame.onObject<RevisionAnchor>(anchor, kAnchor, [&](RevisionAnchor* a) { frame.check(op(a)); });
}

// The integer queries: the value is written out, and one below 1 gives the
// code last stored as it is. A value below 1 can be a sound answer (the
// highest revision of a chain holding version 0 alone is 0), so an empty
// store gives 0 here and nothing is stored.
template <class Query>
int askPositive(const char* journalName, const char* label, tag_t anchor, int* out, Query query) {
    ae::ToolkitCall frame(journalName);
    frame.tagIn(anchor).intOut(label, out);
    return frame.onObject<RevisionAnchor>(anchor, kAnchor, [&](RevisionAnchor* a) {
        int value = query(a);
        // Written before the test below, so the caller gets the value even when a code comes with
        // it: a size of 0 sets *out to 0 and then passes on the stored code.
        if (out) *out = value;
        if (value < 1) frame.fail(ERROR_store_ask_last_ifail());
    });
}

}  // namespace

extern "C" {

int AE_create_revisionanchor(int keepLimit, tag_t* anchor) {
    ae::ToolkitCall frame("AE_create_revisionanchor");
    frame.intIn(keepLimit).tagOut("new_revision_anchor", anchor);
    frame.call();
    RevisionAnchor* created = nullptr;
    // The tag is written only after a successful creation that produced an object; otherwise
    // *anchor keeps what the caller had in it. A null anchor does not prevent the creation, it
    // only drops the tag.
    if (frame.check(RevisionAnchor::createInstance(keepLimit, nullptr, nullptr, &created)) && created && anchor)
        *anchor = created->tag();
    return frame.finish();
}

int AE_initialize_rev_anchor(tag_t anchor, int keepLimit) {
    ae::ToolkitCall frame("AE_initialize_rev_anchor");
    frame.tagIn(anchor).intIn(keepLimit);
    return onAnchor(frame, anchor, [&](RevisionAnchor* a) { return a->initialize(keepLimit, nullptr, nullptr); });
}

int AE_append_anchor_revision(tag_t anchor, tag_t revision) {
    ae::ToolkitCall frame("AE_append_anchor_revision");
    frame.tagIn(anchor).tagIn(revision);
    return onAnchor(frame, anchor, [&](RevisionAnchor* a) { return a->append(revision); });
}

int AE_remove_anchor_revision(tag_t anchor, tag_t revision) {
    ae::ToolkitCall frame("AE_remove_anchor_revision");
    frame.tagIn(anchor).tagIn(revision);
    return onAnchor(frame, anchor, [&](RevisionAnchor* a) { return a->remove(revision); });
}

int AE_ask_anchor_revision(tag_t anchor, int index, tag_t* revision) {
    ae::ToolkitCall frame("AE_ask_anchor_revision");
    frame.tagIn(anchor).intIn(index).tagOut("a_revision", revision);
    return frame.onObject<RevisionAnchor>(anchor, kAnchor, [&](RevisionAnchor* a) {
        tag_t found = a->at(index);
        // NULLTAG is written out too, so after a failed lookup the caller does not keep an old
        // tag. The failure itself is then taken from the error store, because at() answers a tag
        // and no status.
        if (revision) *revision = found;
        if (found == NULLTAG) frame.failFromStore();
    });
}

int AE_ask_anchor_rev_index(tag_t anchor, tag_t revision, int* index) {
    ae::ToolkitCall frame("AE_ask_anchor_rev_index");
    frame.tagIn(anchor).tagIn(revision).intOut("index", index);
    return frame.onObject<RevisionAnchor>(anchor, kAnchor, [&](RevisionAnchor* a) {
        // The position goes into a local first, so *index changes only when the lookup succeeded.
        int position = 0;
        if (frame.check(a->index(revision, &position)) && index) *index = position;
    });
}

int AE_count_anchor_revisions(tag_t anchor, int* count) {
    return askPositive("AE_count_anchor_revisions", "revision_count", anchor, count,
                       [](RevisionAnchor* a) { return a->size(); });
}

int AE_ask_anchor_highest_revision(tag_t anchor, int* highest) {
    return askPositive("AE_ask_anchor_highest_revision", "the_highest_revision", anchor, highest,
                       [](RevisionAnchor* a) { return a->highestRevision(); });
}

int AE_ask_anchor_keep_limit(tag_t anchor, int* keepLimit) {
    return askPositive("AE_ask_anchor_keep_limit", "current_keep_limit", anchor, keepLimit,
                       [](RevisionAnchor* a) { return a->keepLimit().getValue(); });
}

int AE_set_anchor_keep_limit(tag_t anchor, int keepLimit) {
    ae::ToolkitCall frame("AE_set_anchor_keep_limit");
    frame.tagIn(anchor).intIn(keepLimit);
    // Only the limit is assigned; no purge or makeRoom call follows here, so a caller that lowers
    // it and wants versions removed has to ask for that separately.
    return frame.onObject<RevisionAnchor>(anchor, kAnchor,
                                          [&](RevisionAnchor* a) { a->keepLimit().assign(keepLimit); });
}

int AE_purge_anchor_revisions(tag_t anchor) {
    ae::ToolkitCall frame("AE_purge_anchor_revisions");
    frame.tagIn(anchor);
    return onAnchor(frame, anchor, [](RevisionAnchor* a) { return a->purge(); });
}

int AE_anchor_make_room(tag_t anchor) {
    ae::ToolkitCall frame("AE_anchor_make_room");
    frame.tagIn(anchor);
    // The limit is read from the anchor at the time of the call, so a limit set just before is the
    // one used.
    return onAnchor(frame, anchor,
                    [](RevisionAnchor* a) { return a->makeRoom(a->keepLimit().getValue(), NULLTAG); });
}

int AE_revisionanchor_extent(int* count, tag_t** anchors) {
    ae::ToolkitCall frame("AE_revisionanchor_extent");
    frame.intOut("n_instances", count).tagArrayOut("instances", count, anchors).announceOutputs();
    frame.call();
    TagList extent;
    // The list is handed over only when the extent query succeeded, and handing it over has a
    // status of its own that is checked as well.
    if (frame.check(POMObject::extent(kAnchor, extent))) frame.check(extent.list(count, anchors));
    return frame.finish();
}

int AE_create_nra(const char* name, tag_t* anchor) {
    ae::ToolkitCall frame("AE_create_nra");
    frame.stringIn(name).tagOut("new_named_revision_anchor", anchor);
    frame.call();
    NamedRevisionAnchor* created = nullptr;
    if (frame.check(NamedRevisionAnchor::createInstance(name, &created))) {
        // A creation can report success and still give no object. That case writes NULLTAG and is
        // turned into a failure from the error store, so a successful return comes with a real
        // tag.
        tag_t t = created ? created->tag() : NULLTAG;
        if (anchor) *anchor = t;
        if (t == NULLTAG) frame.failFromStore();
    }
    return frame.finish();
}

int AE_initialize_nra(tag_t anchor, const char* name) {
    ae::ToolkitCall frame("AE_initialize_nra");
    frame.tagIn(anchor).stringIn(name);
    return frame.onObject<NamedRevisionAnchor>(anchor, kNamedAnchor,
                                               [&](NamedRevisionAnchor* a) { frame.check(a->initialize(name)); });
}

int AE_find_nra(const char* name, int* count, tag_t** anchors) {
    ae::ToolkitCall frame("AE_find_nra");
    frame.stringIn(name)
        .intOut("found_named_revision_anchor", count)
        .tagArrayOut("tags_named_revision_anchor", count, anchors);
    frame.call();
    // The search fills locals, so a failed search leaves the caller's count and array pointer
    // untouched.
    int found = 0;
    tag_t* tags = nullptr;
    if (NamedRevisionAnchor::find(name, &found, &tags) != 0) {
        // The search's own code is not passed on; callers see 9252 for whatever made it fail.
        frame.fail(kNamedSearchFailed);
    } else if (count && anchors) {
        *count = found;
        *anchors = tags;
    } else {
        // The array is handed over only together with its count, and the caller then owns it. If
        // either output pointer is null, nobody could receive it, so it is freed here.
        SM_free(tags);
    }
    return frame.finish();
}

int AE_set_nra_name(tag_t anchor, const char* name) {
    ae::ToolkitCall frame("AE_set_name_nra");
    frame.tagIn(anchor).stringIn(name);
    return frame.onObject<NamedRevisionAnchor>(anchor, kNamedAnchor, [&](NamedRevisionAnchor* a) {
        // The setter answers a string that this function has to free; a null one is the sign of
        // failure.
        const char* set = a->name(name);
        if (!set) frame.failFromStore();
        SM_free(const_cast<char*>(set));
    });
}

int AE_ask_nra_name(tag_t anchor, char* name) {
    ae::ToolkitCall frame("AE_ask_name_nra");
    frame.tagIn(anchor).stringOut("ask_name_named_revision_anchor", name);
    return frame.onObject<NamedRevisionAnchor>(anchor, kNamedAnchor, [&](NamedRevisionAnchor* a) {
        const char* value = a->name();
        if (!value) {
            frame.failFromStore();
            // Leaves only the lambda; onObject still returns the failure just reported, and name
            // is not written.
            return;
        }
        // The copy must come before the free, since value is the source of the text.
        ae::copyOut(name, value);
        SM_free(const_cast<char*>(value));
    });
}

}  // extern "C"
