#include "ae/parameterdesc.h"

#include "catalogue/descriptor_tokens.h"
#include "platform/error_store.h"
#include "platform/files.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Its address, not its value, identifies the class: areYouA compares pointers and
// parameterDescClassId hands the address out.
int parameterDescClassIdentifier = 0;

// When a file is read the enclosing quotes are stripped before this is checked, so a quoted token
// of 134 characters still gives a parameter of 132.
const size_t kParameterLimit = 132;
const size_t kReferenceLimit = 32;

char* newCopy(const char* text) {
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// The first element whose object name equals name, or -1.
int positionOfName(const OrderedCollection& list, const char* name) {
    for (int i = 0; i < list.count(); ++i) {
        const EIMObject* e = list.at(i);
        if (e && e->name() && std::strcmp(e->name(), name) == 0) return i;
    }
    return -1;
}

// The first parameter whose text equals p, or -1.
int positionOfParameter(const OrderedCollection& list, const char* p) {
    for (int i = 0; i < list.count(); ++i) {
        const CollectibleChars* e = static_cast<const CollectibleChars*>(list.at(i));
        if (e && std::strcmp(e->asCharPointer(), p) == 0) return i;
    }
    return -1;
}

// Lists of up to this many elements are searched by walking them; longer
// ones through the index (a walk of a few elements already costs more than
// hashing the new one, parameters often sharing a long prefix).
const int kWalkedListSize = 2;

// The text's hash for the index: eight bytes at a time, each word mixed by
// a multiplication, the last one's high bits folded into the low bits that
// pick the slot.
size_t hashText(const char* text, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, text, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        text += 8;
        length -= 8;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < length; ++i) tail |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<size_t>(h);
}

}  // namespace

// The slots point at texts held by list elements, so this must run before such an element is
// removed. With built_ false, the next add walks the list or builds the index afresh.
void ParameterDesc::TextIndex::clear() {
    slots_.clear();
    used_ = 0;
    built_ = false;
}

// The table is filled to three quarters at most, from 32 slots: the lists
// of a descriptor file (a few to a few dozen elements) grow it once or never.
const size_t kFirstIndexSize = 32;

bool ParameterDesc::TextIndex::full(size_t count, size_t size) { return count * 4 > size * 3; }

void ParameterDesc::TextIndex::reserve(size_t count) {
    size_t size = kFirstIndexSize;
    while (full(count + 1, size)) size *= 2;
    if (size > slots_.size()) rehash(size);
    built_ = true;
}

// Moves the texts to a table of `size` slots, with the hashes they were
// stored with (a text is hashed once, when it is added).
void ParameterDesc::TextIndex::rehash(size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{0, nullptr});
    size_t mask = size - 1;
    for (const Slot& s : old) {
        if (!s.text) continue;
        size_t i = s.hash & mask;
        while (slots_[i].text) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

size_t ParameterDesc::TextIndex::hashOf(const char* text, size_t length) { return hashText(text, length); }

void ParameterDesc::TextIndex::insert(const char* text, size_t h) {
    built_ = true;
    if (full(used_ + 1, slots_.size())) rehash(slots_.empty() ? kFirstIndexSize : slots_.size() * 2);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (!s.text) {
            s = Slot{h, text};
            ++used_;
            return;
        }
        if (s.hash == h && std::strcmp(s.text, text) == 0) return;
    }
}

bool ParameterDesc::TextIndex::contains(const char* text, size_t h) const {
    if (slots_.empty()) return false;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (!s.text) return false;
        if (s.hash == h && std::strcmp(s.text, text) == 0) return true;
    }
}

// Both lists are managed and own what is appended to them; this class deletes an element itself
// only when append has refused it.
ParameterDesc::ParameterDesc(const char* name)
    : EIMObject(), loadStatus_(status_t::OK), toolName_(nullptr), parameters_(32), references_(32) {
    parameters_.set_managed(1);
    references_.set_managed(1);
    toolName(name);
}

