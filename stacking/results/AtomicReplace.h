#pragma once
// Putting a finished result file in place. The bytes go to a fresh, exclusively created file in
// the target's own folder, which is then renamed over the target: a reader never sees half a
// file, a failure leaves any older file whole, and an existing name is replaced as a directory
// entry, so a symbolic link planted under the result's name is replaced itself and never
// followed. Plain C++ (POSIX), callable from any thread.

#include <cstddef>
#include <string>

namespace nightcomb {

// Writes size bytes as the file at path, replacing a regular file or a symbolic link of that
// name. Refuses (false, *error set) to replace a folder or a file without write permission.
// *error names the step and the system's own description ("Permission denied", "File name too
// long", ...).
bool replace_file(const std::string& path, const void* data, std::size_t size, std::string* error);

}  // namespace nightcomb
