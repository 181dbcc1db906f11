// The generic shell's internal copy of an operation name, used by the open
// and the print to name the operation in their traces and tool data lookups.
// Not exported.
#pragma once

namespace ae {
// A new[] copy of the operation name of an action code, or null when no
// operation has the code; the caller deletes it.
char* GS_operation_name(int code);
}  // namespace ae
