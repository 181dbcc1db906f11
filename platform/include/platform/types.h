// Basic types shared by every service of the platform and by the library:
// object tags, the one-byte boolean of the C boundary, the result object of
// class operations and the calendar date record.
#pragma once

#include <cstdint>

#define PLATFORM_API __attribute__((visibility("default")))

// Handle of a persistent object in the object cache; 0 means none.
typedef uint32_t tag_t;
#define NULLTAG ((tag_t)0)

// The boolean of flat interfaces: one byte, 0 false, anything else true.
typedef unsigned char logical;

// Result of class operations. The cause of a failure waits on the error store.
class PLATFORM_API status_t {
public:
    enum value_t { ok_value = 0, not_ok_value = 1 };
    constexpr status_t() : v_(ok_value) {}
    constexpr explicit status_t(value_t v) : v_(v) {}
    constexpr bool operator==(const status_t& o) const { return v_ == o.v_; }
    constexpr bool operator!=(const status_t& o) const { return v_ != o.v_; }
    constexpr bool ok() const { return v_ == ok_value; }
    static const status_t OK;
    static const status_t NOT_OK;
private:
    value_t v_;
};
inline constexpr status_t status_t::OK{status_t::ok_value};
inline constexpr status_t status_t::NOT_OK{status_t::not_ok_value};

// Calendar date record. The null date is all zeros (see POM_null_date).
struct date_s {
    int16_t year;
    uint8_t month;   // 1..12, 0 in the null date
    uint8_t day;     // 1..31, 0 in the null date
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};
