// Message dispatch internals shared with the other services and the test
// controls: the type resolver hook, raising property messages, and the
// dispatch's state.
#pragma once

#include "platform/messages.h"

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

namespace platform_internal {

// Answers the type names of an object, from its own type up to the root
// (e.g. {"MyDatasetType", "Dataset"}). With `isTypeTag` the tag is a type
// object itself and the answer is that type's name, then its parents' names.
// An empty answer means
// the type cannot be determined.
typedef std::vector<std::string> (*MessageTypeResolver)(tag_t tag, bool isTypeTag);

// Installed by the type service; kept across resets (it is wiring, not state).
PLATFORM_API void set_message_type_resolver(MessageTypeResolver fn);
PLATFORM_API MessageTypeResolver message_type_resolver();

// The type chain the dispatch uses for a tag: a test override when one is set
// for the tag, else the resolver's answer.
PLATFORM_API std::vector<std::string> message_type_chain(tag_t tag, bool isTypeTag);

// Raises a property message on `object` (the property's owner): the handler
// registered for (type, property, message) along the owner's type chain.
// Codes as METHOD_execute.
PLATFORM_API int execute_prop_message(tag_t object, const char* property, const char* message, ...);
PLATFORM_API int vexecute_prop_message(tag_t object, const char* property, const char* message, va_list ap);

// One registration as the recorder keeps it.
struct MethodRegistration {
    std::string via;  // "METHOD_register_method", "METHOD_register_prop_method", "BMF", "PROPUTILS"
    std::string type;
    std::string property;  // empty for plain messages
    std::string message;
    int result;
};

// One call of the business-modeling framework or the property utilities.
struct MapCall {
    std::string call;       // "addMethodMapEntries", "addMethodPropMapEntries", "PROPUTILS_register_prop_methods"
    std::string className;  // the map's class, or the type's name for PROPUTILS
    tag_t typeTag;          // PROPUTILS only
    int rows;               // PROPUTILS: the row count; maps: the entries registered
    bool flag;              // PROPUTILS only
    std::vector<std::string> properties;  // PROPUTILS: the table's property names
};

struct MessagesControl {
    bool bmf = true;
    std::map<tag_t, std::vector<std::string>> typeOverrides;
    std::vector<MethodRegistration> registrations;
    std::vector<MapCall> mapCalls;
};

PLATFORM_API MessagesControl& messages_control();

}  // namespace platform_internal
