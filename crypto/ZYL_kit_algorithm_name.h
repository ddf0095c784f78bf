// The name rule the crypto services share: "-" stands for "_", the wide
// name is narrowed and looked up in the toolkit's name table, exactly and
// with regard to case.
#pragma once
#include <cstdint>

// The toolkit id of the name; throws ZYL_initialization_exception 0xcc000007
// "Invalid algorithm passed" for a name the table does not hold, and
// ZYL_invalid_parameter_exception 0xcc000003 for a null name.
int32_t ZYL_kit_algorithm_id(const char16_t* algorithm_name);
