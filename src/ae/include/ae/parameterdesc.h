// ParameterDesc: the parameters and named references of one tool operation,
// or of one pre- or post-action, in a dataset type's tool data. Parameters
// are the strings the tool's command line carries; each reference names one
// of the dataset's named references with an export flag (1: its files are
// copied out for the tool). The description reads and writes its block of
// the dataset type's descriptor file (load, asString).
#pragma once

#include "ae/export.h"
#include "platform/collections.h"
#include "platform/foundation.h"
#include "platform/types.h"

#include <cstddef>
#include <vector>

class OSFile;

class AE_API ParameterDesc : public EIMObject {
public:
    // loadStatus OK, no parameters or references; then toolName(name).
    explicit ParameterDesc(const char* name);
    // A copy of loadStatus, of every parameter and reference in order, and of
    // the toolName.
    explicit ParameterDesc(const ParameterDesc* other);
    ParameterDesc(const ParameterDesc&) = delete;
    ParameterDesc& operator=(const ParameterDesc&) = delete;
    // Deletes the toolName and both lists with their elements.
    ~ParameterDesc() override;

    const char* className() const override;  // "ParameterDesc"
    // True for "ParameterDesc", else the answer of EIMObject.
    int areYouA(const char* classNameText) const override;
    // True for parameterDescClassId(), else the answer of EIMObject.
    int areYouA(const int* classIdentifier) const override;
    static const int* parameterDescClassId();
    // The descriptor-file block of the description in a new[] array the caller deletes.
    char* asString() const override;

    // Appends the parameter (1 to 132 characters). Null: 9081 as a new
    // initial error without text; a length outside 1..132: 9081 [p] as a new
    // initial error; NOT_OK. A parameter already held is no failure: nothing
    // is added, OK (the platform log notes it at checking level 1 or more).
    status_t addParameter(const char* p);
    // Removes the first parameter equal to p: OK. Null or absent: 9081 as a
    // new initial error (with p, none for null), NOT_OK.
    status_t removeParameter(const char* p);
    // A new CollectibleChars of p named like the element, or null with 9081
    // as a new initial error (with p, none for null).
    EIMObject* findParameter(const char* p) const;

    // Appends a reference of the name (1 to 32 characters) with the export
    // flag as given. Codes as addParameter with 9083. A name already held is
    // no failure and keeps its flag.
    status_t addReference(const char* name, int exportFlag);
    // Removes the reference of the name: OK. Null or absent: 9083 as a new
    // initial error (with the name, none for null), NOT_OK.
    status_t removeReference(const char* name);
    // A new CollectibleInt of the flag named with the reference name, or null
    // with 9083 as a new initial error.
    EIMObject* findReference(const char* name) const;

    // New unmanaged collections of copies of the parameters (CollectibleChars)
    // or the references (CollectibleInt of the export flag, named with the
    // reference name), in order; the caller deletes the elements and the
    // collection. Null with 9076 as a new initial error while loadStatus is
    // not OK (the last load failed).
    OrderedCollection* parameters() const;
    OrderedCollection* references() const;

    // Replaces the copy and sets the object name to "Parameters for <name>";
    // returns the argument. Null: nothing changes, returns null.
    const char* toolName(const char* name);
    // A new[] copy of the toolName, or null.
    char* toolName() const;

    status_t loadStatus() const { return loadStatus_; }

    // Reads one parameter block ("{", then "Parameters" and "References"
    // lists, then "}" or the end of the file) from a file being parsed.
    // loadStatus is NOT_OK while reading and OK once the block ended. NOT_OK
    // on a misplaced or unknown token (9082 [token] and log event 3201) or a
    // refused value (9081 or 9083).
    status_t load(OSFile* file);
    // Writes asString() as one line; the status of the write.
    status_t save(OSFile* file);

protected:
    // One "Parameters" list: "{", parameters, then "}" or the end of the file.
    status_t loadParameters(OSFile* file);
    // One "References" list: "{", entries "Export" NAME or NAME, then "}" or
    // the end of the file.
    status_t loadReferences(OSFile* file);

private:
    // addParameter and addReference for a text whose strlen the caller
    // knows (the reader has it from the tokenizer).
    status_t addParameterOfLength(const char* p, size_t length);
    status_t addReferenceOfLength(const char* name, size_t length, int exportFlag);

    status_t loadStatus_;
    char* toolName_;
    OrderedCollection parameters_;
    OrderedCollection references_;
    // The texts held by the elements of one list (pointers to the elements'
    // own texts), hashed with open addressing, so that a duplicate is found
    // without walking the list. Made on the first add once the list holds
    // more than a few elements, kept up to date by adds, dropped by a removal.
    class TextIndex {
    public:
        bool built() const { return built_; }
        void clear();
        // Makes room for `count` texts without growing; the index counts as made.
        void reserve(size_t count);
        // The hash that insert and contains take, of a text of strlen `length`.
        static size_t hashOf(const char* text, size_t length);
        void insert(const char* text, size_t hash);
        bool contains(const char* text, size_t hash) const;
    private:
        void rehash(size_t size);
        static bool full(size_t count, size_t size);
        struct Slot {
            size_t hash;
            const char* text;  // null: empty
        };
        std::vector<Slot> slots_;
        size_t used_ = 0;
        bool built_ = false;
    };
    TextIndex parameterTexts_;
    TextIndex referenceNames_;
};
