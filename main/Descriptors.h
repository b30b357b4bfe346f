// Reading and writing the descriptors the bridge talks through, whether the
// host handed them over blocking or not.
#pragma once

#include <cstddef>
#include <string_view>

namespace bridge {

// Reads what is there, waiting for it when the descriptor does not block.
// Answers the number of bytes read; 0 at the end of input, and for an input
// that fails, which ends the requests the same way.
std::size_t readSome(int fd, char* into, std::size_t capacity);

// Writes all of `bytes` to `fd`, continuing after partial writes and
// interruptions, and waiting until a descriptor that does not block takes
// more. Answers false when the descriptor refuses (a host that has closed its
// end); what was not written is dropped.
bool writeAll(int fd, std::string_view bytes);

// Opens the null device on each of standard input, output and error that is
// closed, so that the numbers stay what the bridge and its libraries take
// them for: a closed input then reads as its end.
void openClosedStandardDescriptors();

// Puts the null device in place of `fd`: whoever reads from its other end
// sees the end, while the number stays open for what still refers to it.
void releaseDescriptor(int fd);

}  // namespace bridge
