// Dates of the persistence layer.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"

extern "C" {

// Supplies the empty date and the current time as a date, and compares two dates by turning both
// into integers; the order, -1, 0 or 1, goes through a pointer because the return value carries
// the error code.
date_s POM_null_date(void) { return date_s{}; }

int POM_compare_dates(date_s a, date_s b, int* answer) {
    if (int rc = platform_internal::fault_rc("POM_compare_dates")) return rc;
    if (!answer) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    int64_t x = pom_internal::date_to_int(a), y = pom_internal::date_to_int(b);
    *answer = x < y ? -1 : x > y ? 1 : 0;
    return 0;
}

}  // extern "C"

date_s POM_current_date() { return pom_internal::micros_to_date(pom_internal::now_micros()); }
