/*
 * Ties a temporary directory's life to an object: the constructor wipes and recreates it, the
 * destructor deletes it, discarding errors.
 */
#include "interop/ScratchFolder.h"

#include <unistd.h>

ScratchFolder::ScratchFolder(const std::string& name)
    : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
