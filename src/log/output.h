// Writing whole texts to an output descriptor (1 standard output, 2 standard
// error, or any other open descriptor). Each platform has its own file.
#pragma once

#include <string_view>

namespace orvane::log {

// Writes every byte, retrying short writes; errors are dropped so that a
// closed or missing output never stops the program. On Windows, standard
// output and error attached to a console are written as UTF-16 through the
// console; a pipe or a file gets the UTF-8 bytes unchanged.
void WriteAll(int fd, std::string_view bytes);

#ifndef _WIN32
// The bytes unchanged, every one, retrying short and interrupted writes: 0
// when all were written, otherwise the error number of the write that failed
// (EIO for a write that took nothing).
int WriteFully(int fd, std::string_view bytes);
#endif

}  // namespace orvane::log
