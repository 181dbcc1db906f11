// The reference declarations of a dataset type: adding, removing, listing
// and finding the ReferenceDesc objects of reference_descriptions.
#include "ae/datasettype.h"
#include "ae/referencedesc.h"

#include "catalogue/descriptor_tokens.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "frame/toolkit_frame.h"
#include "frame/trace.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using ae::orNull;

namespace {

// The longest reference name the tool data and a dataset's references take.
const size_t kReferenceNameLimit = 32;

bool sameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

// Same name, format and template: the identity of a declaration (its limit
// is only carried along).
bool sameDeclaration(const ReferenceDesc* a, const ReferenceDesc* b) {
    if (!sameText(a->name(), b->name()) || a->format() != b->format()) return false;
    std::unique_ptr<char[]> ta(a->referenceTemplate()), tb(b->referenceTemplate());
    return std::strcmp(ta.get(), tb.get()) == 0;
}

// The length of the declaration's text form (tab, format, tab, quoted
// name, tab, template, tab, limit).
size_t lineLength(const ReferenceDesc* d, const char* tmpl) {
    const char* n = d->name() ? d->name() : "";
    char limit[16];
    int digits = std::snprintf(limit, sizeof limit, "%d", d->fileLimit());
    return 6 + std::strlen(ReferenceDesc::formatName(d->format())) + std::strlen(n) + std::strlen(tmpl) +
           static_cast<size_t>(digits);
}

}  // namespace

// The hash of a declaration's identity: name, format and template.
size_t DatasetType::identityHash(const ReferenceDesc* d) {
    std::hash<std::string_view> h;
    size_t out = h(d->name() ? d->name() : "");
    out = out * 31 + static_cast<size_t>(d->format());
    out = out * 1000003u ^ h(d->referenceTemplate_ ? d->referenceTemplate_ : "");
    return out;
}

status_t DatasetType::addReference(const char* refName, const char* refTemplate, int format) {
    AE_TRACE("DatasetType::addReference(ref_name [%s], ref_template [%s], format %d) for %u [%s] \n", orNull(refName),
             orNull(refTemplate), format, tag(), orNull(name()));
    if (refName && std::strchr(refName, ' ')) {
        ERROR_store_initial_error(3, 9153, refName);
        return status_t::NOT_OK;
    }
    // A template the file cannot carry is refused before anything is made.
    if (refTemplate) {
        ReferenceDesc check;
        if (check.referenceTemplate(refTemplate) != status_t::OK) return status_t::NOT_OK;
    }
    ReferenceDesc* desc = new ReferenceDesc(format, refName, refTemplate, -1);
    if (!desc) {
        ERROR_store(3, 9304);  // the declaration cannot be allocated
        return status_t::NOT_OK;
    }
    // A declaration keeps up to 33 characters of its name, but the tool data
    // and the datasets name a reference with at most 32: a longer name could
    // never be named, so it is refused here.
    if (desc->name() && std::strlen(desc->name()) > kReferenceNameLimit) {
        ERROR_store_initial_error(3, 9083, refName);
        delete desc;
        return status_t::NOT_OK;
    }
    status_t result = addReference(desc);
    if (result != status_t::OK) delete desc;
    return ae::withCode(result);
}

status_t DatasetType::addReference(ReferenceDesc* desc) {
    if (!desc) return status_t::NOT_OK;
    // The text form is made only for a trace or the note of a refusal.
    std::unique_ptr<char[]> text(ae::tracing() ? desc->asString() : nullptr);
    AE_TRACE("DatasetType::addReference(\"%s\") for type %u [%s]\n", text.get(), tag(), orNull(name()));
    if (!reference_descriptions) {
        ERROR_store(3, 9100, name());
        return status_t::NOT_OK;
    }
    // What the descriptor file cannot carry is refused, so that every
    // declaration held reads back as it is: the name is written between
    // quotes, so only a line feed would not read back.
    if (!ae::readsBackQuoted(desc->name())) {
        ERROR_store_initial_error(3, 9153, desc->name());
        return status_t::NOT_OK;
    }
    {
        std::unique_ptr<char[]> t(desc->referenceTemplate());
        if (!t[0]) {
            ERROR_store(3, 9087, "NULL");
            return status_t::NOT_OK;
        }
        // The line is built in a buffer of 1024 bytes.
        if (lineLength(desc, t.get()) > 1023) {
            ERROR_store(3, 9087, t.get());
            return status_t::NOT_OK;
        }
    }
    if (desc->fileLimit() == INT_MAX || desc->fileLimit() == INT_MIN) {
        ERROR_store(3, 9106, std::to_string(desc->fileLimit()).c_str());
        return status_t::NOT_OK;
    }
    if (declaration_keys_of != reference_descriptions || declaration_keys_count != reference_descriptions->count()) {
        declaration_keys.clear();
        for (int i = 0; i < reference_descriptions->count(); ++i) {
            const ReferenceDesc* stored = static_cast<const ReferenceDesc*>(reference_descriptions->at(i));
            if (stored) declaration_keys.emplace(identityHash(stored), stored);
        }
        declaration_keys_of = reference_descriptions;
        declaration_keys_count = reference_descriptions->count();
    }
    size_t key = identityHash(desc);
    auto range = declaration_keys.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (sameDeclaration(it->second, desc)) {
            ERROR_store(3, 9036, desc->name());
            return status_t::NOT_OK;
        }
    }
    if (reference_descriptions->append(desc) != status_t::OK) {
        if (!text) text.reset(desc->asString());
        ERROR_store(3, 9090, name());
#if !AE_EARLIER_BUILD
        ERROR_note(__FILE__, __LINE__, "Error AE_no_add_ref: DatasetType::addReference(\"%s\") for type %u [%s]\n",
                   text.get(), tag(), orNull(name()));
#endif
        return status_t::NOT_OK;
    }
    declaration_keys.emplace(key, desc);
    declaration_keys_count = reference_descriptions->count();
    return status_t::OK;
}

