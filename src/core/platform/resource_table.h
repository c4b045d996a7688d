#pragma once
// The table of files from resources/ compiled into the program
// (generated at build time by cmake/embed_resources.cmake).
#include <cstddef>

struct TResourceEntry {
    const char* name;           // file name without its extension, e.g. "create_db"
    const char* file_name;      // file name with its extension
    const unsigned char* data;  // the file's bytes, exactly as stored
    std::size_t size;
};

extern const TResourceEntry ResourceTable[];  // ends with an all-null entry
extern const std::size_t ResourceCount;
