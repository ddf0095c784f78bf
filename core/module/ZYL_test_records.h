// The registry records of the power-up outcome and of the cause of the
// error state, kept in one volatile key per pair of module and process.
#pragma once
#include <cstdint>
#include <string>

// kind 1 writes "IntegrityStatus" ("Passed" for a non-zero `passed`, else
// "Failed"); other kinds write nothing. Throws ZYL_exception 0xcc000008 when
// the record can't be written.
void ZYL_record_integrity_status(int kind, int passed);

// Writes "FailureStateCause" as "0x%08X : message" (at most 254 characters;
// a null message is "<empty>"). Never throws; a failure goes unreported.
void ZYL_record_failure_cause(const char* message, uint32_t code) noexcept;

// "SOFTWARE\Tolvex\Quillon\V1\FIPSTestRecords\<module>_<process>" from
// the base names of the two files; empty when either path is unknown.
std::u16string ZYL_test_records_key_path(const char** failure);

extern const char16_t* const ZYL_test_records_key_prefix;