status_t DatasetType::removeReference(ReferenceDesc* desc) {
    if (!desc) return status_t::NOT_OK;
    std::unique_ptr<char[]> text(desc->asString());
    AE_TRACE("DatasetType::removeReference(\"%s\") for type %u [%s]\n", text.get(), tag(), orNull(name()));
    if (!reference_descriptions) {
        ERROR_store_initial_error(3, 9091, name());
        return status_t::NOT_OK;
    }
    EIMObject* found = reference_descriptions->findEquiv(desc);
    if (!found) {
        ERROR_store(3, 9091, name());
#if !AE_EARLIER_BUILD
        ERROR_note(__FILE__, __LINE__,
                   "Error AE_no_remove_ref: DatasetType::removeReference(\"%s\") for type %u [%s]\n", text.get(),
                   tag(), orNull(name()));
#endif
        return status_t::NOT_OK;
    }
    // The collection is managed: removing deletes the declaration (and so
    // the index, which points at the declarations, goes too).
    declaration_keys_of = nullptr;
    reference_descriptions->remove(found);
    return status_t::OK;
}

status_t DatasetType::removeReference(const char* refName, const char* refTemplate, int format) {
    ReferenceDesc probe(format, refName, refTemplate, -1);
    std::unique_ptr<char[]> text(probe.asString());
    AE_TRACE("ReferenceDesc [%s]\n", text.get());
    // The probe carries the limit -1 and equivalence compares the whole text
    // form, limit included: a stored declaration with another limit (read
    // from a descriptor file) is not removed this way, only by a description
    // equal in every member.
    return removeReference(&probe);
}

namespace {

// Deletes the copies of referenceTypes and their collection.
struct CopiesDeleter {
    void operator()(OrderedCollection* c) const {
        if (!c) return;
        c->set_managed(1);
        delete c;
    }
};
using Copies = std::unique_ptr<OrderedCollection, CopiesDeleter>;

}  // namespace

OrderedCollection* DatasetType::referenceTypes() {
    if (!reference_descriptions) {
        ERROR_store(3, 9100, name());
        return nullptr;
    }
    // Held until handed out, so that an exception on the way frees them.
    Copies copies(new OrderedCollection(reference_descriptions->count()));
    if (!copies) return nullptr;
    for (int i = 0; i < reference_descriptions->count(); ++i) {
        const ReferenceDesc* stored = static_cast<const ReferenceDesc*>(reference_descriptions->at(i));
        if (!stored) continue;
        std::unique_ptr<char[]> refTemplate(stored->referenceTemplate());
        std::unique_ptr<ReferenceDesc> copy(new ReferenceDesc(stored->format(), stored->name(), refTemplate.get(), -1));
        // A declaration left out would read as one the type does not have.
        if (!copy || copies->append(copy.get()) != status_t::OK) {
            ae::failureCode();
            return nullptr;
        }
        copy.release();
    }
    return copies.release();
}

status_t DatasetType::listReferences(int* count, char*** names) {
    *count = 0;
    *names = nullptr;
    Copies copies(referenceTypes());
    if (!copies || copies->count() == 0) return status_t::OK;
    char** array = static_cast<char**>(SM_alloc(sizeof(char*) * (copies->count() + 1)));
    if (!array) return status_t::NOT_OK;
    for (int i = 0; i < copies->count(); ++i) {
        const char* n = copies->at(i)->name();
        if (!n) n = "";
        size_t length = std::strlen(n);
        char* entry = static_cast<char*>(SM_alloc(length + 1));
        if (!entry) {
            for (int j = 0; j < *count; ++j) SM_free(array[j]);
            SM_free(array);
            *count = 0;
            return status_t::NOT_OK;
        }
        std::memcpy(entry, n, length + 1);
        array[(*count)++] = entry;
    }
    array[*count] = nullptr;
    *names = array;
    return status_t::OK;
}

namespace {

ReferenceDesc* takeMatch(OrderedCollection* raw, const char* refName, bool byFormat, int format) {
    Copies copies(raw);
    if (!copies) {
        ERROR_store(3, 9083, refName);
        return nullptr;
    }
    for (int i = 0; i < copies->count(); ++i) {
        ReferenceDesc* copy = static_cast<ReferenceDesc*>(copies->at(i));
        if (!copy || !sameText(copy->name(), refName)) continue;
        if (byFormat && copy->format() != format) continue;
        copies->set_managed(0);
        copies->remove(copy);
        return copy;
    }
    ERROR_store(3, 9083, refName);
    return nullptr;
}

}  // namespace

ReferenceDesc* DatasetType::findReference(const char* refName) {
    if (!refName) {
        ERROR_store(3, 9083, "NULL");
        return nullptr;
    }
    return takeMatch(referenceTypes(), refName, false, 0);
}

ReferenceDesc* DatasetType::findReference(const char* refName, int format) {
    if (!refName) {
        ERROR_store(3, 9083, "NULL");
        return nullptr;
    }
    return takeMatch(referenceTypes(), refName, true, format);
}
