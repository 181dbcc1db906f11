// Message dispatch: named messages raised on objects, served by handlers that
// are registered per type (and serve that type's subtypes), with pre-actions
// and post-actions around the handler; property messages served per type and
// property; and the business-modeling maps that register many handlers in one
// call.
//
// Arguments. A message is raised with variadic arguments. The dispatch copies
// them into pointer-size slots owned by that one raising of the message and
// hands every pre-action, the handler and every post-action a cursor over the
// same slots (METHOD_args_t). A handler can so write an argument back (for
// example the first argument's tag) and the post-actions see the new value,
// which a va_list cannot carry on x86-64. To know how many arguments to read
// and of which kind, each message has a declared argument list (see
// METHOD_declare_message); the messages the library raises are declared from
// the start:
//   "AE_create_dataset"        t s s s s t  (type, name, description, id, revision, new dataset)
//   "AE_save_dataset"          t i          (dataset, is new)
//   "AE_delete_dataset"        t
//   "AE_import_file"           t s i s s i  (dataset, ref name, ref type, os path, file name, file type)
//   "AE_export_file"           t s s        (dataset, ref name, os path)
//   "WSO_copy"                 t s p        (source, name, tag_t* output)
//   "IXARTYPE_init_intl_props" t            (type)
//   "set_class_name"           t s          (type object, class name)
//   "PROP_ask_value_tag"       t p          (property, tag_t* output)
//   "PROP_set_value_tag"       t t          (property, value)
//   "PROP_ask_value_string"    t p          (property, char** output)
//   "PROP_set_value_string"    t s          (property, value)
// Kinds: t a tag (read as unsigned int), i an int (also a logical, a bool or an
// enum: they are promoted to int when passed), s a text, p any other pointer.
//
// Types. The dispatch finds an object's type, and the type's ancestors up to
// the root, through a resolver that the type service installs; a handler
// registered on any type of that chain serves the object, the nearest first.
//
// Codes stored (severity 3) and returned by these calls:
//   36001 the message is not known (name or identifier)
//   36002 no handler serves the message on the object's type or its ancestors
//   36003 a handler is already registered for this type and message
//   36004 the object's type cannot be determined (no answer for the tag, a null type tag)
//   36005 an argument is missing (a null name, handler or output)
//   36006 no method has this identifier
#pragma once

#include "platform/types.h"
#include <cstdint>

// One argument slot: pointer-size, holding a tag, an int or a pointer.
union METHOD_slot_u {
    uintptr_t word;
    void* pointer;
};

// A cursor over the argument slots of one raised message. Cheap to copy;
// copies read on independently and share the slots, so a write through any
// copy is seen by everyone reading that argument later.
class PLATFORM_API METHOD_args_t {
public:
    METHOD_args_t() : slots_(nullptr), count_(0), next_(0) {}
    METHOD_args_t(METHOD_slot_u* slots, int count) : slots_(slots), count_(count), next_(0) {}

    // Number of arguments and the index the next read takes.
    int count() const { return count_; }
    int position() const { return next_; }

    // The next argument, read as the named kind. Reading past the last
    // argument answers 0 (or null) and is noted in the call log ("method").
    tag_t tag();
    int integer();
    const char* text();
    void* pointer();
    template <class T> T* pointerTo() { return static_cast<T*>(pointer()); }

    // Argument i (0-based) without moving the cursor; 0 or null out of range.
    tag_t tagAt(int i) const;
    int integerAt(int i) const;
    void* pointerAt(int i) const;

    // Writes argument i; later readers of the same raising see the value.
    // Out of range writes nothing and returns false.
    bool setTag(int i, tag_t value);
    bool setInteger(int i, int value);
    bool setPointer(int i, void* value);

private:
    bool advance(int* index);
    METHOD_slot_u* slots_;
    int count_;
    int next_;
};

// The identity of one registered method (handler of a type and message, or
// of a type, property and message); 0 is none.
struct METHOD_id_t {
    int id;
};

// What a handler learns about the message it serves.
struct METHOD_message_t {
    int message_id;
    const char* message_name;
    // The object the message was raised on (METHOD_execute); NULLTAG when it
    // was raised on a type (METHOD_execute_using).
    tag_t object_tag;
    // The type tag given to METHOD_execute_using; NULLTAG otherwise.
    tag_t type_tag;
    // The type the serving method is registered on.
    const char* type_name;
    // The property of a property message; null for other messages.
    const char* property_name;
    METHOD_id_t method;
    // The registration's user data.
    void* user_data;
};

// A handler, pre-action or post-action: 0 for success, else a failure code.
typedef int (*METHOD_function_t)(METHOD_message_t* message, METHOD_args_t args);

enum METHOD_action_kind_e { METHOD_pre_action = 1, METHOD_post_action = 2 };

