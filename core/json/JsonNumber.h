// JSON numbers read into the program's integer fields.
#pragma once

#include <cstdint>
#include <simdjson.h>

// A JSON number as an integer: a fraction rounded half to even, a value beyond int64 saturated.
// False, with out untouched, for a value of any other type.
bool JsonNumberToInt64(simdjson::dom::element value, int64_t& out);