// Copies the elements but not the indexes, which point into the other object's texts; they are
// built here when an add needs them. The load status is copied too, so a copy of a failed load
// refuses its lists as well.
ParameterDesc::ParameterDesc(const ParameterDesc* other)
    : EIMObject(), loadStatus_(other->loadStatus_), toolName_(nullptr), parameters_(32), references_(32) {
    parameters_.set_managed(1);
    references_.set_managed(1);
    for (int i = 0; i < other->parameters_.count(); ++i) {
        const CollectibleChars* p = static_cast<const CollectibleChars*>(other->parameters_.at(i));
        CollectibleChars* copy = new CollectibleChars(p->asCharPointer(), p->name());
        if (copy && parameters_.append(copy) != status_t::OK) delete copy;
    }
    for (int i = 0; i < other->references_.count(); ++i) {
        const CollectibleInt* r = static_cast<const CollectibleInt*>(other->references_.at(i));
        CollectibleInt* copy = new CollectibleInt(r->value(), r->name());
        if (copy && references_.append(copy) != status_t::OK) delete copy;
    }
    toolName(other->toolName_);
}

ParameterDesc::~ParameterDesc() { delete[] toolName_; }

const char* ParameterDesc::className() const { return "ParameterDesc"; }

int ParameterDesc::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "ParameterDesc") == 0) return 1;
    return EIMObject::areYouA(cls);
}

int ParameterDesc::areYouA(const int* id) const {
    if (id == &parameterDescClassIdentifier) return 1;
    return EIMObject::areYouA(id);
}

const int* ParameterDesc::parameterDescClassId() { return &parameterDescClassIdentifier; }

// Writes one element to a line, between quotes, inside nested braces, as load expects it. The
// result is a new[] text for the caller.
char* ParameterDesc::asString() const {
    std::string text = "{\n\tParameters\t{\n";
    for (int i = 0; i < parameters_.count(); ++i) {
        text += "\t\t\"";
        text += static_cast<const CollectibleChars*>(parameters_.at(i))->asCharPointer();
        text += "\"\n";
    }
    text += "\t}\n\n\tReferences\t{\n";
    for (int i = 0; i < references_.count(); ++i) {
        const CollectibleInt* r = static_cast<const CollectibleInt*>(references_.at(i));
        text += "\t\t";
        // The flag is written only for the value 1; another value becomes six blanks, which keep
        // the names in line, and is read back as 0.
        text += r->value() == 1 ? "Export" : "      ";
        text += " \"";
        text += r->name() ? r->name() : "";
        text += "\"\n";
    }
    text += "\t}\n}\n";
    return newCopy(text.c_str());
}

status_t ParameterDesc::addParameter(const char* p) {
    if (!p) {
        ERROR_store_initial_error(3, 9081);
        return status_t::NOT_OK;
    }
    return addParameterOfLength(p, std::strlen(p));
}

status_t ParameterDesc::addParameterOfLength(const char* p, size_t n) {
    if (n < 1 || n > kParameterLimit) {
        ERROR_store_initial_error(3, 9081, p);
        return status_t::NOT_OK;
    }
    // A parameter is written between quotes on a line of its own and read
    // back as one token: a line feed, or a quote followed by a separator,
    // would split it.
    if (!ae::readsBackQuoted(p)) {
        ERROR_store_initial_error(3, 9081, p);
        return status_t::NOT_OK;
    }
    bool present;
    if (!parameterTexts_.built() && parameters_.count() > kWalkedListSize) {
        parameterTexts_.reserve(static_cast<size_t>(parameters_.count()));
        for (int i = 0; i < parameters_.count(); ++i) {
            const char* text = static_cast<const CollectibleChars*>(parameters_.at(i))->asCharPointer();
            parameterTexts_.insert(text, TextIndex::hashOf(text, std::strlen(text)));
        }
    }
    // The new text is hashed once, for the search and for its entry.
    size_t hash = parameterTexts_.built() ? TextIndex::hashOf(p, n) : 0;
    if (parameterTexts_.built())
        present = parameterTexts_.contains(p, hash);
    else
        present = positionOfParameter(parameters_, p) >= 0;
    if (present) {
        if (MACH__checking_level >= 1)
            ERROR_lprintf("Attempting to add a duplicate parameter %s to tool %s\n", p, ae::orNull(toolName_));
        return status_t::OK;
    }
    CollectibleChars* element = new CollectibleChars(p, p);
    if (!element) return status_t::NOT_OK;
    if (parameters_.append(element) != status_t::OK) {
        delete element;
        return status_t::NOT_OK;
    }
    if (parameterTexts_.built()) parameterTexts_.insert(element->asCharPointer(), hash);
    return status_t::OK;
}

