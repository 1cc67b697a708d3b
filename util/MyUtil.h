// SPDX-License-Identifier: MIT
// Utilities with no window: the version text of an executable.
#pragma once

#include <string>

namespace quillmere {

// The FileVersion text of the version block that the named ELF file carries, read under the
// block's first translation only; the empty text on any failure.
std::string ReadFileVersion(const std::string& fileName);

}  // namespace quillmere
