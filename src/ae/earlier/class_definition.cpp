/*
 * Builds one persistent class step by step, with a single success flag carried through all the
 * steps. The constructor opens the class, the attribute methods pass their definitions to the
 * platform and check the pointer handed back, and save comes last. Once a step fails the flag
 * stays false, so later attribute calls and save do nothing.
 */
#include "class_definition.h"

namespace ae_earlier {

namespace {
const char* const kSchema = "NURVANEV200";
}  // namespace

// ok_ is computed from cls_, which relies on the header declaring cls_ first; members are
// initialised in declaration order.
ClassDefinition::ClassDefinition(const char* name, const char* parent)
    : cls_(definePOMClass(name, parent, 0, kSchema)), ok_(cls_ != nullptr) {}

void ClassDefinition::check(const POMAttribute* attr) {
    if (!attr) ok_ = false;
}

// A lookup that succeeds but leaves id 0 also counts as failed, because 0 is the value the untyped
// references pass as target.
int ClassDefinition::targetId(const char* target) {
    int id = 0;
    if (POM_class_id_of_class(target, &id) != 0 || id == 0) ok_ = false;
    return id;
}

void ClassDefinition::string(const char* attr, int maxLen, unsigned int flags) {
    if (ok_) check(definePOMString(attr, cls_, maxLen, flags));
}

void ClassDefinition::stringList(const char* attr, int maxLen, unsigned int flags) {
    if (ok_) check(definePOMStringList(attr, cls_, maxLen, flags));
}

void ClassDefinition::integer(const char* attr, unsigned int flags) {
    if (ok_) check(definePOMInteger(attr, cls_, flags));
}

void ClassDefinition::date(const char* attr, unsigned int flags) {
    if (ok_) check(definePOMDate(attr, cls_, flags));
}

void ClassDefinition::logical(const char* attr, bool initial) {
    if (!ok_) return;
    POMLogical* def = definePOMLogical(attr, cls_, 1);
    check(def);
    // check only clears ok_ and does not return early, so a null definition needs its own test
    // here.
    if (def) def->setInitialValue(initial);
}

void ClassDefinition::typedRef(const char* attr, const char* target, unsigned int flags) {
    if (!ok_) return;
    int id = targetId(target);
    // Tested again because targetId may just have cleared ok_; otherwise the attribute would be
    // defined with target 0.
    if (ok_) check(definePOMTag(attr, cls_, POM_typed_reference, id, flags));
}

void ClassDefinition::typedRefList(const char* attr, const char* target, unsigned int flags) {
    if (!ok_) return;
    int id = targetId(target);
    if (ok_) check(definePOMTagList(attr, cls_, POM_typed_reference, id, flags));
}

void ClassDefinition::untypedRef(const char* attr, unsigned int flags) {
    if (ok_) check(definePOMTag(attr, cls_, POM_untyped_reference, 0, flags));
}

void ClassDefinition::untypedRefList(const char* attr, unsigned int flags) {
    if (ok_) check(definePOMTagList(attr, cls_, POM_untyped_reference, 0, flags));
}

void ClassDefinition::externalRef(const char* attr, unsigned int flags) {
    if (ok_) check(definePOMTag(attr, cls_, POM_external_reference, 0, flags));
}

void ClassDefinition::externalRefList(const char* attr, unsigned int flags) {
    if (ok_) check(definePOMTagList(attr, cls_, POM_external_reference, 0, flags));
}

void ClassDefinition::save() {
    if (ok_) savePOMClass(cls_);
}

}  // namespace ae_earlier
