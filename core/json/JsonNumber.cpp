/*
 * Reads any JSON number into int64. The value accessors are called unchecked because the switch on
 * the element's type already picks the one that matches; any other type gives false.
 */
#include "core/json/JsonNumber.h"

#include "core/util/Numbers.h"

bool JsonNumberToInt64(simdjson::dom::element value, int64_t& out)
{
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::INT64:
        out = value.get_int64().value_unsafe();
        return true;
    case element_type::UINT64:
        out = SaturateToInt64(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = RoundToInt64(value.get_double().value_unsafe());
        return true;
    default:
        return false;
    }
}
