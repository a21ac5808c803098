// The name under /proc of an open descriptor: opening or linking that name
// reaches the very file the descriptor holds, whatever its name has become
// since.
#pragma once

#include <string>

namespace boral {

inline std::string FdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace boral