status_t ParameterDesc::removeParameter(const char* p) {
    int at = p ? positionOfParameter(parameters_, p) : -1;
    if (at < 0) {
        ERROR_store_initial_error(3, 9081, p);
        return status_t::NOT_OK;
    }
    // Positions and texts change: the index is made again when needed.
    parameterTexts_.clear();
    parameters_.remove(parameters_.at(at));
    return status_t::OK;
}

// Answers a new object for the caller to delete, not the one in the list; a null or unknown text
// stores 9081.
EIMObject* ParameterDesc::findParameter(const char* p) const {
    int at = p ? positionOfParameter(parameters_, p) : -1;
    if (at < 0) {
        ERROR_store_initial_error(3, 9081, p);
        return nullptr;
    }
    return new CollectibleChars(p, parameters_.at(at)->name());
}

status_t ParameterDesc::addReference(const char* refName, int exportFlag) {
    if (!refName) {
        ERROR_store_initial_error(3, 9083);
        return status_t::NOT_OK;
    }
    return addReferenceOfLength(refName, std::strlen(refName), exportFlag);
}

status_t ParameterDesc::addReferenceOfLength(const char* refName, size_t n, int exportFlag) {
    if (n < 1 || n > kReferenceLimit) {
        ERROR_store_initial_error(3, 9083, refName);
        return status_t::NOT_OK;
    }
    // The reference name is written between quotes and read back as one
    // token: what would not read back equal is refused.
    if (!ae::readsBackQuoted(refName)) {
        ERROR_store_initial_error(3, 9153, refName);
        return status_t::NOT_OK;
    }
    if (!referenceNames_.built() && references_.count() > kWalkedListSize) {
        referenceNames_.reserve(static_cast<size_t>(references_.count()));
        for (int i = 0; i < references_.count(); ++i) {
            const char* name = references_.at(i)->name();
            if (name) referenceNames_.insert(name, TextIndex::hashOf(name, std::strlen(name)));
        }
    }
    size_t hash = referenceNames_.built() ? TextIndex::hashOf(refName, n) : 0;
    bool present = referenceNames_.built() ? referenceNames_.contains(refName, hash)
                                           : positionOfName(references_, refName) >= 0;
    if (present) {
        if (MACH__checking_level >= 1)
            ERROR_lprintf("Attempting to add a duplicate reference %s to tool %s\n", refName, ae::orNull(toolName_));
        return status_t::OK;
    }
    CollectibleInt* element = new CollectibleInt(exportFlag, refName);
    if (!element) return status_t::NOT_OK;
    if (references_.append(element) != status_t::OK) {
        delete element;
        return status_t::NOT_OK;
    }
    if (referenceNames_.built() && element->name()) referenceNames_.insert(element->name(), hash);
    return status_t::OK;
}

status_t ParameterDesc::removeReference(const char* refName) {
    int at = refName ? positionOfName(references_, refName) : -1;
    if (at < 0) {
        ERROR_store_initial_error(3, 9083, refName);
        return status_t::NOT_OK;
    }
    // Must come before the removal, as the index may point at the name of the element about to go.
    referenceNames_.clear();
    references_.remove(references_.at(at));
    return status_t::OK;
}

// The new object carries the export flag as its value and the name as its object name; the caller
// deletes it.
EIMObject* ParameterDesc::findReference(const char* refName) const {
    int at = refName ? positionOfName(references_, refName) : -1;
    if (at < 0) {
        ERROR_store_initial_error(3, 9083, refName);
        return nullptr;
    }
    return new CollectibleInt(static_cast<const CollectibleInt*>(references_.at(at))->value(), refName);
}

