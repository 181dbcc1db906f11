// Dataset: the library's versioned persistent workspace object, a container
// of named references (files, forms and other objects) with a tool, a format,
// a site classification and a dataset type. The object users see is version
// 0 of a chain held by a RevisionAnchor.
//
// This header holds the class frame: construction, class identity, binding
// of the attribute holders, start-up with the registration of the dataset
// messages, and the message and property maps.
#pragma once

#include "ae/export.h"
#include "platform/messages.h"
#include "platform/pom_object.h"

class AE_API Dataset : public WorkspaceObject {
public:
    ~Dataset() override;

    static POMObject* constructor();
    // Start-up, called first by AE__init_classes. The current build registers
    // the factory, restores the definition and registers the messages once
    // per process, reports a failure through the internal-error report and
    // returns 0; the earlier build returns its codes.
    static int initializeClass();
    static void initializeMethods();
    // Registers the dataset messages on "Dataset" (once per process in the
    // current build). 0 or the registration's code.
    static int methodRegisterAllTypes();
    // Registers the dataset messages on one type: through the message map
    // when the business-modeling maps are in use, else one at a time. 0 or
    // the first registration code other than 36003.
    static int methodRegisterType(const char* typeName);
#if !AE_EARLIER_BUILD
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static bool* IsTypePropMessageMapInitialized();
#endif

    // The message handlers.
    static int c_createInstanceP(METHOD_message_t* message, METHOD_args_t args);
    static int c_saveMethod(METHOD_message_t* message, METHOD_args_t args);
    static int c_destroyMethod(METHOD_message_t* message, METHOD_args_t args);
    static int c_importNamedRefMethod(METHOD_message_t* message, METHOD_args_t args);
    static int c_exportNamedRefMethod(METHOD_message_t* message, METHOD_args_t args);
#if !AE_EARLIER_BUILD
    static int c_copyMethod(METHOD_message_t* message, METHOD_args_t args);
#endif
    static int c_initProps(METHOD_message_t* message, METHOD_args_t args);

    static const char* pomClassName() { return "Dataset"; }
    const char* className() const override;
    const int* classId() const override;
    // True for "Dataset" (exact), else the answer of WorkspaceObject.
    int areYouA(const char* classNameText) const override;
    // True for the address of object_class_id, else WorkspaceObject's answer.
    int areYouA(const int* classIdentifier) const override;

    // Binds tool_used, dataset_type, ref_list, ref_names, ref_types,
    // format_used, user_class and rev_chain_anchor, in this order.
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    // -2 not yet known, 0 version 0 of its chain, -1 an older version.
    int realRevision() const { return realRevision_; }

    // Sets the process-wide import switch.
    static void setImportFlag(bool on);

    static int object_class_id;
    static POMClass* pomClassDefinition;
#if !AE_EARLIER_BUILD
    static bool is_type_message_initialized;
    static bool is_prop_message_initialized;
    static const BMF_MSG_ENTRY methodEntries[];
    static const BMF_MSG_MAP methodMap;
    static const BMF_PROP_MSG_ENTRY propMethodEntries[];
    static const BMF_PROP_MSG_MAP propMethodMap;
#endif

protected:
    Dataset();
    void realRevision(int value) { realRevision_ = value; }

    bool revPending;
    bool idPending;
    String pendingId;
    String pendingRev;
    POMTag tool_used;
    POMTag dataset_type;
    POMString format_used;
    POMString user_class;
    POMIntegerList ref_types;
    POMStringList ref_names;
    POMTagList ref_list;
    POMTag rev_chain_anchor;
    Tag anchorCache;
    int realRevision_;
    int busyCount;
    String objectStringBuffer;
};

// Property method "PROP_set_value_string" of "user_class".
AE_EXTERN_C AE_API int Dataset__set_user_class(METHOD_message_t* message, METHOD_args_t args);
