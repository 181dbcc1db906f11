// Dates of the persistence layer: the null date, the comparison of two
// dates, and the layer's clock, which stamps saves and POMDate::setCurrentTime.
// The null date is all zeros; it is what an unset POMDate holds.
#pragma once

#include "platform/types.h"

extern "C" {

// The null date (all fields 0).
PLATFORM_API date_s POM_null_date(void);
// Compares a with b field by field, year first: *answer < 0 when a is earlier,
// 0 when equal, > 0 when later (strcmp-like). Returns 0; POM_invalid_argument
// (stored) when answer is null.
PLATFORM_API int POM_compare_dates(date_s a, date_s b, int* answer);

}  // extern "C"

// The layer's current time (UTC) as a date; tests may shift it
// (pt::advance_clock).
PLATFORM_API date_s POM_current_date();

// The platform's date object: a date_s value (the null date at first).
class PLATFORM_API Date {
public:
    Date() : value_{} {}
    explicit Date(const date_s& d) : value_(d) {}
    const date_s& value() const { return value_; }
    void set(const date_s& d) { value_ = d; }
    bool isNull() const { return value_.year == 0 && value_.month == 0 && value_.day == 0; }

private:
    date_s value_;
};
