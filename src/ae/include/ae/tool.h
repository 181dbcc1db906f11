// Tool: the persistent class of the outside applications that work on
// datasets (a text editor, a CAD application, a converter): a workspace
// object with the symbol that starts it, its vendor, version, classification,
// installation date, parameters with defaults, formats, shell or translator
// role, encapsulating shell tool and load method.
//
// This header holds the class frame: construction, class identity, binding
// of the attribute holders and start-up.
#pragma once

#include "ae/export.h"
#include "platform/collections.h"
#include "platform/pom_object.h"

class CandidateKey;
struct WSO_descriptor_s;

class AE_API Tool : public WorkspaceObject {
public:
    ~Tool() override;

    static POMObject* constructor();
    // The plain start-up: 0, the factory registration's code, or 26003.
    static int initializeClass();

    // Creates a new, unsaved tool. A saved tool of the same name refuses the
    // creation with 9057 (new initial error) before anything is made, so a
    // refused tool never exists; *out is then null.
    static status_t createInstance(const char* symbolName, const char* name, const char* version,
                                   const char* description, Tool** out);
    // The saved tool of the name; not found is OK with a null tag.
    static status_t find(const char* name, tag_t* out);

    status_t initialize(const char* symbolName, const char* name, const char* version, const char* description);

    // The workspace object's save; a failure always leaves a code on the
    // error store (26003 when the platform answered NOT_OK without one).
    status_t save() override;

    const char* symbolName() const;
    const char* siteClassification() const;
    const char* vendorName() const;
    const char* toolVersion() const;
    date_s installationDate() const;
    tag_t shellToolTag() const;
    Tool* shellTool() const;
    bool isAShell() const;
    bool isATranslator() const;
    const char* name() const override;

    status_t symbolName(const char* text);
    status_t siteClassification(const char* text);
    status_t vendorName(const char* text);
    status_t toolVersion(const char* text);
    status_t installationDate(date_s date);
    status_t shellTool(tag_t shell);
    status_t isAShell(bool shell);
    status_t isATranslator(bool translator);
    // 1 or 2; any other value stores 9052 (new initial error).
    status_t setLoadMethod(int method);
    status_t askLoadMethod(int* method);

    // The count and an SM array of SM copies (freed by the caller).
    status_t inputFormats(int* count, char*** values);
    status_t outputFormats(int* count, char*** values);
    status_t toolParameters(int* count, char*** values);
    status_t defaultValues(int* count, char*** values);
    // Puts the format at index (an insertion; -1, or any index on an empty
    // list, appends); a format already listed moves.
    status_t inputFormat(const char* format, int index);
    status_t outputFormat(const char* format, int index);
    status_t clearInputFormats();
    status_t clearOutputFormats();
    status_t addParameter(const char* name, const char* value);
    // Removes the first parameter of the name and the default value at its position.
    status_t removeParameter(const char* name, const char* value);
    status_t clearParameters();

    // A new Collection of the dataset types that list the tool (the caller
    // deletes the collection, not its elements); null with the code stored.
    Collection* datasetTypes();
    // Renames the tool and the tool data of every dataset type that lists it;
    // returns the new name, or null with the code stored.
    const char* name(const char* newName) override;
    status_t destroy() override;

    static const char* pomClassName() { return "Tool"; }
    const char* className() const override;
    // True for "Tool" (exact), else the answer of WorkspaceObject.
    int areYouA(const char* classNameText) const override;
    // The class has no identifier of its own: WorkspaceObject answers.
    int areYouA(const int* classIdentifier) const override;

    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    static POMClass* pomClassDefinition;

protected:
    Tool();

    // The tool adds no rows of its own to the workspace object's information
    // descriptor: passes it on to WorkspaceObject::addInfo, whose status it
    // returns.
    status_t addInfo(WSO_descriptor_s* descriptor) override;

    POMString symbol_name;
    POMString site_classification;
    POMString vendor_name;
    POMString version;
    POMDate install_date;
    POMStringList variables;
    POMStringList default_values;
    POMTag encapsulator;
    POMStringList input_formats;
    POMStringList output_formats;
    POMInteger shell_or_translator;
    POMInteger tool_flags;
};
