// Candidate keys of persistent objects.

#include "platform/candidate_key.h"

#include "platform/memory.h"
#include "platform/pom_attributes.h"
#include "platform/pom_object.h"
#include "persistence/internal.h"

CandidateKey::CandidateKey(POMObject* object, POMAttribute& holder)
    : tag_(object ? object->tag() : NULLTAG), attr_(holder.pomName() ? holder.pomName() : ""),
      attrId_(holder.pomId()) {}

CandidateKey::~CandidateKey() = default;

const char* CandidateKey::className() const { return "CandidateKey"; }

char* CandidateKey::valueText() const {
    if (!tag_ || !attrId_) return nullptr;
    int code = 0;
    pom_internal::Entry* e = pom_internal::live_entry(tag_, &code, false);
    if (!e || !e->st.imageLoaded) return nullptr;
    auto it = e->st.image.find(attrId_);
    if (it == e->st.image.end() || !it->second.set) return nullptr;
    const pom_internal::AttrDef* a = pom_internal::attr_by_id(attrId_);
    if (a && a->kind == pom_internal::Kind::String) return SM_string_copy(it->second.s.c_str());
    return SM_string_copy(std::to_string(it->second.i).c_str());
}
