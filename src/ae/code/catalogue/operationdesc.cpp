/*
 * Holds what a type descriptor says about one tool: an operation map from bare name to parameter
 * description, plus an optional pre-action and post-action with their own parameters. Reading
 * starts in load, which walks a braced block token by token and hands the nested blocks to
 * ParameterDesc. It stores names through the same setters and addOperationDesc that other callers
 * use, so both routes apply the same name checks. Text getters return new[] copies, and the map
 * and parameter getters return deep copies, all owned by the caller. Failures go to the error
 * store and come back as null or NOT_OK.
 */
#include "ae/operationdesc.h"

#include "ae/parameterdesc.h"
#include "catalogue/descriptor_tokens.h"
#include "platform/error_store.h"
#include "platform/files.h"

#include <cstring>
#include <string>

namespace {

// Counted in characters without the terminator: 32 is accepted, 33 is refused.
const size_t kOperationNameLimit = 32;

// Allocated with new[], so each holder must release it with delete[] or a unique_ptr<char[]>.
char* newCopy(const char* text) {
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

char* newCopyOrNull(const char* text) { return text ? newCopy(text) : nullptr; }

// Replaces *slot by a copy of text.
void replace(char** slot, const char* text) {
    // The copy is made before the old text is freed, so text may point into *slot itself.
    char* copy = newCopy(text);
    delete[] *slot;
    *slot = copy;
}

// The object's own map and the copies handed out are both built here, so they manage their entries
// alike. Once putAt has succeeded, the code below leaves key and value to the map.
KeyedCollection* newOperationMap() {
    KeyedCollection* map = new KeyedCollection(32);
    if (map) map->set_managed(2);
    return map;
}

// A name written between quotes that would not read back as one token
// equal to it: 9153 [name] as initial error.
bool refusedName(const char* text) {
    // A blank inside the name is fine, but a quote followed by a blank, as in a" b, would end the
    // token early and is refused.
    if (ae::readsBackQuoted(text)) return false;
    ERROR_store_initial_error(3, 9153, text);
    return true;
}

// Two nulls count as equal, a null and a text do not.
bool sameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

OperationDesc::OperationDesc(const char* tool)
    : EIMObject(),
      toolName_(nullptr),
      operName_(nullptr),
      preAction_(nullptr),
      postAction_(nullptr),
      operations_(newOperationMap()),
      preActionParameters_(nullptr),
      postActionParameters_(nullptr) {
    toolName(tool);
}

// The map is deep-copied through toolParameters. The texts pass through the getters and setters,
// so the operation name arrives without its double quotes, and the object name is rebuilt from the
// tool name rather than copied.
OperationDesc::OperationDesc(const OperationDesc* other)
    : EIMObject(),
      toolName_(nullptr),
      operName_(nullptr),
      preAction_(nullptr),
      postAction_(nullptr),
      operations_(other->toolParameters()),
      preActionParameters_(nullptr),
      postActionParameters_(nullptr) {
    std::unique_ptr<char[]> tool(other->toolName());
    std::unique_ptr<char[]> op(other->operName());
    std::unique_ptr<char[]> pre(other->preAction());
    std::unique_ptr<char[]> post(other->postAction());
    toolName(tool.get());
    operName(op.get());
    if (pre) preAction(pre.get());
    if (post) postAction(post.get());
    if (other->preActionParameters_) preActionParameters_ = new ParameterDesc(other->preActionParameters_);
    if (other->postActionParameters_) postActionParameters_ = new ParameterDesc(other->postActionParameters_);
}

OperationDesc::~OperationDesc() {
    delete[] toolName_;
    delete[] operName_;
    delete[] preAction_;
    delete[] postAction_;
    delete operations_;
    delete preActionParameters_;
    delete postActionParameters_;
}

const char* OperationDesc::className() const { return "OperationDesc"; }

char* OperationDesc::asString() const { return newCopy("OperationDesc"); }

int OperationDesc::areYouA(const int* id) const { return EIMObject::areYouA(id); }

int OperationDesc::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "OperationDesc") == 0) return 1;
    return EIMObject::areYouA(cls);
}

// Compares object name, tool name and operation name only; actions, parameters and the operation
// map do not count.
int OperationDesc::equiv(const EIMObject* other) const {
    if (other == this) return 1;
    if (!other) return 0;
    // The class names must match before the static_cast below may be made.
    if (std::strcmp(className(), other->className()) != 0) return 0;
    if (!sameText(name(), other->name())) return 0;
    const OperationDesc* od = static_cast<const OperationDesc*>(other);
    std::unique_ptr<char[]> myTool(toolName()), theirTool(od->toolName());
    std::unique_ptr<char[]> myOp(operName()), theirOp(od->operName());
    return sameText(myTool.get(), theirTool.get()) && sameText(myOp.get(), theirOp.get());
}