// After a failed load the lists may be half filled, so 9076 is stored and null answered. An object
// filled through the add methods starts with OK and is not affected.
OrderedCollection* ParameterDesc::parameters() const {
    if (loadStatus_ != status_t::OK) {
        ERROR_store_initial_error(3, 9076);
        return nullptr;
    }
    OrderedCollection* out = new OrderedCollection(parameters_.count());
    if (!out) return nullptr;
    for (int i = 0; i < parameters_.count(); ++i) {
        const CollectibleChars* p = static_cast<const CollectibleChars*>(parameters_.at(i));
        CollectibleChars* copy = new CollectibleChars(p->asCharPointer(), p->name());
        if (copy && out->append(copy) != status_t::OK) delete copy;
    }
    return out;
}

OrderedCollection* ParameterDesc::references() const {
    if (loadStatus_ != status_t::OK) {
        ERROR_store_initial_error(3, 9076);
        return nullptr;
    }
    OrderedCollection* out = new OrderedCollection(references_.count());
    if (!out) return nullptr;
    for (int i = 0; i < references_.count(); ++i) {
        const CollectibleInt* r = static_cast<const CollectibleInt*>(references_.at(i));
        CollectibleInt* copy = new CollectibleInt(r->value(), r->name());
        if (copy && out->append(copy) != status_t::OK) delete copy;
    }
    return out;
}

// Null changes nothing and answers null. Otherwise the object name is renewed along with the tool
// name.
const char* ParameterDesc::toolName(const char* name) {
    if (!name) return nullptr;
    char* copy = newCopy(name);
    delete[] toolName_;
    toolName_ = copy;
    std::string objectName = std::string("Parameters for ") + name;
    EIMObject::name(objectName.c_str());
    return name;
}

char* ParameterDesc::toolName() const { return toolName_ ? newCopy(toolName_) : nullptr; }

// Adds to what the lists already hold. Parameters and References blocks may come in either order
// and more than once.
status_t ParameterDesc::load(OSFile* file) {
    // Set to failure first, so the early returns below leave it that way; the closing brace or the
    // end of the file turns it to OK.
    loadStatus_ = status_t::NOT_OK;
    if (!ae::expectOpenBrace(file)) return status_t::NOT_OK;
    for (;;) {
        ae::Token token(file);
        if (token.atEnd() || token.is("}")) {
            loadStatus_ = status_t::OK;
            return status_t::OK;
        }
        if (token.is("Parameters")) {
            if (loadParameters(file) != status_t::OK) return status_t::NOT_OK;
        } else if (token.is("References")) {
            if (loadReferences(file) != status_t::OK) return status_t::NOT_OK;
        } else {
            // Unlike OperationDesc::load, which skips words it does not know, this ends the load.
            ae::reportInvalidToken(token.get());
            return status_t::NOT_OK;
        }
    }
}

status_t ParameterDesc::loadParameters(OSFile* file) {
    if (!ae::expectOpenBrace(file)) return status_t::NOT_OK;
    for (;;) {
        ae::Token token(file);
        if (token.atEnd() || token.is("}")) return status_t::OK;
        if (token.is("{")) continue;
        size_t n = token.length();
        const char* p = ae::stripEnclosingQuotes(token.data(), &n);
        if (addParameterOfLength(p, n) != status_t::OK) return status_t::NOT_OK;
    }
}

status_t ParameterDesc::loadReferences(OSFile* file) {
    if (!ae::expectOpenBrace(file)) return status_t::NOT_OK;
    for (;;) {
        ae::Token token(file);
        if (token.atEnd() || token.is("}")) return status_t::OK;
        if (token.is("{")) continue;
        if (token.is("Export")) {
            ae::Token exported(file);
            // An "Export" that the end of the file cuts off is ignored.
            if (exported.atEnd()) return status_t::OK;
            size_t n = exported.length();
            const char* refName = ae::stripEnclosingQuotes(exported.data(), &n);
            if (addReferenceOfLength(refName, n, 1) != status_t::OK) return status_t::NOT_OK;
        } else {
            size_t n = token.length();
            const char* refName = ae::stripEnclosingQuotes(token.data(), &n);
            if (addReferenceOfLength(refName, n, 0) != status_t::OK) return status_t::NOT_OK;
        }
    }
}

// Writes the whole description in one call and answers the status of that write.
status_t ParameterDesc::save(OSFile* file) {
    std::unique_ptr<char[]> text(asString());
    return file->fwriteLine(text.get());
}
