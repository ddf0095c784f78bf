// Opening files for reading, as the runtime's fopen_s and _wfopen_s do with
// the mode "rb". The stream is the C runtime's: read it with fseek, ftell
// and fread, close it with fclose.
#pragma once
#include <cstdio>

// The file opened for reading in binary mode, or null when it can't be
// opened. Only a regular file (a link to one included) is opened: anything
// else, a FIFO, a device or a directory, gives null at once, and the open
// itself never waits. The descriptor is not inherited by programs this
// process starts.
std::FILE* host_file_open_read(const char* path) noexcept;

// The same for a UTF-16 path, which is converted to the file system's
// UTF-8 first; a path that does not convert exactly (an unpaired
// surrogate) gives null without any file being opened.
std::FILE* host_file_open_read_wide(const char16_t* path) noexcept;
