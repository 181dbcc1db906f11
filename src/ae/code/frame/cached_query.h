// The queries that the classes build at their first use and keep for the
// process. Before one is built, the bytes of its cache pointer are recorded
// for undo, and the built query gets the undo handler: a rollback past its
// creation deletes it and puts the pointer back to null, so the next use
// builds it again. Later uses only re-target the value; a query made against
// an earlier open of the database is built again.
#pragma once

#include "frame/database_bound.h"
#include "platform/enquiry.h"
#include "platform/markpoint.h"

namespace ae {

// Makes `cache` the query for `value`: a later use re-targets it; the first
// use calls build(query) on a new enquiry, which creates it (usually on the
// holder of a scratch object made only then). OK, or NOT_OK with the code
// stored (a failed allocation or creation leaves nothing cached).
// `noMemory` runs when the enquiry cannot be allocated (it stores what the
// caller reports for that).
// Forgets a cached query (made against an earlier open of the database).
inline void forgetCachedQuery(Enquiry*& cache) {
    delete cache;
    cache = nullptr;
}

// `bound` tells whether the cached query was made against the open database;
// one made against an earlier open is forgotten and built again.
template <class Value, class Build, class NoMemory>
status_t prepareCachedQuery(Enquiry*& cache, DatabaseBound& bound, Value value, Build build, NoMemory noMemory) {
    if (!bound.current()) forgetCachedQuery(cache);
    if (cache) return cache->testValue(value);
    UNDO_save_bytes(&cache, static_cast<int>(sizeof cache));
    Enquiry* query = new Enquiry;
    if (!query) {
        noMemory();
        return status_t::NOT_OK;
    }
    if (build(*query) != status_t::OK) {
        delete query;
        return status_t::NOT_OK;
    }
    // Only a built query is cached, so the rollback that deletes it is the
    // only owner left.
    cache = query;
    query->placeUndoHandler();
    return status_t::OK;
}

template <class Value, class Build>
status_t prepareCachedQuery(Enquiry*& cache, DatabaseBound& bound, Value value, Build build) {
    return prepareCachedQuery(cache, bound, value, build, [] {});
}

}  // namespace ae