// Also renames the object: the tool "sort" gives "Operation for sort", the name that equiv
// compares and the 9076 errors report. A null or refused tool returns null and leaves both names
// as they were. On success the caller's own pointer comes back, not the stored copy.
const char* OperationDesc::toolName(const char* tool) {
    if (!tool || refusedName(tool)) return nullptr;
    replace(&toolName_, tool);
    std::string objectName = std::string("Operation for ") + tool;
    EIMObject::name(objectName.c_str());
    return tool;
}

char* OperationDesc::toolName() const { return newCopyOrNull(toolName_); }

const char* OperationDesc::operName(const char* op) {
    if (!op || refusedName(op)) return nullptr;
    replace(&operName_, op);
    return op;
}

// load stores the token with its quotes. Dropping them here gives the text addOperationDesc uses
// as key, so "copy" in quotes comes back as copy and can be passed to operationParameters.
char* OperationDesc::operName() const {
    if (!operName_) return nullptr;
    return newCopy(ae::withoutQuotes(operName_).c_str());
}

// Null clears the action and returns null. A refused name also returns null but keeps the former
// action, with 9153 stored.
const char* OperationDesc::preAction(const char* tool) {
    if (!tool) {
        delete[] preAction_;
        preAction_ = nullptr;
        return nullptr;
    }
    if (refusedName(tool)) return nullptr;
    replace(&preAction_, tool);
    return tool;
}

const char* OperationDesc::postAction(const char* tool) {
    if (!tool) {
        delete[] postAction_;
        postAction_ = nullptr;
        return nullptr;
    }
    if (refusedName(tool)) return nullptr;
    replace(&postAction_, tool);
    return tool;
}

char* OperationDesc::preAction() const { return newCopyOrNull(preAction_); }
char* OperationDesc::postAction() const { return newCopyOrNull(postAction_); }