extern "C" {

// Declares (or re-declares) a message and its argument kinds, a text of the
// letters t, i, s, p (see the header comment); "" for no arguments. Returns 0;
// 36005 for a null name or kinds, 36001 for an unknown letter.
PLATFORM_API int METHOD_declare_message(const char* message, const char* kinds);

// Registers `handler` for the message on the type named `type`; the message
// becomes known if it was not. Writes the method's identity to *method (also
// the existing one when already registered). Returns 0; 36003 when the type
// already has a handler for the message; 36005 for a null argument. A failure
// can be injected for one message by the call name
// "METHOD_register_method:<message>".
PLATFORM_API int METHOD_register_method(const char* type, const char* message, METHOD_function_t handler,
                                        void* userData, METHOD_id_t* method);

// Registers a property message handler for (type, property, message). Returns
// 0; 36003 when already registered; 36005 for a null argument. Injectable also
// as "METHOD_register_prop_method:<property>:<message>".
PLATFORM_API int METHOD_register_prop_method(const char* type, const char* property, const char* message,
                                             METHOD_function_t handler, void* userData, METHOD_id_t* method);

// The method registered for exactly this type and message: 0 with *method set
// (id 0 when there is none). 36005 for a null argument.
PLATFORM_API int METHOD_find_method(const char* type, const char* message, METHOD_id_t* method);

// Adds a pre-action or post-action to a method; actions run in the order
// added. Returns 0; 36006 for an unknown method; 36005 for a null function.
PLATFORM_API int METHOD_add_action(METHOD_id_t method, METHOD_action_kind_e kind, METHOD_function_t action,
                                   void* userData);

// The identifier of a known message: 0 with *id set; 36001 (stored, with the
// name) and *id = 0 when the message is not known.
PLATFORM_API int METHOD_get_message_id(const char* message, int* id);

// Raises the message on an object: the arguments (as the message declares
// them) are copied into slots; the pre-actions run, then the handler found
// through the object's type chain, then the post-actions. Returns the first
// non-zero result (later steps do not run) or 0. 36001 unknown message,
// 36004 the object's type is unknown, 36002 no handler.
PLATFORM_API int METHOD_execute(tag_t object, int messageId, ...);

// Raises the message on a type: as METHOD_execute, with the handler found
// through the type `typeTag` and its ancestors. `reserved` is recorded and
// not used. A null type tag stores 36004.
PLATFORM_API int METHOD_execute_using(int reserved, tag_t typeTag, int messageId, ...);

// True when the business-modeling maps register the handlers (on at start).
PLATFORM_API logical BMF_use_methods_in_DB(void);

}  // extern "C"

// Business-modeling map entries: pointer-size fields throughout. A map's
// entries end with an entry of kind BMF_ENTRY_END (or a null message).
enum { BMF_ENTRY_METHOD = 0x123, BMF_ENTRY_END = 0x128 };

struct BMF_MSG_ENTRY {
    const char* reserved1;     // "" in an entry
    const char* message;
    const char* handlerName;   // the handler's name as text, recorded
    intptr_t kind;             // BMF_ENTRY_METHOD, or BMF_ENTRY_END at the end
    const char* reserved2;     // ""
    METHOD_function_t handler;
};

struct BMF_MSG_MAP {
    const char* className;
    const BMF_MSG_ENTRY* entries;
};

struct BMF_PROP_MSG_ENTRY {
    const char* reserved1;     // ""
    const char* message;
    const char* property;
    const char* reserved2;     // ""
    intptr_t kind;
    const char* reserved3;     // ""
    METHOD_function_t handler;
};

struct BMF_PROP_MSG_MAP {
    const char* className;
    const BMF_PROP_MSG_ENTRY* entries;
};

class PLATFORM_API BusinessModelingFramework {
public:
    // Registers each entry's handler for the map's class and the entry's
    // message; an entry already registered is left as it is, silently.
    // Returns 0; 36005 for a null map or class name. Every call is counted and
    // recorded whatever its result.
    static int addMethodMapEntries(const BMF_MSG_MAP* map);
    // The same for property messages: (class, property, message).
    static int addMethodPropMapEntries(const BMF_PROP_MSG_MAP* map);
};

// One row of a property-method table: a property and its methods, the list
// ending with an entry whose message is null.
struct PROPUTILS_method_t {
    const char* message;
    METHOD_function_t handler;
};

struct PROPUTILS_prop_methods_t {
    const char* property;
    const PROPUTILS_method_t* methods;
};

extern "C" {

// Registers the property methods of `rows` rows of `table` on the type
// `typeTag` (its name comes from the type resolver); a method already
// registered is left as it is. The flag is recorded and passed through.
// Returns 0; 36004 when the type's name cannot be determined; 36005 for a
// null table with rows > 0. Every call is recorded.
PLATFORM_API int PROPUTILS_register_prop_methods(tag_t typeTag, const PROPUTILS_prop_methods_t* table, int rows,
                                                 logical flag);

}  // extern "C"
