// OperationDesc: one entry of a dataset type's tool data. An entry names a
// tool, the operation (or, read from a descriptor file, the operations)
// defined for it with each operation's ParameterDesc, and an optional pre-
// and post-action tool with parameters of their own. Entries are found by
// tool name and by operation name compared without double-quote characters.
#pragma once

#include "ae/export.h"
#include "platform/collections.h"
#include "platform/foundation.h"
#include "platform/types.h"

class OSFile;
class ParameterDesc;

class AE_API OperationDesc : public EIMObject {
public:
    // Every member null and an empty operation map (managed); then toolName(tool).
    explicit OperationDesc(const char* tool);
    // A deep copy: the map through other->toolParameters(), the names through
    // the other's getters (so operName loses its double quotes) and copies of
    // the action descriptions.
    explicit OperationDesc(const OperationDesc* other);
    OperationDesc(const OperationDesc&) = delete;
    OperationDesc& operator=(const OperationDesc&) = delete;
    // Deletes the four names, the map with its keys and descriptions, and the
    // two action descriptions.
    ~OperationDesc() override;

    const char* className() const override;  // "OperationDesc"
    // A new[] array holding "OperationDesc" (not the descriptor block).
    char* asString() const override;
    // The EIMObject answer.
    int areYouA(const int* classIdentifier) const override;
    // True for "OperationDesc", else the EIMObject answer.
    int areYouA(const char* classNameText) const override;
    // True for this object; false for null; otherwise true when the class
    // names, the object names, the toolNames and the quote-free operNames are
    // pairwise equal.
    int equiv(const EIMObject* other) const override;

    // Replaces the copy, names the object "Operation for <tool>" and returns
    // the argument. Null: nothing changes, returns null.
    const char* toolName(const char* tool);
    // A new[] copy, or null.
    char* toolName() const;
    // Replaces the copy with the text as passed and returns the argument.
    // Null: nothing changes, returns null.
    const char* operName(const char* op);
    // A new[] copy without double-quote characters, or null.
    char* operName() const;
    // Replace the copy and return the argument; null deletes the stored name
    // (the action description is kept) and returns null.
    const char* preAction(const char* tool);
    const char* postAction(const char* tool);
    // New[] copies, or null.
    char* preAction() const;
    char* postAction() const;

    // Puts pd under op with its double quotes removed; the map then owns pd.
    // op of fewer than 1 or more than 32 characters (quotes counted), or a
    // put that fails: 9078 [op], NOT_OK, pd stays the caller's.
    status_t addOperationDesc(const char* op, ParameterDesc* pd);
    // A new map (managed) of copies of every entry, in order; null when there
    // is no map, or with 9078 [name] when a copy cannot be put.
    KeyedCollection* toolParameters() const;
    // A new copy of the description under op exactly as passed; null when op
    // is null, there is no map or op is absent. Stores nothing.
    ParameterDesc* operationParameters(const char* op) const;
    // Removes the entry under op exactly as passed: OK. No map: 9076 [object
    // name]; absent: 9079 [op]; NOT_OK.
    status_t removeOperationParameters(const char* op);

    // Adds p to the action's description, made on first use with the action
    // tool's name. No action tool set: 9078 [p], NOT_OK. Otherwise the status
    // of ParameterDesc::addParameter.
    status_t addPreActionParameter(const char* p);
    status_t addPostActionParameter(const char* p);
    // No action description: 9076 [object name], NOT_OK; otherwise the
    // status of ParameterDesc::removeParameter.
    status_t removePreActionParameter(const char* p);
    status_t removePostActionParameter(const char* p);
    // The member itself (not a copy), or null.
    ParameterDesc* preActionParameters() const { return preActionParameters_; }
    ParameterDesc* postActionParameters() const { return postActionParameters_; }

    // Reads the operation block of one Tool block ("{", "Operations",
    // "Preaction" and "Postaction" entries, then "}" or the end of the file)
    // from a file being parsed. NOT_OK with 9082 [token] and log event 3201
    // for a token before "{" or a missing name, 9074 [name] when an entry's
    // parameter block fails.
    status_t load(OSFile* file);

private:
    // The descriptor writer walks the operation map itself.
    friend class DatasetType;
    status_t loadAction(OSFile* file, bool pre);

    char* toolName_;
    char* operName_;
    char* preAction_;
    char* postAction_;
    KeyedCollection* operations_;
    ParameterDesc* preActionParameters_;
    ParameterDesc* postActionParameters_;
};