// On OK the map holds pd; on NOT_OK pd still belongs to the caller, who must free it.
status_t OperationDesc::addOperationDesc(const char* op, ParameterDesc* pd) {
    // The map can be null in a copied object, when the source had none or copying it failed.
    if (!operations_) operations_ = newOperationMap();
    // A null name counts as length 0 and is refused together with the empty one. Quotes inside the
    // name count towards the limit, since they are removed only afterwards.
    size_t n = op ? std::strlen(op) : 0;
    if (n < 1 || n > kOperationNameLimit) {
        ERROR_store(3, 9078, op);
        return status_t::NOT_OK;
    }
    if (refusedName(op)) return status_t::NOT_OK;
    std::string bare = ae::withoutQuotes(op);
    // A name of quotes only would be written as an empty name, which the
    // reader leaves out.
    if (!operations_ || bare.empty()) {
        ERROR_store(3, 9078, op);
        return status_t::NOT_OK;
    }
    CollectibleChars* key = new CollectibleChars(bare.c_str());
    // A name put again replaces its entry at the end of the map, so the map's
    // last entry is always the last operation added (the one operName names
    // after a read) and a rewritten file reads back to the same entry.
    if (key && operations_->includesKey(key)) operations_->removeKey(key);
    if (!key || operations_->putAt(key, pd) != status_t::OK) {
        delete key;
        ERROR_store(3, 9078, op);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// All or nothing: if one entry cannot be put, the partial copy is deleted and null is returned.
// Entries are copied in index order, so the last operation stays last.
KeyedCollection* OperationDesc::toolParameters() const {
    if (!operations_) return nullptr;
    KeyedCollection* copy = newOperationMap();
    if (!copy) return nullptr;
    for (int i = 0; i < operations_->count(); ++i) {
        const CollectibleChars* key = static_cast<const CollectibleChars*>(operations_->keyAt(i));
        const ParameterDesc* value = static_cast<const ParameterDesc*>(operations_->valueAt(i));
        if (!key || !value) continue;
        CollectibleChars* newKey = new CollectibleChars(key->asCharPointer());
        ParameterDesc* newValue = new ParameterDesc(value);
        if (!newKey || !newValue || copy->putAt(newKey, newValue) != status_t::OK) {
            // Reported before the deletes because the name is read from newValue.
            ERROR_store(3, 9078, newValue ? newValue->name() : nullptr);
            delete newKey;
            delete newValue;
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

// Null means the operation is unknown; otherwise the caller owns the copy, and changing it does
// not alter the map.
ParameterDesc* OperationDesc::operationParameters(const char* op) const {
    if (!op || !operations_) return nullptr;
    CollectibleChars probe(op);
    const ParameterDesc* found = static_cast<const ParameterDesc*>(operations_->at(&probe));
    return found ? new ParameterDesc(found) : nullptr;
}

status_t OperationDesc::removeOperationParameters(const char* op) {
    if (!operations_) {
        ERROR_store(3, 9076, name());
        return status_t::NOT_OK;
    }
    CollectibleChars probe(op);
    if (!op || operations_->removeKey(&probe) != status_t::OK) {
        ERROR_store(3, 9079, op);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

namespace {

// The description is created with the first parameter and named after the action's tool, so the
// action must be set beforehand; without one, 9078 is stored.
status_t addActionParameter(const char* actionTool, ParameterDesc** description, const char* p) {
    if (!actionTool) {
        ERROR_store(3, 9078, p);
        return status_t::NOT_OK;
    }
    if (!*description) {
        *description = new ParameterDesc(actionTool);
        if (!*description) return status_t::NOT_OK;
    }
    return (*description)->addParameter(p);
}

}  // namespace

status_t OperationDesc::addPreActionParameter(const char* p) {
    return addActionParameter(preAction_, &preActionParameters_, p);
}

status_t OperationDesc::addPostActionParameter(const char* p) {
    return addActionParameter(postAction_, &postActionParameters_, p);
}

status_t OperationDesc::removePreActionParameter(const char* p) {
    if (!preActionParameters_) {
        ERROR_store(3, 9076, name());
        return status_t::NOT_OK;
    }
    return preActionParameters_->removeParameter(p);
}

status_t OperationDesc::removePostActionParameter(const char* p) {
    if (!postActionParameters_) {
        ERROR_store(3, 9076, name());
        return status_t::NOT_OK;
    }
    return postActionParameters_->removeParameter(p);
}

status_t OperationDesc::load(OSFile* file) {
    if (!ae::expectOpenBrace(file)) return status_t::NOT_OK;
    for (;;) {
        ae::Token token(file);
        // The end of the file closes the block just as "}" does.
        if (token.atEnd() || token.is("}")) return status_t::OK;
        if (token.is("Operations")) {
            ae::Token op(file);
            if (op.atEnd() || op.empty()) {
                ae::reportInvalidToken(nullptr);
                return status_t::NOT_OK;
            }
            operName(op.get());
            ParameterDesc* pd = new ParameterDesc(op.get());
            if (!pd) return status_t::NOT_OK;
            // The parameter block is read before the name is judged, so when the name is refused
            // the file already stands after the block and the loop continues with the next
            // keyword.
            if (pd->load(file) != status_t::OK) {
                ERROR_store(3, 9074, op.get());
                delete pd;
                return status_t::NOT_OK;
            }
            // The writer puts the name between quotes: the length is measured
            // without them, so a name of 31 or 32 characters reads back. A name
            // outside 1 to 32 characters leaves the operation out; the block
            // goes on.
            std::string bare = ae::withoutEnclosingQuotes(op.get());
            if (addOperationDesc(bare.c_str(), pd) != status_t::OK) delete pd;
        } else if (token.is("Preaction")) {
            if (loadAction(file, true) != status_t::OK) return status_t::NOT_OK;
        } else if (token.is("Postaction")) {
            if (loadAction(file, false) != status_t::OK) return status_t::NOT_OK;
        }
        // Any other token inside the block is skipped (a further "{" too).
    }
}

// Reads the tool name and its parameter block for either action; pre selects which pair of fields
// is filled.
status_t OperationDesc::loadAction(OSFile* file, bool pre) {
    ae::Token token(file);
    if (token.atEnd() || token.empty()) {
        ae::reportInvalidToken(nullptr);
        return status_t::NOT_OK;
    }
    std::string actionTool = ae::withoutEnclosingQuotes(token.get());
    ParameterDesc** slot = pre ? &preActionParameters_ : &postActionParameters_;
    if (pre)
        preAction(actionTool.c_str());
    else
        postAction(actionTool.c_str());
    // A repeated action replaces the earlier parameters instead of adding to them.
    delete *slot;
    *slot = new ParameterDesc(actionTool.c_str());
    if (!*slot) return status_t::NOT_OK;
    // On failure the partly read description stays in its field, and the destructor frees it.
    if ((*slot)->load(file) != status_t::OK) {
        ERROR_store(3, 9074, actionTool.c_str());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}
