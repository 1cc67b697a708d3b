// SPDX-License-Identifier: MIT
// The compiled XDP program (TestPortFilter.bpf.c) as bytes of the binary, generated at build
// time (EmbedObject.cmake), so that an installed program needs no file beside it.
#pragma once

#include <cstddef>

namespace quillmere {

extern const unsigned char TestPortFilterObject[];
extern const std::size_t TestPortFilterObjectSize;

}  // namespace quillmere
