// Test support for the reference declarations, the tool data and the
// descriptor file: a dataset type that tests can name and inspect without
// the class's creation rules, a fixture that points the descriptor
// directory at a fresh directory, and a text dump of a type's declarations
// and tool data for comparisons.
#pragma once

#include "ae_fixture.h"

#include "ae/datasettype.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"
#include "platform/collections.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace aetest {

// A dataset type made as the object cache makes one, with its name set
// directly, and access to its two transient collections.
class ScratchType : public DatasetType {
public:
    // A new, unsaved type of the name (the caller deletes it).
    static ScratchType* make(const char* typeName) {
        ScratchType* t = new ScratchType;
        if (t->create() != status_t::OK || t->datasettype_name.assign(typeName) != status_t::OK) {
            ADD_FAILURE() << "cannot make a scratch dataset type " << typeName;
        }
        return t;
    }
    OrderedCollection* refs() const { return reference_descriptions; }
    OrderedCollection* tools() const { return tool_data; }
    void dropCollections() { discardDescriptors(); }
    void dropToolData() {
        delete tool_data;
        tool_data = nullptr;
    }
};

using TypePtr = std::unique_ptr<ScratchType>;

// The descriptor directory variable of this build.
inline const char* descriptorVariable() {
#if AE_EARLIER_BUILD
    return "IXAR_NT_GS_INFO";
#else
    return "QV_GS_INFO";
#endif
}

// A fresh database and a descriptor directory of the test's own.
class DescriptorDir : public Database {
protected:
    void SetUp() override {
        Database::SetUp();
        gsDir_ = dir_ + "/gs_info";
        struct stat st;
        if (::stat(gsDir_.c_str(), &st) != 0) {
            ASSERT_EQ(0, mkdir(gsDir_.c_str(), 0777));
        }
        setenv(descriptorVariable(), gsDir_.c_str(), 1);
    }

    std::string pathOf(const char* fileName) const { return gsDir_ + "/" + fileName; }

    void writeFile(const std::string& path, const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string readFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool fileExists(const std::string& path) const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    std::string gsDir_;
};

// Owns a collection of copies handed out by the library.
struct OwnedCollection {
    explicit OwnedCollection(OrderedCollection* c) : c_(c) {}
    ~OwnedCollection() {
        if (c_) {
            c_->set_managed(1);
            delete c_;
        }
    }
    OrderedCollection* operator->() const { return c_; }
    OrderedCollection* get() const { return c_; }
    OrderedCollection* c_;
};

inline std::string takeString(char* s) {
    std::string out = s ? s : "<null>";
    delete[] s;
    return out;
}

// The parameters and references of a description as one line
// ("p:<parameter> ... r:<reference>=<flag> ..."), "<none>" for null.
inline std::string dumpParameters(const ParameterDesc* pd) {
    if (!pd) return "<none>";
    OwnedCollection params(pd->parameters());
    OwnedCollection refs(pd->references());
    if (!params.get() || !refs.get()) return "<not loaded>";
    std::string out;
    for (int i = 0; i < params->count(); ++i)
        out += " p:" + std::string(static_cast<CollectibleChars*>(params->at(i))->asCharPointer());
    for (int i = 0; i < refs->count(); ++i)
        out += " r:" + std::string(refs->at(i)->name()) + "=" +
               std::to_string(static_cast<CollectibleInt*>(refs->at(i))->value());
    return out.empty() ? out : out.substr(1);
}

// Every declaration and tool-data entry of a type, one per line.
inline std::string dumpType(const ScratchType& t) {
    std::string out;
    if (!t.refs()) {
        out += "no declarations\n";
    } else {
        for (int i = 0; i < t.refs()->count(); ++i) out += "decl" + takeString(t.refs()->at(i)->asString()) + "\n";
    }
    if (!t.tools()) return out + "no tool data\n";
    for (int i = 0; i < t.tools()->count(); ++i) {
        const OperationDesc* od = static_cast<const OperationDesc*>(t.tools()->at(i));
        out += "entry tool=" + takeString(od->toolName()) + " op=" + takeString(od->operName()) +
               " pre=" + takeString(od->preAction()) + " post=" + takeString(od->postAction()) + "\n";
        std::unique_ptr<KeyedCollection> ops(od->toolParameters());
        for (int k = 0; ops && k < ops->count(); ++k)
            out += "  op " + std::string(static_cast<CollectibleChars*>(ops->keyAt(k))->asCharPointer()) + " " +
                   dumpParameters(static_cast<ParameterDesc*>(ops->valueAt(k))) + "\n";
        // An action without a description of its own reads back with an
        // empty one: both show as empty.
        out += "  pre " + (od->preActionParameters() ? dumpParameters(od->preActionParameters()) : "") + "\n";
        out += "  post " + (od->postActionParameters() ? dumpParameters(od->postActionParameters()) : "") + "\n";
    }
    return out;
}

// Codes on the error store, oldest first.
inline std::vector<int> storedCodes() {
    std::vector<int> codes;
    for (const pt::Entry& e : pt::errors()) codes.push_back(e.code);
    return codes;
}

}  // namespace aetest
