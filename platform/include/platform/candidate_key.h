// The candidate key of a persistent object: the attribute by which users
// tell objects of a class apart (for a workspace object its object name).
#pragma once

#include "platform/foundation.h"
#include "platform/types.h"

#include <string>

class POMAttribute;
class POMObject;

class PLATFORM_API CandidateKey : public EIMObject {
public:
    // The key of `object` on the attribute of `holder` (bound to the object);
    // the attribute's name is copied, so the key does not depend on the
    // holder afterwards.
    CandidateKey(POMObject* object, POMAttribute& holder);
    ~CandidateKey() override;
    const char* className() const override;

    tag_t objectTag() const override { return tag_; }
    // The attribute's name ("" when the holder was not declared).
    const char* attributeName() const { return attr_.c_str(); }
    // The key's value as text: the attribute's current value (strings as they
    // are); an SM copy the caller frees, null when unset.
    char* valueText() const;

private:
    tag_t tag_;
    std::string attr_;
    int attrId_;
};
