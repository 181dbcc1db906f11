// Separators of the texts that name objects in lists: between an item and
// its revision, and between an object and the name that follows it.
#pragma once

#include "platform/types.h"

class PLATFORM_API FLColumns {
public:
    // "/" : "000123/A".
    static const char* const ivfCatSeparator;
    // "-" : "000123/A-bracket".
    static const char* const objCatSeparator;
};
